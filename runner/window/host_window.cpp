#include "runner/window/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "runner/logging/logger.h"
#include "runner/window/single_instance.h"
#include "runner/window/title_strip.h"
#include "runner/window/wayland_link.h"

namespace {

constexpr const char* kHostWindowTag = "VetraWindow";

Qt::Edges edgesOf(HitZone zone) {
    switch (zone) {
        case HitZone::TopLeft:
            return Qt::TopEdge | Qt::LeftEdge;
        case HitZone::TopRight:
            return Qt::TopEdge | Qt::RightEdge;
        case HitZone::BottomLeft:
            return Qt::BottomEdge | Qt::LeftEdge;
        case HitZone::BottomRight:
            return Qt::BottomEdge | Qt::RightEdge;
        case HitZone::Left:
            return Qt::LeftEdge;
        case HitZone::Right:
            return Qt::RightEdge;
        case HitZone::Top:
            return Qt::TopEdge;
        case HitZone::Bottom:
            return Qt::BottomEdge;
        default:
            return {};
    }
}

Qt::CursorShape pointerOf(HitZone zone) {
    switch (zone) {
        case HitZone::TopLeft:
        case HitZone::BottomRight:
            return Qt::SizeFDiagCursor;
        case HitZone::TopRight:
        case HitZone::BottomLeft:
            return Qt::SizeBDiagCursor;
        case HitZone::Left:
        case HitZone::Right:
            return Qt::SizeHorCursor;
        default:
            return Qt::SizeVerCursor;
    }
}

}  // namespace

HostWindow::HostWindow(std::string runtimeFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_runtimeFolder(std::move(runtimeFolder)) {
    setWindowTitle("CorvaneRecorder");
    setWindowIcon(applicationIcon());
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);
    // A window manager that places windows itself may still move it; on
    // Wayland the compositor always does.
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(centredOrigin(screen->availableGeometry(), size()));
    setMouseTracking(true);

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_strip = new TitleStrip(this);
    m_content = new QWidget(this);
    m_content->setObjectName("engineRoot");
    // It holds the keys when nothing of the component has them; a click
    // gives it the focus, Tab passes it by (it is no control).
    m_content->setFocusPolicy(Qt::ClickFocus);
    auto contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    layout->addWidget(m_strip);
    layout->addWidget(m_content, 1);

    connect(m_strip->minimiseButton(), &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_strip->maximiseButton(), &QAbstractButton::clicked, this, &HostWindow::toggleMaximised);
    connect(m_strip->hideButton(), &QAbstractButton::clicked, this, &HostWindow::closeToTrayOrExit);

    // Borders and the strip lie over child widgets, so presses are seen
    // application-wide and kept to this window's widgets.
    qApp->installEventFilter(this);
}

HostWindow::~HostWindow() {
    qApp->removeEventFilter(this);
    if (m_pointer) QGuiApplication::restoreOverrideCursor();
    removeTray();
}

engine::Result<bool> HostWindow::create() { return onCreate(); }

engine::Result<bool> HostWindow::onCreate() {
    m_restore = new RestoreListener(this);
    connect(m_restore, &RestoreListener::restoreRequested, this, [this](const QString& token) {
        Logger::i(kHostWindowTag, "restore requested by another instance");
        restoreToFront(token);
        emit restoreRequested();
    });
    // Without the socket a second instance cannot reach us; the window still works.
    if (!m_restore->listen(m_runtimeFolder))
        Logger::e(kHostWindowTag, "restore socket unavailable: " + m_restore->errorString().toStdString());
    return engine::Result<bool>::ok(true);
}

void HostWindow::onDestroy() { removeTray(); }

void HostWindow::destroyWindow() {
    onDestroy();
    if (m_destroyed) return;
    m_destroyed = true;
    hide();
    if (m_restore) m_restore->close();
    removeTray();
    if (m_quitOnClose) QCoreApplication::exit(0);
}

