#pragma once
// The ports that a transfer or a live stream holds open. A one-shot exchange
// (attach, battery refresh) would force-close such a port in the host, or
// write a command into a running PCM stream, so those callers go through
// runIfFree, which holds that one port's exchange lock during the exchange:
// a port is marked busy only between exchanges on it. Exchanges and marks of
// other ports never wait for each other, and the registry's own lock is
// never held across an exchange.
//
// A holder may ask to be told when its port is removed (portRemoved, from
// the UI thread's handling of the host's removal event): it then ends its
// session and lets go of the mark. Whoever watches for arrivals hears when
// a port's last mark goes (setReleasedListener), since an arrival on a busy
// port has to wait for that.
//
// Any thread. markBusy waits while a one-shot exchange on the same port runs
// (at most one host call); isBusy, release and portRemoved never wait for an
// exchange.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class BusyPorts {
public:
    using RemovedCallback = std::function<void()>;
    using ReleasedListener = std::function<void(const std::string& path)>;

    static BusyPorts& instance();

    // Marks `path` busy; every mark needs its own release (by the id
    // answered). `onRemoved` (may be empty) is called on the UI thread when
    // the port is removed while the mark stands.
    int markBusy(const std::string& path, RemovedCallback onRemoved = {});
    void release(const std::string& path, int id);
    bool isBusy(const std::string& path) const;
    // Runs `work` unless `path` is busy; false when it was busy.
    bool runIfFree(const std::string& path, const std::function<void()>& work);

    // UI thread: the port went away. Tells each holder that asked, once,
    // without holding any lock (a holder may release its mark meanwhile).
    void portRemoved(const std::string& path);
    // Called, on the releasing thread, each time a port's last mark goes.
    void setReleasedListener(ReleasedListener listener);

private:
    struct Port {
        std::mutex exchange;  // held by runIfFree's work and taken by markBusy
        std::map<int, RemovedCallback> marks;
    };
    std::shared_ptr<Port> portFor(const std::string& path);

    mutable std::mutex m_mutex;  // the map and every Port's marks; never held across an exchange
    std::map<std::string, std::shared_ptr<Port>> m_ports;
    int m_nextId = 1;
    ReleasedListener m_released;
};

// Marks a port busy for its lifetime.
class BusyPortMark {
public:
    explicit BusyPortMark(std::string path, BusyPorts::RemovedCallback onRemoved = {})
        : m_path(std::move(path)), m_id(BusyPorts::instance().markBusy(m_path, std::move(onRemoved))) {}
    ~BusyPortMark() { BusyPorts::instance().release(m_path, m_id); }
    BusyPortMark(const BusyPortMark&) = delete;
    BusyPortMark& operator=(const BusyPortMark&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_id;
};
