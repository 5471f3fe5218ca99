/*
 * Offers download, rename and delete for the selected projects on a strip that slides over the
 * page's lower edge. Two bound states drive it: the list of selected projects rebuilds the
 * buttons, and whether there is a selection starts the slide in or out. Geometry is the resting
 * rectangle set by the page plus the slide's current offset. Clicks start tasks that turn the
 * selection into records and hand the work to the logic or page, whereas delete goes through a
 * dialog first. Page and logic may disappear meanwhile, so guarded pointers are checked before
 * use.
 */
#include "app/pages/file/file_selection_bar.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/api/report/log_report_utils.h"
#include "app/components/buttons.h"
#include "app/config/style/file_style.h"
#include "app/framework/task.h"
#include "app/pages/file/file_dialogs.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_page.h"
#include "app/pages/file/file_texts.h"
#include "app/pages/project_actions/delete_dialog.h"

namespace {

// Serves both as menu text and as the reported file type; a kind not tested here gets the document
// label.
QString kindLabel(const QString& kind) {
    if (kind == "download_all") return QStringLiteral("音频+文档");
    if (kind == "download_audio") return QStringLiteral("音频");
    return QStringLiteral("文档");
}

// Outlined: brand blue for primary, red for danger, dark for info.
CorvaneElevatedButton* outlined(const QString& text, CorvaneElevatedButtonType type, std::function<void()> act) {
    CorvaneElevatedButton::Options options;
    options.type = type;
    options.plain = true;
    options.backgroundColor = file_style::kOutlinedButtonBackground;
    options.style.minimumSize = QSize(88, 32);
    auto b = new CorvaneElevatedButton(text, std::move(act), options);
    // The object name contains the visible label, so changing a label also changes the name a
    // lookup would need.
    b->setObjectName("barButton_" + text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The outlined "下载" face of the one-project menu (the menu takes the clicks).
class DownloadFace : public QWidget {
public:
    DownloadFace() {
        setObjectName("barDownloadFace");
        setFixedSize(88, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(file_style::kDownloadButtonBorder, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1 px pen on whole pixels, from 0.5 to 87.5 across the
        // 88 px width; without it the outline would blur and be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(file_style::kDownloadButtonText);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("下载"));
    }
};

}  // namespace

FileSelectionBar::FileSelectionBar(FilePage* page, FileLogic* logic, QWidget* parent)
    : QWidget(parent), m_page(page), m_logic(logic) {
    setObjectName("selection_bar");
    setFixedHeight(kHeight);
    auto shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    // Negative y casts the shadow upwards, onto the content above the bar.
    shadow->setOffset(0, -2);
    shadow->setColor(file_style::kBarShadow);
    setGraphicsEffect(shadow);
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    m_row = new QWidget(this);
    layout->addWidget(m_row);
    layout->addStretch();
    fw::bind(logic->state.selectedProjects, this, [this](const auto&) { rebuild(); });
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::InOutCubic);
    // Start and end both at kHeight mean "resting out of view", so a first slide(false) finds its
    // target already set and returns.
    m_slide->setStartValue(kHeight);
    m_slide->setEndValue(kHeight);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this] { applyOffset(); });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        // Only a finished slide out hides the bar; one reversed midway is stopped short of its end
        // and does not get here.
        if (m_slide->endValue().toInt() >= kHeight) hide();
    });
    hide();
    fw::bind(logic->state.hasSelection, this, [this](bool on) { slide(on); });
}

// Resizing during a slide is fine: only the resting rectangle changes, and the running offset is
// applied on top.
void FileSelectionBar::place(QSize page) {
    m_rest = QRect(0, page.height() - kHeight, page.width(), kHeight);
    applyOffset();
}

void FileSelectionBar::slide(bool in) {
    const int target = in ? 0 : kHeight;
    // The end value doubles as the remembered direction, so a repeated call does not restart the
    // slide. Sliding in still proceeds if the bar is not visible.
    if (m_slide->endValue().toInt() == target && (in ? isVisible() : true)) return;
    // A reversal continues from where the bar stands: cleared at offset 20, it travels from 20 to
    // kHeight instead of jumping to 0 first.
    const int from =
        m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toInt() : (isVisible() ? 0 : kHeight);
    m_slide->stop();
    m_slide->setStartValue(from);
    m_slide->setEndValue(target);
    // A bar on its way out takes no taps.
    setAttribute(Qt::WA_TransparentForMouseEvents, !in);
    if (in) {
        show();
        raise();
    }
    // No distance to travel, as when sliding out a bar that is already hidden: settle the position
    // at once and skip the animation.
    if (from == target) {
        applyOffset();
        if (!in) hide();
        return;
    }
    m_slide->start();
    applyOffset();
}

void FileSelectionBar::applyOffset() {
    // Once the animation is not running, its end value is the resting offset: 0 when in, kHeight
    // when out.
    const int offset =
        m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toInt() : m_slide->endValue().toInt();
    setGeometry(m_rest.translated(0, offset));
}

void FileSelectionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    const qreal radius = 12;
    // Square at the top, rounded at the bottom; each lower corner is a quadratic curve with the
    // corner point as its control.
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - radius);
    path.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
    path.lineTo(r.left() + radius, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
    path.closeSubpath();
    p.fillPath(path, file_style::kBarSurface);
    p.setPen(QPen(file_style::kBarTopLine, 1));
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

void FileSelectionBar::rebuild() {
    if (!m_logic) return;
    // The old layout must go first, because a widget holds one layout at a time and would refuse
    // the new one.
    delete m_row->layout();
    for (QWidget* child : m_row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    m_menu = nullptr;
    auto row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    const auto& selected = m_logic->state.selectedProjects();
    QPointer<FileSelectionBar> self(this);
    // Exactly one project gets the menu and rename; any other count, including the zero left after
    // clearing, gets plain download and delete.
    if (selected.size() == 1) {
        // The entries follow the project's transcript, as listed now.
        const int listed = m_logic->state.rowOf(selected[0].id);
        // Falls back to the selection's own copy when the project is not in the list.
        const QString summary = listed >= 0 ? m_logic->state.projects[size_t(listed)].summary : selected[0].summary;
        const bool transcript = file_text::hasTranscript(summary);
        m_menu = new CustomPopupMenu(
            new DownloadFace,
            [self, transcript](CustomPopupMenu::Close close) -> QWidget* {
                auto column = new QWidget;
                auto layout = new QVBoxLayout(column);
                layout->setContentsMargins(file_menu::kEntryMargin, 0, file_menu::kEntryMargin, 0);
                layout->setSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
                // The leading gap equals the spacing between entries, so each entry plus its gap
                // fills one slot: three entries take 3 × kSlotHeight.
                layout->addSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
                QStringList kinds{QStringLiteral("download_audio")};
                if (transcript) kinds = {"download_all", "download_audio", "download_trans_txt"};
                for (const QString& kind : kinds) {
                    layout->addWidget(new HoverMenuItem(kindLabel(kind), QString(), [self, close, kind] {
                        close();
                        if (self) self->download(kind);
                    }));
                }
                return column;
            },
            transcript ? 3 : 1, true, m_row);
        m_download = m_menu;
        row->addWidget(m_menu);
        m_rename = outlined(QStringLiteral("重命名"), CorvaneElevatedButtonType::primary, [self] {
            if (self) self->rename();
        });
        row->addWidget(m_rename);
    } else {
        m_download = outlined(QStringLiteral("下载"), CorvaneElevatedButtonType::info, [self] {
            if (self) self->download(QStringLiteral("download_all"));
        });
        m_rename = nullptr;
        row->addWidget(m_download);
    }
    m_delete = outlined(QStringLiteral("删除"), CorvaneElevatedButtonType::danger, [self] {
        if (self) self->remove();
    });
    row->addWidget(m_delete);
}

void FileSelectionBar::download(const QString& kind) { fw::startTask(downloadSelected(kind), FileLogic::kTag); }

// The kind is taken by value because the task can outlive the menu entry that supplied it. Members
// are copied to local guarded pointers before the wait, and nothing after it touches the bar,
// which may be gone by then.
QCoro::Task<void> FileSelectionBar::downloadSelected(QString kind) {
    if (!m_logic) co_return;
    QPointer<FileLogic> logic(m_logic);
    QPointer<FilePage> page(m_page);
    auto records = co_await logic->listedRecords(logic->state.selectedProjects());
    if (!logic) co_return;
    // Started without being awaited, so the report below does not wait for the copying or reflect
    // its outcome.
    fw::startTask(logic->selectFolderAndCopyFiles(page, records, kind), FileLogic::kTag);
    LogReportUtils::fileReportLog("FD2506005001", FileLogic::fileIdListText(records), std::nullopt,
                                  {{"fileNumber", int(records.size())}, {"fileType", kindLabel(kind).toStdString()}});
}

void FileSelectionBar::rename() { fw::startTask(renameSelected(), FileLogic::kTag); }

QCoro::Task<void> FileSelectionBar::renameSelected() {
    if (!m_logic || m_logic->state.selectedProjects().size() != 1) co_return;
    QPointer<FileLogic> logic(m_logic);
    QPointer<FilePage> page(m_page);
    auto records = co_await logic->listedRecords(logic->state.selectedProjects());
    // The page may have closed or the project vanished during the wait; either way no dialog
    // opens.
    if (!page || records.empty()) co_return;
    page->openRename(records[0]);
}

// Picks one of three dialogs: transferring single, transferring multiple, or plain confirmation.
// Progress 1 is what counts as transferring, so selected rows at 0, 1 and 100 lead to the multiple
// one.
void FileSelectionBar::remove() {
    if (!m_logic || !m_page) return;
    const auto selection = m_logic->state.selectedProjects();
    if (selection.empty()) return;
    QString name;
    if (selection.size() == 1) {
        const int row = m_logic->state.rowOf(selection[0].id);
        FileRow found;
        // Placeholder name for a project no longer listed; its default progress of 0 passes the
        // transfer check below.
        found.fileName = QStringLiteral("未知文件");
        if (row >= 0) found = m_logic->state.projects[size_t(row)];
        if (found.transferProgress == 1) {
            file_dialogs::showTransferringDeleteDialog(m_page, m_logic, found, true);
            return;
        }
        name = found.fileName;
    }
    const bool anySending =
        std::any_of(selection.begin(), selection.end(), [](const FileRow& p) { return p.transferProgress == 1; });
    if (anySending) {
        file_dialogs::showTransferringDeleteMultipleDialog(m_page, m_logic, selection);
        return;
    }
    QPointer<FileLogic> logic(m_logic);
    // The name stays empty for several projects, and the count is passed alongside. Deletion
    // starts only from the callback, by which time the logic may be gone.
    file_dialogs::showDeleteConfirmDialog(m_page, int(selection.size()), name, [logic] {
        if (logic) fw::startTask(logic->batchDelete(), FileLogic::kTag);
    });
}

#include "moc_file_selection_bar.cpp"