void HostWindow::initTray(const QString& tip, const QString& openText, const QString& exitText) {
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(applicationIcon(), this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // The left click shows the window, as the menu's "open" does and
            // as these desktops' tray items do; the context click opens the
            // menu by itself, at the icon. (Our own popup could only go to
            // the pointer's last place over the window, and on Wayland as a
            // window of its own.)
            if (reason == QSystemTrayIcon::Trigger) restoreToFront();
        });
    }
    m_tray->setToolTip(tip.left(kTrayTipLength));
    auto menu = std::make_unique<QMenu>();
    QAction* open = menu->addAction(openText);
    open->setObjectName("trayOpen");
    QAction* exit = menu->addAction(exitText);
    exit->setObjectName("trayExit");
    connect(open, &QAction::triggered, this, [this] { restoreToFront(); });
    connect(exit, &QAction::triggered, this, [this] {
        if (m_onTrayExit) m_onTrayExit();
    });
    m_tray->setContextMenu(menu.get());
    m_trayMenu = std::move(menu);
    m_tray->show();
}

void HostWindow::removeTray() {
    if (m_tray) {
        m_tray->hide();
        m_tray->setContextMenu(nullptr);
        delete m_tray;
        m_tray = nullptr;
    }
    m_trayMenu.reset();
}

void HostWindow::setTrayAvailability(std::function<bool()> check) { m_trayAvailable = std::move(check); }

void HostWindow::closeToTrayOrExit() {
    const bool tray = m_trayAvailable ? m_trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (tray) {
        hide();
    } else if (m_onCloseWithoutTray) {
        Logger::i(kHostWindowTag, "close without a tray: exit requested");
        m_onCloseWithoutTray();
    } else {
        showMinimized();
    }
}

void HostWindow::restoreToFront(const QString& activationToken) {
    if (m_destroyed) return;
    if (onWaylandPlatform()) {
        const bool activation = waylandCompositorOffers(QStringLiteral("xdg_activation_v1"));
        if (activation && !activationToken.isEmpty()) {
            // Qt's Wayland plugin hands the compositor this token at the next
            // activation. A compositor that refuses it (a stale or foreign
            // token) leaves the window where it was: then it is mapped anew.
            qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
            showInFront();
            QPointer<HostWindow> self(this);
            QTimer::singleShot(kActivationWaitMs, this, [self] {
                if (self && !self->m_destroyed && !self->isActiveWindow()) self->mapAnew("the token was refused");
            });
            return;
        }
        // Without a token no compositor lets a client raise or unminimise
        // itself (and Qt asks for none while no window has focus), but a
        // new toplevel is mapped in front.
        mapAnew(activation ? "no activation token" : "no xdg-activation");
        return;
    }
    // An iconic X window is withdrawn and mapped anew rather than mapped
    // back: KWin 5.27 sends no more pointer input to an XWayland window
    // that a map request brought back from the iconic state soon after it
    // went there (a plain map, with or without raise and activation), while
    // one managed afresh takes input at once, where it was. A window
    // manager without an iconic state (weston's) left the window mapped:
    // a new map there would place it anew.
    if (isMinimized() && windowHandle() && !windowHandle()->isExposed()) {
        mapAnew("the window was iconic");
        return;
    }
    showInFront();
}

void HostWindow::mapAnew(const char* why) {
    if (isVisible()) {
        Logger::i(kHostWindowTag, std::string("restore: ") + why + ", the window is mapped anew");
        hide();  // the window state stays, so a maximised window comes back maximised
    }
    showInFront();
}

void HostWindow::showInFront() {
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
    m_content->setFocus(Qt::ActiveWindowFocusReason);
    // The glyph the pointer left when the window went away keeps no hover.
    m_strip->clearHover();
}

