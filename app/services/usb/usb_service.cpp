/*
 * Turns port events into the device list and selection held by DeviceState. An arrival joins
 * m_queue; processNextDeviceInQueue starts processHead, which awaits attachDevice, pops the entry
 * and starts the next. m_busy keeps this to one attach at a time, and the head stays in the queue
 * while it runs. A port held by a transfer or live stream is parked in m_waitingForRelease and
 * returns to the queue through onPortReleased. A removal can come in while an attach is suspended,
 * so m_headDetached is read once the worker has replied.
 */
#include "app/services/usb/usb_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include "app/api/report/log_report_utils.h"
#include "app/framework/checks.h"
#include "app/framework/task.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/models/usb/native_usb_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/reply_fields.h"
#include "app/services/usb/usb_log.h"
#include "app/services/usb/worker_result.h"

namespace {

const QString kServiceTag = QString::fromLatin1(UsbService::kTag);

}  // namespace

UsbService& UsbService::instance() {
    fw::assertUiThread("UsbService::instance");
    static UsbService service;
    return service;
}

UsbService::UsbService() {
    // Marks go from whichever thread lets go; the attach queue lives on the UI loop.
    BusyPorts::instance().setReleasedListener([](const std::string& path) {
        // Queued, so onPortReleased runs on the application object's thread in a later loop turn,
        // never inside the call that let the port go. Without an application object the notice is
        // dropped.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [path] { UsbService::instance().onPortReleased(path); }, Qt::QueuedConnection);
    });
}

void UsbService::waitForRelease(const std::string& path) {
    UsbLog::warning(kServiceTag, "port in use by a transfer or live stream, attach waits for it: " + fromStd(path));
    // Recorded before the port is checked again: a release after the insert finds the entry, and
    // one before it is caught by the check. Checking first would leave a gap in which the arrival
    // could wait for good. If both report the same release, the erase in onPortReleased lets only
    // the first through.
    m_waitingForRelease.insert(path);
    // Released between the check and now: nothing would call back.
    if (!BusyPorts::instance().isBusy(path)) onPortReleased(path);
}

void UsbService::onPortReleased(const std::string& path) {
    // The erase doubles as the test: a release nobody waits for, or a second notice, returns here.
    // When the call comes from attachDevice the head is still queued, so [A] becomes [A, A];
    // processHead then pops the first and attaches the second.
    if (m_stopped || m_waitingForRelease.erase(path) == 0) return;
    m_queue.push_back(path);
    UsbLog::info(
        kServiceTag,
        QString("port let go, device %1 added to attach queue. Queue size: %2").arg(fromStd(path)).arg(m_queue.size()));
    processNextDeviceInQueue();
}

void UsbService::stopAttaching() {
    m_stopped = true;
    m_waitingForRelease.clear();
    // processHead pops the front once its attach returns, so a running head keeps its place: [A,
    // B, C] shrinks to [A].
    if (m_busy && !m_queue.empty())
        m_queue.erase(std::next(m_queue.begin()), m_queue.end());  // the head's attach is being stopped
    else
        m_queue.clear();
}

bool UsbService::isAllowed(int vendorId, int productId) {
    return vendorId == kAllowedVendorId && productId == kAllowedProductId;
}

bool UsbService::isRefusedPath(const std::string& path) {
    return path.find("debug-console") != std::string::npos || path.find("Bluetooth") != std::string::npos;
}

QCoro::Task<engine::Result<bool>> UsbService::init() {
    // Installed before the monitor starts, so that no arrival it reports finds the handler
    // missing.
    NativeUsbUtil::listenToUsbChanges(
        [this](const std::string& path, bool attached) { onDeviceChanged(path, attached); });
    const auto started = co_await NativeUsbUtil::startUsbChangedMonitor();
    if (!started) co_return started;
    if (auto state = DeviceState::find()) {
        state->updateDeviceList(state->deviceList());
        if (state->deviceList().size() == 1) state->updateSelectedDevice(state->deviceList().front());
    }
    // Started from the event loop, so init completes without waiting for the project updates.
    QTimer::singleShot(0, qApp, [this] { fw::startTask(fixStuckTransfers(), kServiceTag); });
    co_return engine::Result<bool>::ok(true);
}

