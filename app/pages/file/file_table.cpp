/*
 * Shows the project list as painted rows over a model whose row count follows FileLogic's signals,
 * with one extra item at the end for loading state. The model keeps just that count and reads the
 * rows straight from FileLogic's state, so a row pointer lasts only until the list changes.
 * Painting and hit testing share rowLayout, which keeps a click on the part that is drawn there.
 * The view turns pointer and key input into FileLogic calls, and FileLogic's signals come back as
 * repaints of single rows or of the viewport. The scroll bar is stretched over rows not loaded
 * yet, so m_loadedMaximum has to be brought up to date by a layout before it is compared with the
 * scroll position.
 */
#include "app/pages/file/file_table.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <limits>
#include <utility>

#include "app/api/report/log_report_utils.h"
#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/config/style/file_style.h"
#include "app/config/theme_util.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_texts.h"
#include "app/utils/date_util.h"

using namespace file_table;

namespace {

// The name's spans on one line, cut with an ellipsis where it does not fit.
void paintHighlightedName(QPainter& p, const QRect& box, const QString& name, const QString& key, const QColor& color) {
    const QFontMetrics metrics(p.font());
    // The spans are taken from the full name and then clipped to what is shown, so a match that
    // crosses the cut still colours its visible part. With 10 characters shown, a match at 8 of
    // length 5 draws 2 characters, and a span starting at 10 ends the loop.
    QString shown = name;
    bool cut = false;
    if (metrics.horizontalAdvance(name) > box.width()) {
        const QString elided = metrics.elidedText(name, Qt::ElideRight, box.width());
        // The ellipsis is taken off here and drawn apart at the end, in the plain colour, so it is
        // not counted as a character of the name when spans are clipped.
        shown = elided.endsWith(QChar(0x2026)) ? elided.chopped(1) : elided;
        cut = true;
    }
    int x = box.left();
    for (const auto& span : file_text::highlightSpans(name, key)) {
        if (span.start >= shown.size()) break;
        const QString part = shown.mid(span.start, std::min<int>(span.length, int(shown.size()) - span.start));
        p.setPen(span.match ? file_style::kRowAccent : color);
        // QRect::right() is left + width - 1, hence the + 1 to get the width still free from x on.
        p.drawText(QRect(x, box.top(), box.right() - x + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, part);
        x += metrics.horizontalAdvance(part);
    }
    if (cut) {
        p.setPen(color);
        // The box reaches 19 px past the name's own box, so small differences between the summed
        // span widths and the elided width do not clip the ellipsis.
        p.drawText(QRect(x, box.top(), box.right() - x + 20, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QString(QChar(0x2026)));
    }
}

int nameWidth(const QString& name) {
    // Must use the same font as paintRow's name, since the status icon is placed by this width. It
    // is the uncut width; the caller limits it to the room there is.
    return QFontMetrics(ComponentStyle::appFont(14, QFont::Medium)).horizontalAdvance(name);
}

}  // namespace

// Fixed columns are laid from both edges and the name takes what is left. For a width of 1000 the
// more cell starts at 892, the time at 742, the duration at 586, and the name cell is 586 - 10 -
// 36 = 540 wide.
RowLayout file_table::rowLayout(int width) {
    RowLayout l;
    l.checkCell = QRect(0, 0, kCheckCell, kRowHeight);
    l.checkBox = QRect((kCheckCell - 16) / 2, (kRowHeight - 16) / 2, 16, 16);
    l.moreCell = QRect(width - kMoreCell, 0, kMoreCell, kRowHeight);
    // center() rounds down for an even width, and the + 1 makes up for it: in the cell 892 to 999
    // the centre is 945, so the box covers 926 to 965 with 34 px on both sides.
    l.moreBox = QRect(l.moreCell.center().x() - kMoreBox / 2 + 1, (kRowHeight - kMoreBox) / 2, kMoreBox, kMoreBox);
    l.time = QRect(l.moreCell.left() - kTimeColumn, 0, kTimeColumn, kRowHeight);
    l.duration = QRect(l.time.left() - kGap - kDurationColumn, 0, kDurationColumn, kRowHeight);
    // Below a width of 460 the fixed columns leave nothing for the name; the clamp keeps the width
    // from going negative.
    l.nameCell = QRect(kCheckCell, 0, std::max(0, l.duration.left() - 10 - kCheckCell), kRowHeight);
    l.sceneIcon = QRect(l.nameCell.left(), (kRowHeight - 36) / 2, 36, 36);
    return l;
}

// --- model -------------------------------------------------------------------

FileListModel::FileListModel(FileLogic* logic, QObject* parent) : QAbstractListModel(parent), m_logic(logic) {
    // The count is kept apart from the vector because Qt wants rowCount to change between the
    // begin and end calls, while the vector changes on FileLogic's side.
    m_rows = int(logic->state.projects.size());
    connect(logic, &FileLogic::rowsReset, this, [this] {
        beginResetModel();
        // After a reset just the load-more item is left; rows come back through rowsAppended.
        m_rows = 0;
        endResetModel();
    });
    connect(logic, &FileLogic::rowsAppended, this, [this](int first, int count) {
        if (count <= 0) return;
        // The new rows go in before the load-more item: with 20 rows and 20 more, rows 20 to 39
        // are inserted and that item moves from 20 to 40.
        beginInsertRows({}, first, first + count - 1);
        m_rows += count;
        endInsertRows();
    });
    connect(logic, &FileLogic::rowChanged, this, [this](int row) {
        if (row >= 0 && row < m_rows) emit dataChanged(index(row), index(row));
    });
    connect(logic, &FileLogic::rowRemoved, this, [this](int row) {
        if (row < 0 || row >= m_rows) return;
        beginRemoveRows({}, row, row);
        --m_rows;
        endRemoveRows();
    });
    // Row m_rows is the load-more item, whose spinner or end text depends on the page state.
    connect(logic, &FileLogic::pageChanged, this, [this] { emit dataChanged(index(m_rows), index(m_rows)); });
}

// The + 1 is the load-more item, present even when the list is empty. A valid parent has no
// children, as the model is flat.
int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows + 1; }

const FileRow* FileListModel::project(int row) const {
    // Checked against both the model's count and the vector's size, as the two can differ for a
    // moment while a change is being passed on. The result points into the vector, so copy the row
    // before calling anything that may change the list.
    if (!m_logic || row < 0 || row >= m_rows || row >= int(m_logic->state.projects.size())) return nullptr;
    return &m_logic->state.projects[row];
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Answered before the project lookup, which has nothing for this item.
    if (role == LoadMoreRole) return index.row() == m_rows;
    const auto* p = project(index.row());
    // The load-more item is heard as what it shows: the spinner or the end.
    if (!p && role == Qt::AccessibleTextRole && m_logic && index.row() == m_rows)
        return m_logic->state.isLoading() ? QStringLiteral("加载中")
               : m_logic->state.hasMore() ? QStringLiteral("加载更多")
                                          : QStringLiteral("没有更多了");
    if (!p) return {};
    if (role == Qt::DisplayRole) return p->fileName;
    if (role == ProjectRole) return QVariant::fromValue<qlonglong>(p->id);
    return {};
}

// --- delegate ----------------------------------------------------------------

FileRowDelegate::FileRowDelegate(FileLogic* logic, QObject* parent) : QStyledItemDelegate(parent), m_logic(logic) {}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The height depends on the kind of item, so the view cannot assume one uniform row height.
    const bool loadMore = index.data(FileListModel::LoadMoreRole).toBool();
    return QSize(option.rect.width(), loadMore ? kLoadMoreHeight : kRowHeight);
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!m_logic) return;
    // The cast holds only while the view uses FileListModel directly; a proxy model in between
    // would break it.
    auto* model = static_cast<const FileListModel*>(index.model());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (const auto* project = model->project(index.row()))
        paintRow(painter, option.rect, *project);
    else
        paintLoadMore(painter, option.rect);
    // The row the keyboard is on.
    if (auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        view && view->currentIndex() == index && Accessible::showsFocus(view))
        ComponentStyle::paintFocusRing(*painter, view, QRectF(option.rect),
                                       ThemeUtil::getColor(ThemeColor::input_hover_border), 4, 1);
    painter->restore();
}

