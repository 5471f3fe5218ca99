// The file library's side of a send to the recorder: the row menu's request
// and the send rule's hooks, made of the library's toasts and dialogs.
#include <QWidget>

#include "app/components/dialog_utils.h"
#include "app/components/toast_util.h"
#include "app/pages/file/file_logic.h"
#include "app/services/usb/recorder_send.h"

bool FileLogic::sendToRecorder(QWidget* context, const Row& row) {
    return RecorderSend::request(context, row.id, &FileLogic::storedRecord);
}

RecorderSend::Hooks FileLogic::recorderSendHooks() {
    RecorderSend::Hooks hooks;
    hooks.showWarning = [](const QString& text) { ToastUtil::showWarning(text); };
    // Over the page that started the send, or over the main window once
    // that page is gone.
    hooks.askExitDuringSend = [](QObject* context) {
        return DialogUtils::showAppExitWhenTransFileDialog(qobject_cast<QWidget*>(context));
    };
    return hooks;
}