void UsbService::onDeviceChanged(const std::string& path, bool attached) {
    UsbLog::info(
        kServiceTag,
        QString("_onDeviceChanged triggered: path: %1, attached: %2").arg(fromStd(path), attached ? "true" : "false"));
    if (attached) {
        if (m_stopped) return;
        m_queue.push_back(path);
        UsbLog::info(kServiceTag,
                     QString("Device %1 added to attach queue. Queue size: %2").arg(fromStd(path)).arg(m_queue.size()));
        processNextDeviceInQueue();
        return;
    }
    // The head is being processed (while busy); later entries are only waiting.
    const auto from = m_busy && !m_queue.empty() ? std::next(m_queue.begin()) : m_queue.begin();
    // With A being attached and a queue of [A, B], the search starts at B. Removing B just drops
    // it; removing A finds no match and flags the running attach instead, because processHead
    // still has to pop that entry.
    if (auto it = std::find(from, m_queue.end(), path); it != m_queue.end()) {
        m_queue.erase(it);
        UsbLog::info(kServiceTag, "Removed pending device " + fromStd(path) +
                                      " from queue because it was detached before processing.");
    } else if (m_busy && !m_queue.empty() && m_queue.front() == path) {
        m_headDetached = true;
    }
    m_waitingForRelease.erase(path);
    // A transfer or live stream on this port ends first and lets go of it,
    // so a re-plug on the same path can be attached.
    BusyPorts::instance().portRemoved(path);
    handleDeviceDetached(path);
}

void UsbService::processNextDeviceInQueue() {
    if (m_busy || m_queue.empty() || m_stopped) return;
    // Set before the task starts, so an arrival during the attach finds the queue taken and only
    // waits. The detached flag may be left from the previous head and is cleared for this one.
    m_busy = true;
    m_headDetached = false;
    UsbLog::info(
        kServiceTag,
        QString("Processing device from queue: %1. Remaining: %2").arg(fromStd(m_queue.front())).arg(m_queue.size()));
    fw::startTask(processHead(), kServiceTag);
}

QCoro::Task<void> UsbService::processHead() {
    // A copy, because erasing a waiting entry during the attach may invalidate references into the
    // deque.
    const std::string path = m_queue.front();
    try {
        co_await attachDevice(path);
    } catch (const std::exception& e) {
        // A throwing attach counts as finished. If the exception left this coroutine, m_busy would
        // stay set and no later device would be attached.
        UsbLog::error(kServiceTag, "attach of " + fromStd(path) + " failed: " + e.what());
    }
    if (!m_queue.empty()) m_queue.pop_front();
    UsbLog::info(
        kServiceTag,
        QString("Finished processing device: %1. Remaining in queue: %2").arg(fromStd(path)).arg(m_queue.size()));
    // Cleared after the pop, so the next call takes the following entry and not the same one
    // again.
    m_busy = false;
    processNextDeviceInQueue();
}

QCoro::Task<void> UsbService::attachDevice(std::string path) {
    UsbLog::info(kServiceTag, "Spawning isolate for device attach: " + fromStd(path));
    if (BusyPorts::instance().isBusy(path)) {
        // Closing it would cut a running transfer or live stream short.
        waitForRelease(path);
        co_return;
    }
    const auto ids = NativeUsbUtil::getVidPid(path);
    // Two levels: the host call can fail, or succeed without finding any ids.
    if (!ids || !ids.value()) {
        UsbLog::error(kServiceTag, "getVidPid failed for path: " + fromStd(path));
        co_return;
    }
    const auto [vid, pid] = *ids.value();
    if (!isAllowed(vid, pid)) {
        UsbLog::error(kServiceTag,
                      QString("Device not allowed: %1 with VID: %2 PID: %3").arg(fromStd(path)).arg(vid).arg(pid));
        co_return;
    }
    UsbLog::info(kServiceTag, "Closing USB device: " + fromStd(path));
    // A failed close is only logged; the attach goes on to the worker either way.
    if (auto closed = NativeUsbUtil::close(path); closed)
        UsbLog::info(kServiceTag, "Finish Closed USB device: " + fromStd(path));
    else
        UsbLog::error(kServiceTag, "Error closing USB device: " + fromStd(closed.error()));

    // Copied into the worker's closure, so the worker thread reads no member of the service.
    const Delays delays = m_delays;
    // Named first: g++ 12 destroys a capturing lambda's captures twice when the
    // lambda is made inside a co_await expression.
    UsbWorker::Body body = [path, delays](WorkerContext& context) { handleDeviceAttached(context, path, delays); };
    const auto reply = co_await runWorkerForResult(std::move(body), delays.workerTimeout);
    // Null both for no reply and for a reply of another kind; either ends below as a failed
    // attach.
    const auto* finished = reply ? std::get_if<AttachFinished>(&*reply) : nullptr;
    if (finished && finished->busy) {
        // The port was taken after the check at the top. One that has been unplugged meanwhile is
        // not parked, since its release would then queue an attach for a port that is gone.
        if (!m_headDetached) waitForRelease(path);
        co_return;
    }
    // The worker replies no device after every failure.
    const auto device = finished ? finished->device : std::nullopt;
    if (!device) {
        UsbLog::error(kServiceTag, "Device attach failed for path: " + fromStd(path));
        co_return;
    }
    UsbLog::info(kServiceTag, "Received result: DeviceInfo(" + fromStd(device->sn) + ")");
    if (m_headDetached) {
        // Unplugged while its attach ran: the removal has been handled already.
        UsbLog::warning(kServiceTag, "device " + fromStd(path) + " was detached during its attach, not added");
        co_return;
    }
    addDevice(*device);
}

