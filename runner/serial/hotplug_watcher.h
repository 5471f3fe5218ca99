#pragma once
// Device changes on Linux: a udev monitor of the tty subsystem and a watch on
// the virtual-ports folder, both read by QSocketNotifier / QFileSystemWatcher
// on the thread that made the watcher (the window thread). Non-blocking.
// A source that cannot be set up (no udev netlink in a container, no folder)
// is left out; the other still works.

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

#include "runner/serial/usb_factory.h"

struct udev;
struct udev_monitor;

namespace serial {

class HotplugWatcher : public QObject, public DeviceWatch {
    Q_OBJECT
public:
    // `onChange` runs on this object's thread once per batch of changes.
    HotplugWatcher(std::string virtualFolder, std::function<void()> onChange, QObject* parent = nullptr);
    ~HotplugWatcher() override;

    bool watchesUdev() const { return m_notifier != nullptr; }
    bool watchesFolder() const { return !m_folders.directories().isEmpty(); }

private:
    void drainUdev();

    std::function<void()> m_onChange;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QFileSystemWatcher m_folders;
};

}  // namespace serial
