#include "app/services/usb/recorder_send.h"

#include <QPointer>

#include <stdexcept>

#include "app/api/report/log_report_utils.h"
#include "app/framework/hook_slot.h"
#include "app/models/usb/device_state.h"
#include "app/services/host/native_application_util.h"
#include "app/services/usb/transfer_file_manage.h"
#include "app/services/usb/usb_transfer_file_service.h"

namespace {

fw::HookSlot<RecorderSend::Hooks>& hookSlot() {
    static fw::HookSlot<RecorderSend::Hooks> slot("RecorderSend::setHooks");
    return slot;
}

void showRefusal(const QString& text) {
    const RecorderSend::Hooks* hooks = hookSlot().get();
    if (hooks && hooks->showWarning) hooks->showWarning(text);
}

// Over the object that asked for the send, or with none once it is gone.
QCoro::Task<bool> askExitDuringSend(QPointer<QObject> context) {
    const RecorderSend::Hooks* hooks = hookSlot().get();
    const auto ask = hooks ? hooks->askExitDuringSend : nullptr;
    if (!ask) co_return true;
    co_return co_await ask(context.data());
}

}  // namespace

void RecorderSend::setHooks(Hooks hooks) { hookSlot().install(std::move(hooks)); }

void RecorderSend::clearHooks() { hookSlot().clear(); }

bool RecorderSend::request(QObject* context, int64_t projectId,
                           const std::function<std::optional<quarn::ProjectInfo>(int64_t)>& storedRecord) {
    auto& queue = TransferFileManage::instance();
    if (queue.isRunning()) {
        showRefusal(QStringLiteral("等待传输"));
        return false;
    }
    // The queue's step reads the record again when it runs.
    const auto project = storedRecord(projectId);
    if (!project) return false;
    LogReportUtils::fileReportLog("FD2506006001", project->fileId);
    queue.add(std::make_shared<TransferFileTask>(project->id, std::make_shared<UsbTransferFileAbortController>(),
                                                 context));
    return true;
}

QCoro::Task<void> RecorderSend::run(QObject* context, quarn::ProjectInfo project,
                                    std::shared_ptr<UsbTransferFileAbortController> controller) {
    DeviceState* devices = DeviceState::find();
    if (!devices || devices->deviceList().empty()) {
        showRefusal(QStringLiteral("请先连接设备"));
        co_return;
    }
    if (project.transferProgress == 1) {
        showRefusal(QStringLiteral("该文件正在传输中"));
        co_return;
    }
    // The check is this send's own, not the controller's: the page may be
    // left while the send runs, and a live session may set its own check
    // meanwhile, which must stay when this one goes.
    auto owner = std::make_shared<char>();
    ExitGuard& exitGuard = NativeApplicationUtil::exitGuard();
    QPointer<QObject> where(context);
    exitGuard.set(owner.get(), [where] { return askExitDuringSend(where); });
    engine::Result<int> sent = engine::Result<int>::fail("not sent");
    try {
        sent = co_await UsbTransferFileService::instance().send(std::move(project), std::move(controller));
    } catch (...) {
        exitGuard.clear(owner.get());
        throw;
    }
    exitGuard.clear(owner.get());
    if (!sent) throw std::runtime_error(sent.error());
}
