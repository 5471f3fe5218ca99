/*
 * Builds the delete confirmation and the toast for a deletion that failed.
 * showDeleteConfirmDialog() makes its two buttons with dialogButton(), and both leave through
 * ModalDialog::closeFrom(), with false for cancel and true plus the caller's action for delete.
 */
#include "app/pages/project_actions/delete_dialog.h"

#include "app/components/dialog_layouts.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/l10n/app_localizations.h"
#include "app/utils/file_util.h"

CorvaneElevatedButton* file_dialogs::dialogButton(const QString& text, CorvaneElevatedButtonType type,
                                                  std::function<void()> onPressed, QSize size) {
    CorvaneElevatedButton::Options options;
    options.type = type;
    options.style.fixedSize = size;
    auto b = new CorvaneElevatedButton(text, std::move(onPressed), options);
    b->setObjectName("dialogButton_" + text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

ModalDialog* file_dialogs::showDeleteConfirmDialog(QWidget* context, int count, const QString& fileName,
                                                   std::function<void()> onConfirm) {
    // Any count up to 1 uses the file name. The name is joined on and not passed through arg(), so
    // a "%1" inside it stays as it is.
    const QString title = count > 1 ? QStringLiteral("是否删除：%1个所选文件？").arg(count)
                                    : QStringLiteral("是否删除：“") + fileName + QStringLiteral("”？");
    auto cancel = dialogButton(QStringLiteral("取消"), CorvaneElevatedButtonType::info, nullptr, QSize(60, 32));
    auto remove = dialogButton(QStringLiteral("删除"), CorvaneElevatedButtonType::danger, nullptr, QSize(60, 32));
    auto content =
        new ConfirmDialog(ConfirmDialogType::error, title, QStringLiteral("文件将彻底删除"), {cancel, remove}, false);
    // The buttons are created without an action because each handler needs its own button's
    // pointer, from which closeFrom() finds the dialog to close.
    QObject::connect(cancel, &QAbstractButton::clicked, cancel, [cancel] { ModalDialog::closeFrom(cancel, false); });
    QObject::connect(remove, &QAbstractButton::clicked, remove,
                     [remove, onConfirm] { ModalDialog::closeFrom(remove, true, onConfirm); });
    return showDialog(context, content, confirmDialogLook(), true);
}

void file_dialogs::showDeleteFailed(const std::string& error) {
    ToastUtil::showWarning(AppLocalizations::current().deleteFailed(FileUtil::writeErrorOf(error)));
}
