#include "app/services/usb/busy_ports.h"

BusyPorts& BusyPorts::instance() {
    static BusyPorts ports;
    return ports;
}

void BusyPorts::markBusy(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_busy.insert(path);
}

void BusyPorts::release(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_busy.find(path); it != m_busy.end()) m_busy.erase(it);
}

bool BusyPorts::isBusy(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return m_busy.count(path) > 0;
}

bool BusyPorts::runIfFree(const std::string& path, const std::function<void()>& work) {
    std::lock_guard lock(m_mutex);
    if (m_busy.count(path) > 0) return false;
    work();
    return true;
}
