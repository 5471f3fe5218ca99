#pragma once
// The deletion of a project as the library and the review pages ask for it:
// the confirmation ("删除" runs the caller's action once the dialog closes)
// and the warning toast of a deletion that did not happen. The dialog shows
// over the window of `context`. UI thread only; never blocks.

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "app/components/buttons.h"

class ModalDialog;

namespace file_dialogs {

// The title names the file for a count of 1, else the count.
ModalDialog* showDeleteConfirmDialog(QWidget* context, int count, const QString& fileName,
                                     std::function<void()> onConfirm);
// The warning toast "删除失败", with why when the failure's message names
// it ("删除失败：磁盘空间已满").
void showDeleteFailed(const std::string& error = {});

// A dialog's action button of `size`, named "dialogButton_<text>".
CorvaneElevatedButton* dialogButton(const QString& text, CorvaneElevatedButtonType type,
                                    std::function<void()> onPressed, QSize size);

}  // namespace file_dialogs