void FileRowDelegate::paintRow(QPainter* p, const QRect& r, const FileRow& project) const {
    const FileState& s = m_logic->state;
    const bool selected = s.isSelected(project.id);
    const bool hovered = s.isHovered(project.id);
    // Selection wins over hover when a row is both.
    p->fillRect(r, selected  ? file_style::kRowSelectedBackground
                   : hovered ? file_style::kRowHoveredBackground
                             : ThemeUtil::getColor(ThemeColor::file_table_row_background));
    const RowLayout l = rowLayout(r.width());
    const QPoint o = r.topLeft();
    // A row that is neither hovered nor selected shows no check box, though its cell still takes
    // clicks.
    if (hovered || selected)
        Assets::paint(*p, selected ? "assets/icons/file/checkbox-y.svg" : "assets/icons/file/checkbox-hover.svg",
                      l.checkBox.translated(o));
    Assets::paint(*p,
                  project.scene == FileRow::Scene::transcribe ? "assets/icons/file/transcribe.svg"
                                                              : "assets/icons/file/translation.svg",
                  l.sceneIcon.translated(o));

    // First line: name, status icon, progress; second line: the summary.
    const int textLeft = l.sceneIcon.right() + 1 + 12;
    // All text has to end at the name cell's right edge. At a width of 1000 it runs from 84 to
    // 575.
    const int textRight = l.nameCell.right();
    const QFont nameFont = ComponentStyle::appFont(14, QFont::Medium);
    const QFont smallFont = ComponentStyle::appFont(12);
    const QString icon = file_text::transferIcon(project.transferProgress);
    const bool transferring = project.transferProgress == 1;
    const QString progress = transferring ? file_text::progressText(project.transferPercent) : QString();
    const QString speed = transferring ? file_text::speedLine(project.transferSpeedBps) : QString();
    const QFontMetrics small(smallFont);
    // The room set aside has to match the steps x takes below: 4 + 16 for the icon, then 2 +
    // progress + 2 + speed. With texts 30 and 50 wide that is 104 px, which the name gives up.
    int statusWidth = icon.isEmpty() ? 0 : 4 + 16;
    if (transferring) statusWidth += 2 + small.horizontalAdvance(progress) + 2 + small.horizontalAdvance(speed);
    const int nameRoom = std::max(0, textRight - textLeft - statusWidth);
    // The status follows directly after a short name and sits at the end of the room after a cut
    // one.
    const int shownName = std::min(nameWidth(project.fileName), nameRoom);
    const QRect firstLine(o.x() + textLeft, o.y() + 16, nameRoom, 24);
    p->setFont(nameFont);
    paintHighlightedName(*p, firstLine, project.fileName, s.searchKey(),
                         ThemeUtil::getColor(ThemeColor::file_table_body_filename_font));
    int x = firstLine.left() + shownName;
    if (!icon.isEmpty()) {
        x += 4;
        Assets::paint(*p, icon, QRectF(x, firstLine.center().y() - 7.5, 16, 16));
        x += 16;
    }
    if (transferring) {
        p->setFont(smallFont);
        p->setPen(file_style::kRowAccent);
        x += 2;
        p->drawText(QRect(x, firstLine.top(), small.horizontalAdvance(progress) + 1, firstLine.height()),
                    Qt::AlignVCenter, progress);
        x += small.horizontalAdvance(progress) + 2;
        p->drawText(QRect(x, firstLine.top(), small.horizontalAdvance(speed) + 1, firstLine.height()), Qt::AlignVCenter,
                    speed);
    }
    p->setFont(smallFont);
    p->setPen(ThemeUtil::getColor(ThemeColor::file_table_body_summary_font));
    // The summary has its own line, so it takes the full text width, not the room reduced by the
    // status.
    const QRect secondLine(o.x() + textLeft, o.y() + 42, std::max(0, textRight - textLeft), 18);
    // simplified() turns line breaks and runs of blanks into single spaces, so a summary of
    // several lines is drawn and measured as one.
    p->drawText(secondLine, Qt::AlignVCenter | Qt::AlignLeft,
                small.elidedText(file_text::rowSummary(project.summary, project.complete).simplified(), Qt::ElideRight,
                                 secondLine.width()));

    p->setFont(ComponentStyle::appFont(14));
    p->setPen(ThemeUtil::getColor(ThemeColor::file_table_body_duration_font));
    p->drawText(
        l.duration.translated(o), Qt::AlignVCenter | Qt::AlignLeft,
        file_text::rowLength(DurationUtil::formatMilliseconds(project.duration), project.size, project.complete));
    p->setPen(ThemeUtil::getColor(ThemeColor::file_table_body_update_time_font));
    p->drawText(l.time.translated(o), Qt::AlignVCenter | Qt::AlignLeft,
                DateUtil::formatDate(m_logic->getDispDateTime(project)));
    // The open flag and the project id are shared by the whole list; both have to match for this
    // row's icon to show its menu as open.
    const bool menuOpen = s.isMenuOpen() && s.menuProjectId() == project.id;
    const QRect box = l.moreBox.translated(o);
    const QRect more(box.center().x() - kMoreIcon / 2 + 1, box.center().y() - kMoreIcon / 2 + 1, kMoreIcon, kMoreIcon);
    // The more-hover flag is one for the whole list too, so it is handed over along with whether
    // this row is the hovered one.
    Assets::paint(*p, file_text::moreIcon(menuOpen, s.isMoreHover(), hovered), more);
}