void UsbService::addDevice(const usb::DeviceInfo& device) {
    if (auto state = DeviceState::find()) {
        auto list = state->deviceList();
        // The path identifies the entry: a new attach on the same port replaces it, so a
        // re-plugged device is not listed twice.
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.path == device.path; });
        if (it != list.end())
            *it = device;
        else
            list.push_back(device);
        state->updateDeviceList(list);
        // Only a lone device is selected by itself; a second one leaves the current selection
        // alone.
        if (list.size() == 1) state->updateSelectedDevice(list.front());
    }
    LogReportUtils::deviceReportLog(UserInfo::instance().phone, "FD2503002001", fromStd(device.name),
                                    fromStd(device.sn));
}

void UsbService::handleDeviceDetached(const std::string& path) {
    auto state = DeviceState::find();
    if (!state) return;
    std::vector<usb::DeviceInfo> rest;
    for (const auto& d : state->deviceList())
        if (d.path != path) rest.push_back(d);
    // The list is updated before the selection. With [A, B] and A selected, removing A leaves [B]
    // and selects B; removing B leaves A selected, and removing the last device clears the
    // selection.
    state->updateDeviceList(rest);
    const auto selected = state->selectedDevice();
    if (!selected || selected->path != path) return;
    state->updateSelectedDevice(rest.empty() ? std::nullopt : std::optional(rest.front()));
}

QCoro::Task<void> UsbService::updateDeviceBattery(usb::DeviceInfo device) {
    const std::string path = device.path;
    std::optional<UsbMessage> reply;
    // A port in use is left to its holder. The reply then stays empty and gives 0 and 0 below, the
    // same as a worker that timed out.
    if (BusyPorts::instance().isBusy(path)) {
        UsbLog::info(kServiceTag, "battery refresh skipped, port in use: " + fromStd(path));
    } else {
        UsbWorker::Body body = [path](WorkerContext& context) { handleBatteryRefresh(context, path); };
        reply = co_await runWorkerForResult(std::move(body), instance().m_delays.workerTimeout);
    }
    const auto* reading = reply ? std::get_if<BatteryReading>(&*reply) : nullptr;
    const int64_t battery = reading ? reading->useBattery : 0;
    const int64_t storage = reading ? reading->storageUsed : 0;
    if (auto state = DeviceState::find()) state->updateBatteryInPlace(path, battery, storage);
    UsbLog::info(kServiceTag, QString("Spawning isolate for device battery update: %1 useBattery: %2, storageUsed: %3")
                                  .arg(fromStd(path))
                                  .arg(battery)
                                  .arg(storage));
}

QCoro::Task<void> UsbService::fixStuckTransfers() {
    auto stuck = co_await QuarnUtil::findProjectsByTransferProgress();
    if (!stuck) {
        UsbLog::error(kServiceTag, "_fixStuckTransfers failed: " + fromStd(stuck.error()));
        co_return;
    }
    UsbLog::info(kServiceTag, QString("_fixStuckTransfers found %1 stuck projects").arg(stuck.value().size()));
    for (auto& project : stuck.value()) {
        // -1 is the stored mark of a failed transfer. Projects are saved one after another, each
        // update awaited before the next begins.
        project.transferProgress = -1;
        co_await QuarnUtil::updateProject(project);
        UsbLog::info(kServiceTag, QString("Reset stuck project [id: %1] to transfer failed").arg(project.id));
    }
}