QPoint HostWindow::centredOrigin(const QRect& available, const QSize& size) {
    const QPoint centred(available.x() + (available.width() - size.width()) / 2,
                         available.y() + (available.height() - size.height()) / 2);
    return {std::max(available.x(), centred.x()), std::max(available.y(), centred.y())};
}

void HostWindow::toggleMaximised() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    m_strip->setMaximised(isMaximized());
}

void HostWindow::closeEvent(QCloseEvent* event) {
    // Closing never ends the program by itself; only the application's exit does.
    event->ignore();
    closeToTrayOrExit();
}

void HostWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    m_strip->setMaximised(isMaximized());
    // A window system may tell nobody that the pointer left a glyph with
    // the window (KWin on Wayland): it must not come back drawn hovered.
    if (isMinimized()) m_strip->clearHover();
}

void HostWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_strip->clearHover();
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == this && type == QEvent::Leave) {
        // Leaving over a border: the resize pointer must not follow elsewhere.
        updatePointer(HitZone::Client);
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        m_movePressPlace.reset();
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove)
        return false;
    auto widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this || !windowHandle()) return false;
    auto mouse = static_cast<QMouseEvent*>(event);
    // From the event's own place: the global one is wrong wherever the
    // window system moved the window without telling Qt (XWayland after a
    // drag) and means nothing on Wayland.
    const QPoint place = widget->mapTo(this, mouse->position().toPoint());
    const HitZone zone = hitTest(place, size());
    const bool resizable = isResizeZone(zone) && !isMaximized();
    if (type == QEvent::MouseMove) {
        if (mouse->buttons() == Qt::NoButton) updatePointer(resizable ? zone : HitZone::Client);
        return (mouse->buttons() & Qt::LeftButton) && onCaptionDrag(place);
    }
    if (mouse->button() != Qt::LeftButton) return false;
    if (resizable) return type == QEvent::MouseButtonPress && windowHandle()->startSystemResize(edgesOf(zone));
    if (zone == HitZone::Caption) return onCaptionPress(mouse, place);
    return false;
}

bool HostWindow::onCaptionPress(QMouseEvent* mouse, QPoint place) {
    // A move begun by the press would take the release and the second press
    // away (mutter's XWayland), so the move waits for the pointer to travel
    // (onCaptionDrag). Where a window system still swallows the release or
    // Qt's own double-click detection, the double click is told from the
    // presses' times and places here. Qt may also send its double click
    // right after the second press: that one was used.
    const quint64 at = mouse->timestamp();
    if (mouse->type() == QEvent::MouseButtonDblClick && at == m_toggledAt) return true;
    const auto previous = std::exchange(m_lastCaptionPress, std::nullopt);
    const bool secondClick =
        previous && at >= previous->timestamp &&
        at - previous->timestamp <= quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval()) &&
        (place - previous->place).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance();
    if (secondClick || mouse->type() == QEvent::MouseButtonDblClick) {
        m_toggledAt = at;
        m_movePressPlace.reset();
        toggleMaximised();
        return true;
    }
    m_lastCaptionPress = CaptionPress{at, place};
    m_movePressPlace = place;
    return true;
}

bool HostWindow::onCaptionDrag(QPoint place) {
    if (!m_movePressPlace) return false;
    if ((place - *m_movePressPlace).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) return true;
    m_movePressPlace.reset();
    // A drag is no click: the next press starts a new double click.
    m_lastCaptionPress.reset();
    windowHandle()->startSystemMove();
    return true;
}

void HostWindow::updatePointer(HitZone zone) {
    if (!isResizeZone(zone)) {
        if (m_pointer) QGuiApplication::restoreOverrideCursor();
        m_pointer.reset();
        return;
    }
    const Qt::CursorShape shape = pointerOf(zone);
    if (!m_pointer)
        QGuiApplication::setOverrideCursor(shape);
    else if (*m_pointer != shape)
        QGuiApplication::changeOverrideCursor(shape);
    m_pointer = shape;
}

#include "moc_host_window.cpp"
