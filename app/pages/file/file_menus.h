#pragma once
// The pop-up menus of the file library, built of the panel and entries in
// project_actions/action_menus.h. Each menu is an entry of the window's
// overlay layer over a tap catcher (a tap outside closes it), never a pop-up
// window, so the hover submenu keeps working. A menu exists only while open
// and is built anew each time.
// - CustomPopupMenu: a 40 × 40 button box that opens a 220-wide menu of
//   39 × n height beside it, downwards when there is room below, else
//   upwards; it clears the library's menu fields whenever it closes.
// - HoverSubMenuItem: the "下载" entry; resting on it opens a submenu 12 to
//   its left that stays while the pointer crosses the gap (150 ms); Enter,
//   Space or Left opens it with the keyboard's focus on its first entry.
// A menu opened from the keyboard takes the focus on its first entry (Up
// and Down move) and gives it back when it closes.
// UI thread only; never blocks; timers run on fw::Clock and end with their
// owner, and so does every panel.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/components/clickable.h"
#include "app/framework/clock.h"
#include "app/pages/project_actions/action_menus.h"

class FileLogic;
class OverlayLayer;

namespace file_menu {
inline constexpr int kSlotHeight = 39;  // an entry and the gap above it
inline constexpr int kButtonBox = 40;
inline constexpr int kAnchorShift = 39 + 12;  // how far the menu overlaps its button's row
inline constexpr int kLeftShift = 200;
inline constexpr int kSubMenuGap = 12;
inline constexpr int kSubMenuHideDelayMs = 150;

// The top of a menu of height `menuHeight` for a button at `buttonTop` of
// height `buttonHeight` in a window `windowHeight` high: downwards only when
// strictly more room than the menu needs is left below the button.
int menuTop(int buttonTop, int buttonHeight, int windowHeight, int menuHeight);
}  // namespace file_menu

// One open menu of CustomPopupMenu's kind, for a button box given in the
// root's coordinates: what the painted rows of the file table open too.
// Closing (by its owner, a tap outside, an entry's close action, or the
// layer's reset) runs `onClosed` once per opening.
class PopupMenuHandle : public QObject {
    Q_OBJECT
public:
    using Close = std::function<void()>;
    using ItemBuilder = std::function<QWidget*(Close close)>;

    explicit PopupMenuHandle(std::function<void()> onClosed, QObject* parent = nullptr);
    ~PopupMenuHandle() override;

    void open(OverlayLayer* layer, QRect buttonBox, const ItemBuilder& itemBuilder, int itemCount, bool alignLeft);
    void close();
    bool isOpen() const { return m_menu != nullptr; }
    QWidget* panel() const { return m_panel; }

private:
    std::function<void()> m_onClosed;
    QPointer<QWidget> m_menu;  // the catcher that holds the panel
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_returnFocus;  // where the keyboard was when the menu opened from it
};

class CustomPopupMenu : public QWidget {
    Q_OBJECT
public:
    using Close = PopupMenuHandle::Close;
    using ItemBuilder = PopupMenuHandle::ItemBuilder;

    // `alignLeft`: the menu's left edge at the button's; otherwise 200 to its left.
    CustomPopupMenu(QWidget* button, ItemBuilder itemBuilder, int itemCount, bool alignLeft, QWidget* parent = nullptr);
    ~CustomPopupMenu() override;

    bool isOpen() const { return m_handle->isOpen(); }
    // The open menu's panel (its geometry is in the root's coordinates), or null.
    QWidget* panel() const { return m_handle->panel(); }
    void showPopupMenu();
    void hideMenu();

private:
    ItemBuilder m_itemBuilder;
    int m_itemCount;
    bool m_alignLeft;
    QPointer<FileLogic> m_logic;
    PopupMenuHandle* m_handle;
    Clickable m_pointer;  // a click opens or closes the menu
};

class HoverSubMenuItem : public HoverMenuItem {
    Q_OBJECT
public:
    HoverSubMenuItem(const QString& icon, const QString& label, QStringList labels, QStringList values,
                     std::function<void(const QString&)> onSelect, std::function<void()> close,
                     QWidget* parent = nullptr);
    ~HoverSubMenuItem() override;

    // The open submenu (geometry in the root's coordinates), or null.
    QWidget* subMenu() const { return m_subMenu; }
    void showSubMenu();
    void hideSubMenu();
    void delayedHideSubMenu();
    // The pointer entered or left the submenu.
    void setSubMenuHovered(bool hovered);
    void choose(int index);

protected:
    void pointerMoved(bool over) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The keyboard's focus is on an entry of the open submenu (which the
    // pointer leaving does not close then).
    bool keysInSubMenu() const;

    QStringList m_labels;
    QStringList m_values;
    std::function<void(const QString&)> m_onSelect;
    std::function<void()> m_close;
    QPointer<QWidget> m_subMenu;
    bool m_subMenuHovered = false;
    std::unique_ptr<fw::ClockTimer> m_hideTimer;
};
