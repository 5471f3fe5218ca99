#include "app/pages/project_actions/download/directory_picker.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>

#include "app/framework/callback_awaiter.h"

namespace {

// Qt's own dialog (where the desktop offers none) sizes its columns for
// English texts: in Chinese the date column came out cut. The name takes
// the room the others leave, and they fit their texts.
void fitColumns(QFileDialog* dialog) {
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree) return;
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

}  // namespace

QCoro::Task<DirectoryChoice> DesktopDirectoryPicker::chooseDirectory(QWidget* parent, QString title,
                                                                     QString initialFolder) {
    auto* dialog = new QFileDialog(parent, title, initialFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    fitColumns(dialog);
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
        dialog->open();
    });
}