// With more pages to come and no load running, nothing is painted.
void FileRowDelegate::paintLoadMore(QPainter* p, const QRect& r) const {
    const FileState& s = m_logic->state;
    if (s.isLoading()) {
        p->setPen(QPen(file_style::kRowAccent, 2));
        // Qt counts arc angles in sixteenths of a degree: from the top, 270 degrees
        // counter-clockwise, which leaves a quarter open.
        p->drawArc(QRect(r.center().x() - 8, r.center().y() - 8, 16, 16), 90 * 16, 270 * 16);
    } else if (!s.hasMore()) {
        p->setFont(ComponentStyle::appFont(12));
        p->setPen(ThemeUtil::getColor(ThemeColor::file_table_body_summary_font));
        p->drawText(r, Qt::AlignCenter, QStringLiteral("没有更多了"));
    }
}

// --- view --------------------------------------------------------------------

FileTable::FileTable(FileLogic* logic, RowActions actions, QWidget* parent)
    : QListView(parent), m_logic(logic), m_actions(std::move(actions)) {
    setObjectName("fileTable");
    m_model = new FileListModel(logic, this);
    setModel(m_model);
    setItemDelegate(new FileRowDelegate(logic, this));
    setFrameShape(QFrame::NoFrame);
    // The selection lives in FileState by project id, so it does not depend on the view's own
    // selection model.
    setSelectionMode(QAbstractItemView::NoSelection);
    // A tab stop (a mouse press takes no focus): the arrows move through the
    // rows, Enter opens one, Space ticks it, the menu key opens its menu.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(AppLocalizations::pick(QStringLiteral("文件列表"), QStringLiteral("Files")));
    // Without tracking, move events would arrive only while a button is held and hover would not
    // work.
    setMouseTracking(true);
    // Scroll values have to be pixels: kLoadMoreReach and the height added for unloaded rows are
    // both in pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("QListView { background: transparent; }"
                       "QScrollBar:vertical { width: 6px; background: transparent; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(file_style::kTableScrollHandleCss));
    // menuClosed here is the counterpart of menuOpened in buildRowMenu.
    m_rowMenu = new PopupMenuHandle(
        [this] {
            if (m_logic) m_logic->menuClosed();
        },
        this);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Inserted rows are laid out with a delay; running that layout now updates m_loadedMaximum
        // before the comparison. With a loaded end at 1000, a value of 950 or more asks for the
        // next page.
        executeDelayedItemsLayout();
        if (m_logic && !m_selfScroll && value >= m_loadedMaximum - kLoadMoreReach)
            fw::startTask(m_logic->loadMoreProjects(), FileLogic::kTag);
    });
    // The count and the end of the list change how far the bar reaches; a
    // page that ends with the view still past the rows asks for the next.
    fw::bind(logic->state.totalCount, this, [this](std::int64_t) { updateGeometries(); });
    fw::bind(logic->state.hasMore, this, [this](bool) { updateGeometries(); });
    // Queued: a page that a store answers at once would otherwise load the
    // next inside this one's signal, and so on down the stack.
    connect(logic, &FileLogic::pageChanged, this, &FileTable::loadWhileAtLoadedEnd, Qt::QueuedConnection);
    // A new query (search, filter, sort) lists from its first row: the old
    // offset would open its rows near their end. The reset's own load
    // brings the first page, so the move to the top asks for none.
    connect(logic, &FileLogic::rowsReset, this, [this] {
        // scrollToTop runs the valueChanged handler above before it returns, so the flag has to be
        // set around the call.
        m_selfScroll = true;
        scrollToTop();
        m_selfScroll = false;
    });
    // Selection, search key and menu flags show in every visible row.
    connect(logic, &FileLogic::pageChanged, viewport(), qOverload<>(&QWidget::update));
    // Just the row left and the row entered are repainted; an id of 0 is skipped by repaintRowOf.
    connect(logic, &FileLogic::hoverMoved, this, [this](std::int64_t from, std::int64_t to) {
        repaintRowOf(from);
        repaintRowOf(to);
    });
    fw::bind(logic->state.isMoreHover, this, [this](bool) {
        if (m_logic) repaintRowOf(m_logic->state.hoveredProjectId);
    });
}

