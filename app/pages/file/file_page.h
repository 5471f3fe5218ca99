#pragma once
// The file library page ("/file"): on a rounded panel in "file_background",
// the title bar (type filters, count, search box), the table header (check
// box, name or selection count, duration, the sort dropdown and direction)
// and the painted list of projects, or the empty state while nothing is
// counted; the selection bar over the panel's bottom edge while projects are
// selected. Header and bars are built once; the list rows are painted. It
// registers the FileLogic (or takes the registered one) and starts its first
// load after its first frame. UI thread only; never blocks.

#include <QPointer>
#include <QWidget>

#include "app/pages/file/file_logic.h"

class FileTable;
class FileTimeDropdown;
class FileSelectionBar;
class QLineEdit;
class QStackedWidget;

class FilePage : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSearchBox{240, 32};
    static constexpr int kHeaderHeight = 37;

    explicit FilePage(QWidget* parent = nullptr);

    FileLogic* logic() const { return m_logic; }
    FileTable* table() const { return m_table; }
    FileSelectionBar* selectionBar() const { return m_bar; }
    FileTimeDropdown* sortDropdown() const { return m_sort; }
    QLineEdit* searchEdit() const { return m_search; }
    bool showsEmptyState() const;

    // The row menu's and the bar's "重命名" and "删除".
    // Both act on the project as stored now (nothing when it is gone).
    void openRename(const FileRow& project);
    void openRowDelete(const FileRow& project);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildTitleBar();
    QWidget* buildHeader();
    QWidget* buildEmptyState();
    void placeBar();

    QPointer<FileLogic> m_logic;
    FileTable* m_table = nullptr;
    FileTimeDropdown* m_sort = nullptr;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_empty = nullptr;
    FileSelectionBar* m_bar = nullptr;
};
