#pragma once
// The frameless top-level window of the host: a 32-px title strip with its
// three buttons, content below it, dragging and resizing through the window
// system, hide-to-tray instead of closing (exit where the desktop has no
// tray), the tray icon with its two-item
// menu, and the restore socket that a second instance pokes. GUI thread only;
// nothing here blocks.
//
// Lifecycle: constructed hidden; create() runs onCreate(); show() at the
// first frame (the subclass decides); destroyWindow() is the only end. It runs
// onDestroy() (which must tolerate repeats), removes the tray and the restore
// socket and, with quit-on-close, ends the event loop with code 0.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/result.h"
#include "runner/window/hit_test.h"

class QMenu;
class QMouseEvent;
class QSystemTrayIcon;
class QAction;
class RestoreListener;
class TitleStrip;

class HostWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 1100;
    static constexpr int kMinimumHeight = 668;
    static constexpr int kTrayTipLength = 127;

    // runtimeFolder: where the restore socket lives (single_instance.h).
    explicit HostWindow(std::string runtimeFolder, QWidget* parent = nullptr);
    ~HostWindow() override;

    engine::Result<bool> create();
    void destroyWindow();
    bool isDestroyed() const { return m_destroyed; }

    // The area below the title strip that holds the content.
    QWidget* contentArea() const { return m_content; }
    TitleStrip* titleStrip() const { return m_strip; }
    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }
    void setOnTrayExit(std::function<void()> callback) { m_onTrayExit = std::move(callback); }

    // Adds (or replaces) the tray icon and its menu: open, exit.
    void initTray(const QString& tip, const QString& openText, const QString& exitText);
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* trayMenu() const { return m_trayMenu.get(); }

    // What a close without a tray asks the application for (it may ask the
    // user first, then ends us).
    void setOnCloseWithoutTray(std::function<void()> callback) { m_onCloseWithoutTray = std::move(callback); }

    // The close glyph and the window system's close: hides to the tray. On
    // a desktop without a tray a hidden window could not be reached again
    // and nothing else could end the program, so there it asks the
    // application to end (setOnCloseWithoutTray); before that is set it
    // only minimises.
    void closeToTrayOrExit();
    // Whether the desktop shows a tray, asked at each close
    // (QSystemTrayIcon's answer unless a test gives its own).
    void setTrayAvailability(std::function<bool()> check);
    // Shows the window as it was (normal or maximised), in front, with the
    // content focused. On Wayland the compositor decides: with
    // xdg-activation and `activationToken` (a launcher's) the window asks
    // for the front, and is mapped anew if it is not active after
    // kActivationWaitMs; without a token or xdg-activation a minimised
    // window could not come back, so it is mapped anew at once, which a
    // compositor shows in front.
    void restoreToFront(const QString& activationToken = {});
    void toggleMaximised();

    // Where a window of `size` goes on a screen whose free area (without
    // panels and docks) is `available`: centred, and never above or left of
    // that area, so the strip stays in reach when the window is larger.
    static QPoint centredOrigin(const QRect& available, const QSize& size);

signals:
    void restoreRequested();

protected:
    virtual engine::Result<bool> onCreate();
    virtual void onDestroy();

    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How long a compositor has to act on a launcher's activation token.
    static constexpr int kActivationWaitMs = 1500;

    void removeTray();
    // Shows the window as it was (maximised or not), raised and focused.
    void showInFront();
    // Hides and shows the window: a new toplevel, which a Wayland
    // compositor maps in front.
    void mapAnew(const char* why);
    // A press or double click on the strip: maximise/restore on a double
    // click, else a move once the pointer travels. True when it was used.
    bool onCaptionPress(QMouseEvent* mouse, QPoint place);
    // The pointer moved with the button held: past the drag distance from
    // the strip's press, the window system's move begins.
    bool onCaptionDrag(QPoint place);
    void updatePointer(HitZone zone);

    std::string m_runtimeFolder;
    TitleStrip* m_strip = nullptr;
    QWidget* m_content = nullptr;
    std::function<void()> m_onTrayExit;
    std::function<void()> m_onCloseWithoutTray;
    std::function<bool()> m_trayAvailable;
    bool m_quitOnClose = false;
    bool m_destroyed = false;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    RestoreListener* m_restore = nullptr;
    std::optional<Qt::CursorShape> m_pointer;  // override cursor shown over a border
    // The strip's last press that started a move, to tell a double click.
    struct CaptionPress {
        quint64 timestamp = 0;
        QPoint place;
    };
    std::optional<CaptionPress> m_lastCaptionPress;
    quint64 m_toggledAt = 0;                 // the timestamp of the press that maximised or restored
    std::optional<QPoint> m_movePressPlace;  // the strip's press whose move waits for a drag
};