void FileTable::updateGeometries() {
    QScrollBar* bar = verticalScrollBar();
    // Read before the base call, which may clamp the value to the loaded rows.
    const int wanted = bar->value();
    {
        // Qt's range covers the loaded rows; the rows not loaded yet are
        // added below them, without the interim clamp moving the view.
        const QSignalBlocker quiet(bar);
        QListView::updateGeometries();
        // Has to be read after Qt sets its range and before the range is stretched below.
        m_loadedMaximum = bar->maximum();
        // With 20 of 100 projects loaded in a view 600 high, the content is 20 * 78 + 40 = 1600
        // and the loaded end 1000. The 80 missing rows add 6240, so the bar reaches 7240.
        const std::int64_t unloaded =
            m_logic && m_logic->state.hasMore() ? m_logic->state.totalCount() - m_model->projectRows() : 0;
        if (unloaded > 0) {
            const std::int64_t reach = std::int64_t(m_loadedMaximum) + unloaded * kRowHeight;
            // The sum is made in 64 bits and capped at half the int range, so a huge count cannot
            // overflow the bar's int or small sums made with it.
            bar->setMaximum(int(std::min<std::int64_t>(reach, std::numeric_limits<int>::max() / 2)));
        }
        // Signals are still blocked here, so a value clamped by the new range is announced after
        // the block ends.
        bar->setValue(wanted);
    }
    // The whole list got shorter than the place shown: the view follows.
    if (bar->value() != wanted) emit bar->valueChanged(bar->value());
}

