#pragma once
// The file library's dialogs: the rename dialog (450 wide, a 344 × 32 box of
// at most 50 characters, counted in code points) and the notices shown when
// a project being sent to the recorder is about to be renamed or deleted
// (their "继续重命名" / "删除" abort that send first); the delete
// confirmation the review pages share is in project_actions/. Each shows
// over the window of `context` and acts through the controller. UI thread
// only; never blocks.

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/pages/file/file_row.h"

class FileLogic;
class ModalDialog;

namespace file_dialogs {

inline constexpr int kNameLimit = 50;
// `text` cut to its first 50 code points.
QString cutName(const QString& text);

// The rename acts on the record as stored when it is confirmed.
ModalDialog* showRenameDialog(QWidget* context, FileLogic* logic, const FileRow& project);
ModalDialog* showTransferringRenameDialog(QWidget* context, FileLogic* logic, const FileRow& project);
// `fromBar`: the deletion also clears the selection.
ModalDialog* showTransferringDeleteDialog(QWidget* context, FileLogic* logic, const FileRow& project, bool fromBar);
ModalDialog* showTransferringDeleteMultipleDialog(QWidget* context, FileLogic* logic, std::vector<FileRow> selection);

}  // namespace file_dialogs

// The rename dialog's content.
class RenameDialogContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    static constexpr QSize kBoxSize{344, 32};

    RenameDialogContent(FileLogic* logic, FileRow project, QWidget* parent = nullptr);
    ~RenameDialogContent() override;
    QLineEdit* edit() const { return m_edit; }
    bool hasError() const { return m_error; }
    QColor borderColor() const;
    void confirm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<FileLogic> m_logic;
    FileRow m_project;  // as listed when the dialog opened
    QLineEdit* m_edit;
    QWidget* m_box;
    bool m_error = false;
};
