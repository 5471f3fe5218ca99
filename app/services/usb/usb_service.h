#pragma once
// Discovery: listens to the host's port arrivals and removals, checks each
// new port against the allow-list, asks an allowed recorder for its
// information and battery in a worker (one port at a time, through the attach
// queue) and keeps DeviceState up to date. Also refreshes a device's battery
// on request and, once per start, marks transfers left running as failed.
//
// UI thread only; nothing here blocks the loop except the short host calls
// getVidPid and close. Failures end as log lines under "UsbService" and no
// device; init fails only when the host's port monitor cannot be started.

#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/models/usb/device_info.h"
#include "app/services/usb/usb_worker.h"
#include "engine/result.h"

class DeviceState;

class UsbService {
public:
    struct Delays {
        std::chrono::milliseconds attachRetryPause{500};
        // A worker that sends no result within this is given up.
        std::chrono::milliseconds workerTimeout{10000};
    };

    static constexpr int kAllowedVendorId = 4310;    // 0x10D6
    static constexpr int kAllowedProductId = 45066;  // 0xB00A
    static constexpr const char* kTag = "UsbService";

    static UsbService& instance();

    // Start-up step: installs the port-event handler, starts the host's
    // monitor (present ports arrive as attachments), selects a lone device
    // and schedules the reset of stuck transfers.
    QCoro::Task<engine::Result<bool>> init();

    void onDeviceChanged(const std::string& path, bool attached);
    // The last transfer or live stream let go of `path`: an arrival that
    // waited for it is attached now. UI thread.
    void onPortReleased(const std::string& path);
    // At shutdown: no further attach starts and waiting arrivals are
    // forgotten; resumeAttaching undoes it (tests that go on).
    void stopAttaching();
    void resumeAttaching() { m_stopped = false; }
    void handleDeviceDetached(const std::string& path);
    // Refreshes battery and used storage of one device in place; a failed
    // refresh, or a port that a transfer or live stream holds, keeps them.
    static QCoro::Task<void> updateDeviceBattery(usb::DeviceInfo device);
    QCoro::Task<void> fixStuckTransfers();

    static bool isAllowed(int vendorId, int productId);
    static bool isRefusedPath(const std::string& path);

    // Worker bodies. Each ends by sending its one result: AttachFinished,
    // BatteryReading.
    static void handleDeviceAttached(WorkerContext& context, const std::string& path, Delays delays);
    static void handleBatteryRefresh(WorkerContext& context, const std::string& path);

    void setDelays(Delays delays) { m_delays = delays; }
    Delays delays() const { return m_delays; }
    bool isProcessing() const { return m_busy; }
    size_t queueSize() const { return m_queue.size(); }
    bool waitsForRelease(const std::string& path) const { return m_waitingForRelease.count(path) > 0; }

private:
    UsbService();
    // An arrival on a port a transfer or live stream holds: attached once
    // the port is let go, unless it is removed first.
    void waitForRelease(const std::string& path);
    void processNextDeviceInQueue();
    QCoro::Task<void> processHead();
    QCoro::Task<void> attachDevice(std::string path);
    void addDevice(const usb::DeviceInfo& device);

    std::deque<std::string> m_queue;
    bool m_busy = false;
    bool m_headDetached = false;  // the head's port went while its attach ran
    bool m_stopped = false;
    std::set<std::string> m_waitingForRelease;
    Delays m_delays;
};