// Runs after a page change and asks for one page at a time; that page's own signal brings the next
// call. With the handle at 5000, a view 600 high and pages of 20, loading goes on at 20, 40 and 60
// rows and stops at 80, where the loaded end is 5680.
void FileTable::loadWhileAtLoadedEnd() {
    if (!m_logic || m_selfScroll) return;
    executeDelayedItemsLayout();
    // A page that brought no row ends the run: a store that keeps saying
    // there is more cannot keep it loading for ever.
    const int rows = m_model->projectRows();
    if (rows == m_rowsAtChainedLoad || verticalScrollBar()->value() < m_loadedMaximum - kLoadMoreReach) {
        // Back to -1, which no row count equals, so a later run can start from the same number of
        // rows.
        m_rowsAtChainedLoad = -1;
        return;
    }
    m_rowsAtChainedLoad = rows;
    fw::startTask(m_logic->loadMoreProjects(), FileLogic::kTag);
}

// A project no longer listed has no row and is skipped.
void FileTable::repaintRowOf(std::int64_t projectId) {
    if (!m_logic || projectId == 0) return;
    const int row = m_logic->state.rowOf(projectId);
    if (row >= 0) viewport()->update(visualRect(m_model->index(row)));
}

// The member pointer picks the part, so one method serves them all. The result moves with the
// scroll position and should not be kept.
QRect FileTable::partRect(int row, QRect RowLayout::*part) const {
    const QRect r = visualRect(m_model->index(row));
    return (rowLayout(r.width()).*part).translated(r.topLeft());
}

