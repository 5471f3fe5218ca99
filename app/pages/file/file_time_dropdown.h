#pragma once
// FileTimeDropdown: the sort-field selector of the file table's header. A
// 37-high strip with a centred 87 × 28 box (label, arrow); a click opens the
// option list 38 below the control's top in the window's overlay, over a tap
// catcher that closes it. Choosing an option, the current one too, calls the
// change handler. Once, on the next turn of the event loop after it is made
// (the table's first frame), it announces its initial option to the handler.
// The list goes with the control. By keyboard: Space, Enter or Alt+Down
// opens it, the arrows move a highlight, Space or Enter chooses it; a reader
// hears a combo box with the current option as its value. UI thread only;
// never blocks.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/components/clickable.h"
#include "app/pages/file/file_state.h"

class FileTimeDropdown : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStripHeight = 37;
    static constexpr QSize kBoxSize{87, 28};
    static constexpr int kListOffset = 38;
    static constexpr int kListWidth = 120;
    static constexpr QSize kOptionSize{108, 28};

    FileTimeDropdown(std::function<void(const FileTimeDropdownItem&)> onChanged,
                     std::vector<FileTimeDropdownItem> options, int initialIndex, QWidget* parent = nullptr);
    ~FileTimeDropdown() override;

    const FileTimeDropdownItem& currentSelectedItem() const { return m_options[m_current]; }
    int currentIndex() const { return m_current; }
    // The option the arrow keys rest on while the list is open, or -1.
    int highlightedIndex() const { return m_highlight; }
    bool isOpen() const { return m_open; }
    bool isHovered() const { return m_pointer.isOver(); }
    QString arrowImage() const;
    // The open list (catcher with the panel), or null.
    QWidget* listLayer() const { return m_list; }
    void choose(int index);
    void toggle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void describe();
    // Space or Enter: the highlighted option when the list has one, else open or close.
    void pressKey();
    void showOverlay();
    void removeList();

    std::function<void(const FileTimeDropdownItem&)> m_onChanged;
    std::vector<FileTimeDropdownItem> m_options;
    int m_current = 0;
    int m_highlight = -1;
    bool m_open = false;
    QPointer<QWidget> m_list;
    Clickable m_pointer;
};
