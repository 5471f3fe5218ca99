/*
 * Keeps one record per port path, created on first use and never erased, holding the port's marks
 * and its exchange lock. markBusy and runIfFree take the exchange lock first and the registry lock
 * second; the reverse order could deadlock. Callbacks and the listener run with no lock held, so
 * they may call back in here.
 */
#include "app/services/usb/busy_ports.h"

#include <utility>
#include <vector>

BusyPorts& BusyPorts::instance() {
    static BusyPorts ports;
    return ports;
}

std::shared_ptr<BusyPorts::Port> BusyPorts::portFor(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto& port = m_ports[path];
    if (!port) port = std::make_shared<Port>();
    return port;
}

int BusyPorts::markBusy(const std::string& path, RemovedCallback onRemoved) {
    const auto port = portFor(path);
    std::lock_guard exchange(port->exchange);  // a one-shot exchange on this port ends first
    std::lock_guard lock(m_mutex);
    const int id = m_nextId++;
    port->marks.emplace(id, std::move(onRemoved));
    return id;
}

void BusyPorts::release(const std::string& path, int id) {
    ReleasedListener listener;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_ports.find(path);
        // Silent for an unknown path, an id already released, or while other marks stand. With
        // marks 1 and 2, releasing 1 tells nobody; releasing 2 calls the listener.
        if (it == m_ports.end() || it->second->marks.erase(id) == 0 || !it->second->marks.empty()) return;
        listener = m_released;
    }
    if (listener) listener(path);
}

bool BusyPorts::isBusy(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(path);
    return it != m_ports.end() && !it->second->marks.empty();
}

bool BusyPorts::runIfFree(const std::string& path, const std::function<void()>& work) {
    const auto port = portFor(path);
    std::lock_guard exchange(port->exchange);
    {
        std::lock_guard lock(m_mutex);
        // No mark can appear after this test until `work` ends, because markBusy needs the
        // exchange lock held here. For the same reason `work` must not call markBusy or runIfFree
        // for this port: the mutex is not recursive.
        if (!port->marks.empty()) return false;
    }
    work();
    return true;
}

void BusyPorts::portRemoved(const std::string& path) {
    std::vector<int> ids;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_ports.find(path);
        if (it == m_ports.end()) return;
        // Ids are collected, not iterators, since a callback may release marks while the loop
        // below runs.
        for (const auto& [id, callback] : it->second->marks)
            if (callback) ids.push_back(id);
    }
    for (int id : ids) {
        RemovedCallback callback;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_ports.find(path);
            if (it == m_ports.end()) return;
            auto mark = it->second->marks.find(id);
            if (mark == it->second->marks.end()) continue;  // released by an earlier holder's callback
            callback = std::exchange(mark->second, {});     // once
        }
        if (callback) callback();
    }
}

void BusyPorts::setReleasedListener(ReleasedListener listener) {
    std::lock_guard lock(m_mutex);
    m_released = std::move(listener);
}