void FileTable::hoverAt(QPoint pos) {
    if (!m_logic) return;
    const QModelIndex index = indexAt(pos);
    const auto* project = m_model->project(index.row());
    if (!index.isValid() || !project) {
        // Looked up by id, as the hovered row may have moved or gone. With nothing hovered, the
        // lookup finds no row and no call is made.
        const int row = m_logic->state.rowOf(m_logic->state.hoveredProjectId);
        if (row >= 0) m_logic->tableRowOnHover(m_logic->state.projects[size_t(row)], false);
        m_logic->setMoreHover(false);
        return;
    }
    // Called once on entering a row, not again for moves within it.
    if (!m_logic->state.isHovered(project->id)) m_logic->tableRowOnHover(*project, true);
    // The whole 108 px cell counts as the more button, not just the 40 px box.
    m_logic->setMoreHover(partRect(index.row(), &RowLayout::moreCell).contains(pos));
}

void FileTable::mouseMoveEvent(QMouseEvent* event) { hoverAt(event->position().toPoint()); }

void FileTable::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    // This point lies left of the rows, so hoverAt takes its branch for no row and clears the
    // hover.
    hoverAt(QPoint(-1, -1));
}

// The check and more cells lie inside the row, so they are tested first. At a width of 1000, x =
// 20 gives check, 900 gives more and 400 gives row; the load-more item and empty space give none.
std::pair<std::int64_t, FileTable::TapPart> FileTable::tapAt(QPoint pos) const {
    const QModelIndex index = indexAt(pos);
    const auto* project = m_model->project(index.row());
    if (!project) return {-1, TapPart::none};
    if (partRect(index.row(), &RowLayout::checkCell).contains(pos)) return {project->id, TapPart::check};
    if (partRect(index.row(), &RowLayout::moreCell).contains(pos)) return {project->id, TapPart::more};
    return {project->id, TapPart::row};
}

// The base class is not called, so a press does not move the current row.
void FileTable::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) m_pressed = tapAt(event->position().toPoint());
}

