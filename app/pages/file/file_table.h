#pragma once
// The file table's list: painted rows over a list model, no widget per
// project. FileListModel mirrors FileLogic's rows (appended pages arrive as
// inserted rows, a stored change as one changed or removed row) plus the
// load-more item; FileRowDelegate paints the 78-px row (check box, scene icon, the
// highlighted name with its transfer state, the summary, duration and size,
// the time the sort field names, the more icon); FileTable is the view: its
// hit regions for the check box and the more button, the row hover, the row
// menu, and loading the next page near the end of the scroll. Its scroll bar
// spans every counted project, loaded or not: dragged past the loaded rows,
// the list loads pages until the rows reach the place the handle shows.
// UI thread only; never blocks.

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <utility>

#include "app/pages/file/file_logic.h"

class PopupMenuHandle;

namespace file_table {
inline constexpr int kRowHeight = 78;
inline constexpr int kLoadMoreHeight = 40;
inline constexpr int kCheckCell = 36;
inline constexpr int kDurationColumn = 148;
inline constexpr int kGap = 8;
inline constexpr int kTimeColumn = 150;
inline constexpr int kMoreCell = 108;
inline constexpr int kMoreIcon = 28;
inline constexpr int kMoreBox = 40;
inline constexpr int kLoadMoreReach = 50;

// Where a row's parts lie, for a row of `width` at the origin.
struct RowLayout {
    QRect checkCell, checkBox, sceneIcon, nameCell, duration, time, moreCell, moreBox;
};
RowLayout rowLayout(int width);
}  // namespace file_table

class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ProjectRole = Qt::UserRole + 1, LoadMoreRole };
    explicit FileListModel(FileLogic* logic, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The project of `row`, or null for the load-more item.
    const FileRow* project(int row) const;
    int projectRows() const { return m_rows; }

private:
    QPointer<FileLogic> m_logic;
    int m_rows = 0;
};

class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit FileRowDelegate(FileLogic* logic, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintRow(QPainter* p, const QRect& r, const FileRow& project) const;
    void paintLoadMore(QPainter* p, const QRect& r) const;
    QPointer<FileLogic> m_logic;
};

class FileTable : public QListView {
    Q_OBJECT
public:
    // What the row menu's entries ask the page to do.
    struct RowActions {
        std::function<void(const FileRow&)> rename;
        std::function<void(const FileRow&)> remove;
    };

    FileTable(FileLogic* logic, RowActions actions, QWidget* parent = nullptr);

    FileListModel* listModel() const { return m_model; }
    // The row menu while open, else null (its panel in the root's coordinates).
    QWidget* rowMenuPanel() const;
    // Opens the row menu of `row` as a click on its more button does.
    void openRowMenu(int row);
    // The visible rect of `row`'s part, in the viewport's coordinates.
    QRect partRect(int row, QRect file_table::RowLayout::*part) const;
    // Room kept free below the rows (the selection bar lies over it), so
    // the last row can be scrolled clear of what covers the list's foot.
    void setBottomRoom(int pixels);

protected:
    void updateGeometries() override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void hoverAt(QPoint pos);
    // Asks for the next page while the view is near or past the loaded rows' end.
    void loadWhileAtLoadedEnd();
    void repaintRowOf(std::int64_t projectId);
    // The menu of the project as stored when it opens; its entries act on
    // the record as stored when they are chosen.
    QWidget* buildRowMenu(const FileRow& row, std::function<void()> close);
    // Where a tap at `pos` lands: the project's id (-1 for none) and its part.
    enum class TapPart { none, check, more, row };
    std::pair<std::int64_t, TapPart> tapAt(QPoint pos) const;

    QPointer<FileLogic> m_logic;
    // Where the left button went down; a tap acts only when it comes up on
    // the same part of the same project.
    std::pair<std::int64_t, TapPart> m_pressed{-1, TapPart::none};
    bool m_selfScroll = false;  // the list moves itself: no next page is asked for
    int m_loadedMaximum = 0;    // the scroll bar's end over the loaded rows alone
    int m_rowsAtChainedLoad = -1;  // the rows when the last page-after-page load began
    RowActions m_actions;
    FileListModel* m_model;
    PopupMenuHandle* m_rowMenu;
};
