// The file library's side of a send to the recorder: the row menu's request
// and the queue's step.
#include <QPointer>
#include <QWidget>

#include <stdexcept>

#include "app/api/report/log_report_utils.h"
#include "app/components/dialog_utils.h"
#include "app/components/toast_util.h"
#include "app/models/usb/device_state.h"
#include "app/pages/file/file_logic.h"
#include "app/services/host/native_application_util.h"
#include "app/services/usb/transfer_file_manage.h"
#include "app/services/usb/usb_transfer_file_service.h"

namespace {

// Asked when the user exits from the tray during the send: over the page
// that started it, or over the main window once that page is gone.
QCoro::Task<bool> askExitDuringSend(QPointer<QObject> context) {
    co_return co_await DialogUtils::showAppExitWhenTransFileDialog(qobject_cast<QWidget*>(context.data()));
}

}  // namespace

bool FileLogic::sendToRecorder(QWidget* context, const Row& row) {
    auto& queue = TransferFileManage::instance();
    if (queue.isRunning()) {
        ToastUtil::showWarning(QStringLiteral("等待传输"));
        return false;
    }
    // The queue's step reads the record again when it runs.
    const auto project = storedRecord(row.id);
    if (!project) return false;
    LogReportUtils::fileReportLog("FD2506006001", project->fileId);
    queue.add(std::make_shared<TransferFileTask>(project->id, std::make_shared<UsbTransferFileAbortController>(),
                                                 context, &FileLogic::transfer2Recorder));
    return true;
}

QCoro::Task<void> FileLogic::transfer2Recorder(QObject* context, ProjectInfo project,
                                               std::shared_ptr<UsbTransferFileAbortController> controller) {
    DeviceState* devices = DeviceState::find();
    if (!devices || devices->deviceList().empty()) {
        ToastUtil::showWarning(QStringLiteral("请先连接设备"));
        co_return;
    }
    if (project.transferProgress == 1) {
        ToastUtil::showWarning(QStringLiteral("该文件正在传输中"));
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