// Qt sends a double click in place of the second press. Treating it as a press lets the second
// release count, so two quick clicks on a check box toggle it twice.
void FileTable::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void FileTable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Taken and cleared in one step, so one press gives at most one tap.
    const auto pressed = std::exchange(m_pressed, {-1, TapPart::none});
    if (!m_logic) return;
    const QPoint pos = event->position().toPoint();
    // A press elsewhere (another row, or a dialog that has closed since)
    // makes no tap here.
    const auto released = tapAt(pos);
    // none is tested by itself, as a press and a release both on empty space would compare equal.
    // Comparing ids instead of rows keeps a tap valid when rows shift in between.
    if (released.second == TapPart::none || released != pressed) return;
    const int row = indexAt(pos).row();
    // A copy, because the calls below may change the list and the click task can outlast this
    // handler. The pointer is not null here, since tapAt found a project at the same point.
    const FileRow project = *m_model->project(row);
    if (released.second == TapPart::check) {
        m_logic->toggleProjectSelection(project, !m_logic->state.isSelected(project.id));
    } else if (released.second == TapPart::more) {
        openRowMenu(row);
    } else {
        fw::startTask(m_logic->tableRowOnClick(project), FileLogic::kTag);
    }
}

void FileTable::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier; without the mask it would not count as
    // a plain key.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const int row = currentIndex().row();
    const FileRow* project = m_model->project(row);
    const bool menuKey = key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier);
    const bool plain = mods == Qt::NoModifier;
    // Arrows, paging and other keys keep the list view's own behaviour.
    if (!menuKey && !(plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)))
        return QListView::keyPressEvent(event);
    event->accept();
    // The key is already accepted, so it goes no further even with no row to act on. Repeats are
    // dropped, or holding Space would flip the tick over and over.
    if (!project || !m_logic || event->isAutoRepeat()) return;
    const FileRow chosen = *project;
    if (menuKey)
        openRowMenu(row);
    else if (key == Qt::Key_Space)
        m_logic->toggleProjectSelection(chosen, !m_logic->state.isSelected(chosen.id));
    else
        fw::startTask(m_logic->tableRowOnClick(chosen), FileLogic::kTag);
}

void FileTable::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Without a current row there would be no focus ring and nothing for Enter or Space to act on.
    if (!currentIndex().isValid() && m_model->projectRows() > 0) setCurrentIndex(m_model->index(0));
    // The focus ring depends on the view's focus, so it is redrawn here and again when focus
    // leaves.
    viewport()->update();
}

void FileTable::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    viewport()->update();
}

void FileTable::setBottomRoom(int pixels) {
    if (viewportMargins().bottom() == pixels) return;
    QScrollBar* bar = verticalScrollBar();
    // Read before the margin changes the range. A list that fits has a maximum of 0 and does not
    // count as being at its end.
    const bool atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
    setViewportMargins(0, 0, 0, pixels);
    // A list read to its end stays at its end, its last row clear of the bar.
    if (atEnd) {
        m_selfScroll = true;
        // The new range is needed before the move. With 64 px kept free, a view 600 high shrinks
        // to 536, the end goes from 1000 to 1064 and the value follows.
        updateGeometries();
        bar->setValue(bar->maximum());
        m_selfScroll = false;
    }
}

QWidget* FileTable::rowMenuPanel() const { return m_rowMenu->isOpen() ? m_rowMenu->panel() : nullptr; }

// Used by both the mouse and the keyboard. While a menu is open, a call closes it and opens no
// other, whichever row was asked for.
void FileTable::openRowMenu(int row) {
    OverlayLayer* layer = OverlayLayer::of(this);
    const auto* found = m_model->project(row);
    if (!layer || !layer->rootWidget() || !found || !m_logic) return;
    if (m_rowMenu->isOpen()) {
        m_rowMenu->close();
        return;
    }
    // The builder below keeps this copy, since a pointer into the list could be stale by the time
    // it runs.
    const FileRow project = *found;
    const QRect box = partRect(row, &RowLayout::moreBox);
    // The overlay places the menu in its root widget's coordinates, so the box is mapped out of
    // the viewport.
    const QRect inRoot(viewport()->mapTo(layer->rootWidget(), box.topLeft()), box.size());
    QPointer<FileTable> self(this);
    // The builder has to hand back a widget, so it gives an empty one if the table is gone.
    m_rowMenu->open(
        layer, inRoot,
        [self, project](PopupMenuHandle::Close close) -> QWidget* {
            return self ? self->buildRowMenu(project, std::move(close)) : new QWidget;
        },
        4, false);
}

