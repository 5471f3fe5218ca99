// Until the overlay layer lands, toasts and dialogs have nowhere to show:
// toasts are dropped and dialogs answer as if the user cancelled.
#include "app/components/dialog_utils.h"
#include "app/components/toast_util.h"

void ToastUtil::showWarning(const QString&, std::chrono::milliseconds) {}
void ToastUtil::showSuccess(const QString&) {}
void ToastUtil::showInfo(const QString&) {}

QCoro::Task<bool> DialogUtils::showCommonDialog(const QString&, std::function<void()> onCancel, std::function<void()>,
                                                std::function<void()>) {
    if (onCancel) onCancel();
    co_return false;
}

QCoro::Task<bool> DialogUtils::showAppExitWhenTransFileDialog() { co_return false; }
