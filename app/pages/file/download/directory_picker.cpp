/*
 * Turns Qt's signal-driven folder dialog into an awaitable call. The dialog is opened without
 * blocking, and the coroutine stays suspended until the dialog finishes or is destroyed, whichever
 * is reported first.
 */
#include "app/pages/file/download/directory_picker.h"

#include <QFileDialog>
#include <QPointer>

#include "app/framework/callback_awaiter.h"

QCoro::Task<DirectoryChoice> DesktopDirectoryPicker::chooseDirectory(QWidget* parent, QString title,
                                                                     QString initialFolder) {
    auto* dialog = new QFileDialog(parent, title, initialFolder);
    // Closing also deletes the dialog, so nothing here deletes it and the selection has to be read
    // inside the finished handler.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    co_return co_await fw::awaitCallback<DirectoryChoice>([dialog](auto resolve) {
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, resolve](int result) {
            const QStringList chosen = dialog->selectedFiles();
            if (result == QDialog::Accepted && !chosen.isEmpty()) {
                resolve({DirectoryChoice::Outcome::Chosen, chosen.first(), {}});
            } else {
                resolve({});
            }
        });
        // The first answer wins, so this only matters for a dialog that
        // goes without finishing (its parent closed).
        QObject::connect(dialog, &QObject::destroyed, [resolve] { resolve({}); });
        // Opened last, after both connections are made, so that no ending of the dialog can be
        // missed.
        dialog->open();
    });
}