QWidget* FileTable::buildRowMenu(const FileRow& row, std::function<void()> close) {
    m_logic->menuOpened(row.id);
    // The entries follow the transcript as stored now.
    const auto opened = FileLogic::storedRecord(row.id);
    // Falls back to the listed row's summary when no stored record is found.
    const QString summary = opened ? opened->summary : row.summary;
    const std::int64_t id = row.id;
    // The entries may be chosen after the table or FileLogic is gone, so they hold guarded
    // pointers and test them first.
    QPointer<FileTable> self(this);
    QPointer<FileLogic> logic(m_logic);
    auto column = new QWidget;
    auto layout = new QVBoxLayout(column);
    layout->setContentsMargins(file_menu::kEntryMargin, 0, file_menu::kEntryMargin, 0);
    // The gap is the slot height less the entry height, so entries repeat at the slot height; the
    // same gap is added above the first.
    layout->setSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
    layout->addSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
    // The two lists run in parallel: the entry at one index has its label in the first and its
    // kind in the second. The report below finds the label by the kind's index, so keep their
    // order the same.
    QStringList labels{QStringLiteral("音频")}, kinds{QStringLiteral("download_audio")};
    if (file_text::hasTranscript(summary)) {
        labels = {QStringLiteral("音频+文档"), QStringLiteral("音频"), QStringLiteral("文档")};
        kinds = {QStringLiteral("download_all"), QStringLiteral("download_audio"), QStringLiteral("download_doc")};
    }
    layout->addWidget(new HoverSubMenuItem(
        "assets/icons/file/download.svg", QStringLiteral("下载"), labels, kinds,
        [self, logic, id, labels, kinds](const QString& kind) {
            if (!logic) return;
            // Read again when chosen, so the download uses the record as it is then, not as it was
            // when the menu opened.
            auto project = FileLogic::storedRecord(id);
            if (!project) return;  // deleted meanwhile: nothing to download
            // Copied out before the record is moved into the download call, as the report still
            // needs it.
            const QString fileId = project->fileId;
            fw::startTask(logic->selectFolderAndCopyFiles(self, {std::move(*project)}, kind), FileLogic::kTag);
            LogReportUtils::fileReportLog("FD2506004001", fileId, std::nullopt,
                                          {{"fileType", labels[kinds.indexOf(kind)].toStdString()}});
        },
        close));
    // Captures by reference, which holds because it is called only inside this method; the stored
    // click handler copies close and act.
    const auto entry = [&](const QString& label, const QString& icon, std::function<void()> act) {
        layout->addWidget(new HoverMenuItem(label, "assets/icons/file/" + icon, [close, act] {
            close();  // every entry first closes the menu
            act();
        }));
    };
    // row is captured by value, so this entry and the two below pass on the project as listed when
    // the menu was built.
    entry(QStringLiteral("重命名"), "rename.svg", [self, row] {
        if (self && self->m_actions.rename) self->m_actions.rename(row);
    });
    entry(QStringLiteral("音频导入录音笔"), "import.svg", [self, logic, row] {
        if (logic) logic->sendToRecorder(self, row);
    });
    entry(QStringLiteral("删除"), "delete.svg", [self, row] {
        if (self && self->m_actions.remove) self->m_actions.remove(row);
    });
    return column;
}

#include "moc_file_table.cpp"
