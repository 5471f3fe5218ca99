/*
 * Merges two change sources, tty events from udev and changes in one folder, into calls of a
 * single callback. The callback gets no details, so its receiver has to list the ports again to
 * learn what changed. If a udev step fails, m_notifier stays null, which is what watchesUdev()
 * reports.
 */
#include "runner/serial/hotplug_watcher.h"

#include <libudev.h>

namespace serial {

HotplugWatcher::HotplugWatcher(std::string virtualFolder, std::function<void()> onChange, QObject* parent)
    : QObject(parent), m_onChange(std::move(onChange)) {
    m_udev = udev_new();
    if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor && udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(m_monitor) >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &HotplugWatcher::drainUdev);
    }
    if (!virtualFolder.empty()) m_folders.addPath(QString::fromStdString(virtualFolder));
    connect(&m_folders, &QFileSystemWatcher::directoryChanged, this, [this] { m_onChange(); });
}

HotplugWatcher::~HotplugWatcher() {
    // The notifier polls the monitor's descriptor, so it goes before the monitor that owns it.
    m_notifier.reset();
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
}

void HotplugWatcher::drainUdev() {
    bool any = false;
    // Emptying the queue turns, say, three waiting events into one callback.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        udev_device_unref(device);
        any = true;
    }
    if (any) m_onChange();
}

}  // namespace serial

#include "moc_hotplug_watcher.cpp"
