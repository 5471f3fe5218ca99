#pragma once
// The selection bar ("selection_bar"): 64 high across the page's bottom,
// white at 72 % with a thin top line, a soft shadow above and rounded bottom
// corners. It holds "下载" (a menu of the kinds for one project, the whole
// download at once for several), "重命名" while exactly one project is
// selected, and "删除". Selected projects are looked up among the listed
// rows; one no longer listed is read by id for the download and "重命名".
// It rebuilds its buttons with the selection, and slides in from the page's
// bottom edge and out again over 300 ms. UI thread only; never blocks.

#include <QPointer>
#include <QWidget>

#include "app/pages/file/file_logic.h"

class CustomPopupMenu;
class QVariantAnimation;
class FilePage;

class FileSelectionBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;
    static constexpr int kSlideMs = 300;

    FileSelectionBar(FilePage* page, FileLogic* logic, QWidget* parent = nullptr);

    // The one-project download menu, or null while several are selected.
    CustomPopupMenu* downloadMenu() const { return m_menu; }
    QWidget* renameButton() const { return m_rename; }
    QWidget* downloadButton() const { return m_download; }
    QWidget* deleteButton() const { return m_delete; }

    // Where the bar rests while shown: across the bottom of a page this size.
    void place(QSize page);

    void download(const QString& kind);
    void rename();
    void remove();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void slide(bool in);
    void applyOffset();
    QCoro::Task<void> downloadSelected(QString kind);
    QCoro::Task<void> renameSelected();

    QPointer<FilePage> m_page;
    QPointer<FileLogic> m_logic;
    QWidget* m_row = nullptr;
    CustomPopupMenu* m_menu = nullptr;
    QWidget* m_download = nullptr;
    QWidget* m_rename = nullptr;
    QWidget* m_delete = nullptr;
    QRect m_rest;
    // 0 at rest … kHeight below the page's edge.
    QVariantAnimation* m_slide = nullptr;
};
