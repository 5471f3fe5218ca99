/*
 * Builds the rename form and the notices shown for a project that is being transferred, and hands
 * the confirmed choice to FileLogic. The confirming button of a notice starts a coroutine that
 * aborts the transfer first and then opens the rename form or starts the deletion. The form cuts
 * its text to the limit as it is typed, compares the name with the stored record on confirm, and
 * closes as soon as the rename task is started. What runs later holds the controller through a
 * QPointer, since the page may be gone by then.
 */
#include "app/pages/file/file_dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_layouts.h"
#include "app/components/modal_dialog.h"
#include "app/components/tap_catcher.h"
#include "app/components/toast_util.h"
#include "app/config/style/file_style.h"
#include "app/framework/task.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/project_actions/delete_dialog.h"
#include "app/services/usb/transfer_file_manage.h"

namespace {

const QString kTransferringMessage = QStringLiteral("当前文件正在文件传输中，删除文件将会中断文件传输");

using file_dialogs::dialogButton;

// The box's frame: red on error, blue with the focus, else light grey.
class NameBox : public QWidget {
public:
    explicit NameBox(RenameDialogContent* owner) : m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_owner->borderColor(), 1));
        p.setBrush(file_style::kRenameFieldSurface);
        // Half a pixel inside, so the 1 px line, centred on its path, falls on whole pixels: a box
        // of 344 × 32 is framed from 0.5 to 343.5 across and from 0.5 to 31.5 down.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    // Not owned: adding the box to the owner's column makes it the owner's child, so it does not
    // outlive it.
    RenameDialogContent* m_owner;
};

// Looks at the queue when the button is pressed, not when the notice opened: a transfer that ended
// meanwhile needs no abort.
QCoro::Task<void> abortIfSending(std::int64_t projectId) {
    auto& queue = TransferFileManage::instance();
    if (queue.isTaskTransfering(projectId)) co_await queue.abortTaskByProjectId(projectId);
}

QCoro::Task<void> continueRename(QPointer<QWidget> context, QPointer<FileLogic> logic, std::int64_t projectId) {
    co_await abortIfSending(projectId);
    // Read after the abort, so the form opens with the name stored by then. A failed read ends
    // here as quietly as a missing record.
    auto reloaded = co_await QuarnUtil::findProjectById(projectId);
    // Deleted meanwhile: there is nothing left to rename.
    if (!reloaded || !reloaded.value() || !logic) co_return;
    file_dialogs::showRenameDialog(context, logic, *reloaded.value());
}

QCoro::Task<void> deleteAfterAbort(QPointer<FileLogic> logic, FileRow project, bool fromBar) {
    co_await abortIfSending(project.id);
    if (!logic) co_return;
    if (fromBar) logic->toggleSelectAll(false);
    fw::startTask(logic->deleteProject(project), FileLogic::kTag);
}

// The aborts run one after another, and the deletion starts once the last is done. The list serves
// the aborts; batchDelete takes its rows from the state's selection.
QCoro::Task<void> batchDeleteAfterAbort(QPointer<FileLogic> logic, std::vector<FileRow> selection) {
    for (const auto& project : selection) co_await abortIfSending(project.id);
    if (logic) fw::startTask(logic->batchDelete(), FileLogic::kTag);
}

}  // namespace

// QString counts UTF-16 units, so the length is taken after decoding: 50 emoji of one code point
// each are 100 units and still pass uncut.
QString file_dialogs::cutName(const QString& text) {
    const auto points = text.toUcs4();
    if (points.size() <= kNameLimit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kNameLimit);
}

RenameDialogContent::RenameDialogContent(FileLogic* logic, FileRow project, QWidget* parent)
    : QWidget(parent), m_logic(logic), m_project(std::move(project)) {
    setObjectName("renameDialog");
    setFixedWidth(kWidth);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(0);
    column->addWidget(
        ComponentStyle::plainLabel(QStringLiteral("文件名称"), 16, file_style::kRenameLabel, this, QFont::DemiBold));
    column->addSpacing(20);
    m_box = new NameBox(this);
    m_box->setObjectName("renameBox");
    m_box->setFixedSize(kBoxSize);
    auto inBox = new QHBoxLayout(m_box);
    inBox->setContentsMargins(10, 0, 10, 0);
    // Set before textChanged is connected: a stored name over the limit opens already cut, and
    // confirming it untouched is a rename to the cut name.
    m_edit = new QLineEdit(file_dialogs::cutName(m_project.fileName), m_box);
    m_edit->setObjectName("renameEdit");
    m_edit->setAccessibleName(QStringLiteral("文件名称"));
    m_edit->setFrame(false);
    m_edit->setFont(ComponentStyle::appFont(14));
    m_edit->setStyleSheet("QLineEdit { background: transparent; }");
    m_edit->installEventFilter(this);
    inBox->addWidget(m_edit);
    column->addWidget(m_box);
    column->addSpacing(8);
    column->addWidget(
        ComponentStyle::plainLabel(QStringLiteral("文件名最多支持50个字符"), 12, file_style::kRenameHint, this));
    column->addSpacing(24);
    QPointer<RenameDialogContent> self(this);
    auto cancel = dialogButton(
        QStringLiteral("取消"), CorvaneElevatedButtonType::info,
        [self] {
            if (self) ModalDialog::closeFrom(self, false);
        },
        QSize(60, 32));
    auto ok = dialogButton(
        QStringLiteral("确定"), CorvaneElevatedButtonType::primary,
        [self] {
            if (self) self->confirm();
        },
        QSize(60, 32));
    column->addWidget(DialogParts::actionRow({cancel, ok}, 8));
    DialogParts::placeCloseIcon(this, 32 - 12, 28 - 12, [self] {
        if (self) ModalDialog::closeFrom(self, false);
    });

    // The limit counts code points: a paste of 60 keeps the first 50, and
    // a character outside the basic plane is never split.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString cut = file_dialogs::cutName(text);
        if (cut != text) {
            // setText raises textChanged again with the cut text; that inner call passes the
            // comparison and updates the error, so this one returns.
            m_edit->setText(cut);
            return;
        }
        // Blanks alone clear the error while typing; confirm trims them and sets it again.
        m_error = text.isEmpty();
        m_box->update();
    });
}

