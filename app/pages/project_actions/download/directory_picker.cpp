#include "app/pages/project_actions/download/directory_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>
#include <QWindow>

#include "app/components/overlay_layer.h"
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

// The window the dialog belongs to: the caller's, unless that is a popup
// or gone from the screen (a row's menu that closed), then the main one.
// A dialog without one opens detached, on Wayland at the screen's corner.
QWidget* ownerWindow(QWidget* context) {
    QWidget* owner = context ? context->window() : nullptr;
    if (owner && owner->isVisible() && owner->windowType() == Qt::Window) return owner;
    OverlayLayer* root = OverlayLayer::rootLayer();
    return root && root->rootWidget() ? root->rootWidget()->window() : owner;
}

}  // namespace

QCoro::Task<DirectoryChoice> DesktopDirectoryPicker::chooseDirectory(QWidget* parent, QString title,
                                                                     QString initialFolder) {
    QWidget* owner = ownerWindow(parent);
    // Without a folder to start in (no ~/Downloads) Qt would open the process's working folder.
    if (initialFolder.isEmpty() || !QFileInfo(initialFolder).isDir()) initialFolder = QDir::homePath();
    auto* dialog = new QFileDialog(owner, title, initialFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    fitColumns(dialog);
    dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    if (owner) {
        dialog->createWinId();
        if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(owner->windowHandle());
    }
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
