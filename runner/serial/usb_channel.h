#pragma once
// The channel "native_usb_factory": the component's door to the window's own
// port manager, and the sender of "onUsbDeviceChanged" {"path", "attached"}.
// GUI thread only. Each method blocks the GUI thread for its bounded port
// work (see usb_factory.h). Bad arguments are answered "INVALID_ARGS";
// no manager failure becomes a channel error.
//
// Device changes (udev, the virtual-ports folder) are handed to the window
// task queue, so a change is processed as a task of its own, never inside
// another channel call.

#include <QObject>

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/task_queue.h"
#include "runner/serial/usb_factory.h"

namespace serial {

class UsbChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannelName = "native_usb_factory";
    static constexpr int kDefaultExchangeTimeoutMs = 500;

    // `enumerator` is the production one unless a test gives its own.
    UsbChannel(engine::BinaryMessenger& messenger, engine::TaskQueue& windowQueue,
               std::shared_ptr<const PortEnumerator> enumerator = systemPortEnumerator(), QObject* parent = nullptr);
    ~UsbChannel() override;

    UsbFactory& factory() { return m_factory; }
    // Stops the monitor and removes the handler; later device changes send
    // nothing. Idempotent; the window calls it before it goes.
    void shutdown();
    // From now on "startUsbChangedMonitor" is answered at once but the
    // monitor, whose first listing walks sysfs, starts only at
    // startHeldMonitor(): the window calls it after its first frame.
    void holdMonitorStart() { m_holdMonitor = true; }
    void startHeldMonitor();

private:
    void handle(const engine::MethodCall& call, engine::MethodResult result);
    void sendDeviceChanged(const std::string& port, bool attached);
    void startMonitor();

    engine::MethodChannel m_channel;
    engine::TaskQueue& m_windowQueue;
    UsbFactory m_factory;
    bool m_shutDown = false;
    bool m_holdMonitor = false;
    bool m_monitorWanted = false;  // asked for while held
};

}  // namespace serial