// The box loses the focus while the dialog is torn down: its filter must not
// reach a half-destroyed dialog.
RenameDialogContent::~RenameDialogContent() { m_edit->removeEventFilter(this); }

// The error outranks the focus: a field just emptied is still focused, yet gets the error colour.
QColor RenameDialogContent::borderColor() const {
    if (m_error) return file_style::kRenameErrorBorder;
    if (m_edit && m_edit->hasFocus()) return file_style::kRenameFocusBorder;
    return file_style::kRenameBorder;
}

bool RenameDialogContent::eventFilter(QObject* watched, QEvent* event) {
    // The frame is painted by the box, which gets no focus event when the edit does, so it is
    // repainted from here.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) m_box->update();
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            confirm();
            // Consumed, so the key does not travel on to the dialog after the name was confirmed.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RenameDialogContent::confirm() {
    const QString name = m_edit->text().trimmed();
    if (name.isEmpty()) {
        m_error = true;
        m_box->update();
        return;
    }
    // The record as stored now: another path may have renamed it since the
    // dialog opened. One gone meanwhile fails in the rename, with its toast.
    const auto stored = FileLogic::storedRecord(m_project.id);
    // Opened on "A" and renamed elsewhere to "B": confirming "B" writes nothing and counts as
    // success, confirming "A" is a real rename.
    if (name == (stored ? stored->fileName : m_project.fileName)) {
        ToastUtil::showInfo(QStringLiteral("文件名修改成功"));
        ModalDialog::closeFrom(this, true);
        return;
    }
    // isCreateDirectory shows its own warning when it refuses, and the form stays open for another
    // name.
    if (!m_logic || (stored && !m_logic->isCreateDirectory(*stored, name))) return;
    fw::startTask(m_logic->rename(m_project, name), FileLogic::kTag);
    ModalDialog::closeFrom(this, true);
}

ModalDialog* file_dialogs::showRenameDialog(QWidget* context, FileLogic* logic, const FileRow& project) {
    auto content = new RenameDialogContent(logic, project);
    auto dialog = showDialog(context, content, DialogLook{.radius = 9}, true);
    // Without a dialog the content is not touched again: it was handed to showDialog, which may
    // not have kept it.
    if (dialog) {
        content->edit()->setFocus();
        content->edit()->selectAll();
    }
    return dialog;
}

ModalDialog* file_dialogs::showTransferringRenameDialog(QWidget* context, FileLogic* logic, const FileRow& project) {
    QPointer<QWidget> where(context);
    QPointer<FileLogic> owner(logic);
    const std::int64_t id = project.id;
    return showDialog(
        context,
        new CommonDialog(
            QStringLiteral("提示"), QStringLiteral("当前文件正在文件传输中，需要中断文件传输才可进行重命名"),
            DialogIconType::info,
            {{QStringLiteral("取消"), {}, false},
             {QStringLiteral("继续重命名"),
              [where, owner, id] { fw::startTask(continueRename(where, owner, id), "fileDialogs"); }, true, true}}),
        commonDialogLook(), false);
}

ModalDialog* file_dialogs::showTransferringDeleteDialog(QWidget* context, FileLogic* logic, const FileRow& project,
                                                        bool fromBar) {
    // The button may be pressed long after this call returns: the controller is held weakly, and
    // the row, a reference here, is copied into the callback.
    QPointer<FileLogic> owner(logic);
    return showDialog(
        context,
        new CommonDialog(
            QStringLiteral("是否删除: “") + project.fileName + QStringLiteral("”？"), kTransferringMessage,
            DialogIconType::none,
            {{QStringLiteral("取消"), {}, false},
             {QStringLiteral("删除"),
              [owner, project, fromBar] { fw::startTask(deleteAfterAbort(owner, project, fromBar), "fileDialogs"); },
              true, true}}),
        commonDialogLook(), false);
}

ModalDialog* file_dialogs::showTransferringDeleteMultipleDialog(QWidget* context, FileLogic* logic,
                                                                std::vector<FileRow> selection) {
    // The callback keeps its own copy of the selection, so the transfers to abort stay those
    // counted in the title.
    QPointer<FileLogic> owner(logic);
    const QString title = QStringLiteral("是否删除: “%1个所选文件”？").arg(selection.size());
    return showDialog(
        context,
        new CommonDialog(
            title, kTransferringMessage, DialogIconType::none,
            {{QStringLiteral("取消"), {}, false},
             {QStringLiteral("删除"),
              [owner, selection] { fw::startTask(batchDeleteAfterAbort(owner, selection), "fileDialogs"); }, true,
              true}}),
        commonDialogLook(), false);
}

#include "moc_file_dialogs.cpp"
