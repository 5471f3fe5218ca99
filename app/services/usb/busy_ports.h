#pragma once
// The ports that a transfer or a live stream holds open. A one-shot exchange
// (attach, battery refresh) would force-close such a port in the host, or
// write a command into a running PCM stream, so those callers go through
// runIfFree, which holds the registry's lock during the exchange: a port is
// marked busy only between exchanges. Any thread; runIfFree and markBusy
// block while another thread's one-shot exchange runs.

#include <functional>
#include <mutex>
#include <set>
#include <string>

class BusyPorts {
public:
    static BusyPorts& instance();

    // Marks `path` busy; every mark needs its own release.
    void markBusy(const std::string& path);
    void release(const std::string& path);
    bool isBusy(const std::string& path) const;
    // Runs `work` unless `path` is busy; false when it was busy.
    bool runIfFree(const std::string& path, const std::function<void()>& work);

private:
    mutable std::mutex m_mutex;
    std::multiset<std::string> m_busy;
};

// Marks a port busy for its lifetime.
class BusyPortMark {
public:
    explicit BusyPortMark(std::string path) : m_path(std::move(path)) { BusyPorts::instance().markBusy(m_path); }
    ~BusyPortMark() { BusyPorts::instance().release(m_path); }
    BusyPortMark(const BusyPortMark&) = delete;
    BusyPortMark& operator=(const BusyPortMark&) = delete;

private:
    std::string m_path;
};
