#pragma once
// The menus of the project actions: the panel and the entry the library's
// menus and the review pages' menu are built of, and the review pages'
// download menu. Each menu is an entry of the window's overlay layer over a
// tap catcher (a tap outside closes it), never a pop-up window, and exists
// only while open.
// - MenuPanel: the white panel of every menu.
// - HoverMenuItem: one 36-high entry with an optional icon and a hover tint;
//   TextMenuItem: one without an icon.
// - FileDownloadOverlayMenu: the review pages' 24 × 24 download icon with its
//   own menu, right-aligned under the icon.
// UI thread only; never blocks; every panel ends with its owner.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/components/clickable.h"

class QMouseEvent;

namespace file_menu {
inline constexpr int kEntryHeight = 36;
inline constexpr int kPanelWidth = 220;
inline constexpr int kEntryMargin = 6;
}  // namespace file_menu

// The white menu panel: corner radius 6 and a soft shadow; taps on it stop here.
class MenuPanel : public QWidget {
    Q_OBJECT
public:
    explicit MenuPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class HoverMenuItem : public QWidget {
    Q_OBJECT
public:
    // An empty `icon` shows none.
    HoverMenuItem(const QString& label, const QString& icon, std::function<void()> onTap, QWidget* parent = nullptr);
    bool isHovered() const { return m_pointer.isOver(); }
    QString label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Up and Down move to the panel's previous and next entry.
    void keyPressEvent(QKeyEvent* event) override;
    // After the pointer came onto the entry or left it.
    virtual void pointerMoved(bool over) { (void)over; }

    QString m_label;
    QString m_icon;

private:
    Clickable m_pointer;  // a click runs the tap
};

// Without Q_OBJECT: it is found and cast as a HoverMenuItem.
class TextMenuItem : public HoverMenuItem {
public:
    TextMenuItem(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
};

class FileDownloadOverlayMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIcon = "assets/icons/detail_transcribe/download.svg";
    static constexpr const char* kHoverIcon = "assets/icons/detail_transcribe/download_hover.svg";

    // The entries are fixed here: without a transcript only "音频".
    FileDownloadOverlayMenu(std::function<void(const QString& kind)> onSelect, bool noTranscript,
                            QWidget* parent = nullptr);
    ~FileDownloadOverlayMenu() override;

    const QStringList& items() const { return m_items; }
    const QStringList& values() const { return m_values; }
    bool isOpen() const { return m_menu != nullptr; }
    QWidget* panel() const { return m_panel; }
    void showOverlay();
    void hideOverlay();
    QString image() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const QString&)> m_onSelect;
    QStringList m_items;
    QStringList m_values;
    QWidget* m_icon;
    std::unique_ptr<Clickable> m_iconPointer;  // the tooltip around the icon takes its taps
    QPointer<QWidget> m_menu;
    QPointer<QWidget> m_panel;
};
