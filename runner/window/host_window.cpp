#include "runner/window/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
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
            // Both buttons open the menu; the context click does so by itself.
            if (reason == QSystemTrayIcon::Trigger && m_trayMenu) m_trayMenu->popup(QCursor::pos());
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
    } else if (m_onTrayExit) {
        Logger::i(kHostWindowTag, "close without a tray: exit requested");
        m_onTrayExit();
    } else {
        showMinimized();
    }
}

void HostWindow::restoreToFront(const QString& activationToken) {
    if (m_destroyed) return;
    const bool maximised = isMaximized();
    if (onWaylandPlatform()) {
        if (!waylandCompositorOffers(QStringLiteral("xdg_activation_v1"))) {
            if (isVisible()) {
                Logger::i(kHostWindowTag, "restore: no xdg-activation, the window is mapped anew");
                hide();
            }
        } else if (!activationToken.isEmpty()) {
            // Qt's Wayland plugin hands the compositor this token at the next activation.
            qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
        }
    }
    if (maximised)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
    m_content->setFocus(Qt::ActiveWindowFocusReason);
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
    if (event->type() == QEvent::WindowStateChange) m_strip->setMaximised(isMaximized());
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == this && type == QEvent::Leave) {
        // Leaving over a border: the resize pointer must not follow elsewhere.
        updatePointer(HitZone::Client);
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove) return false;
    auto widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this || !windowHandle()) return false;
    auto mouse = static_cast<QMouseEvent*>(event);
    // From the event's own place: the global one is wrong wherever the
    // window system moved the window without telling Qt (XWayland after a
    // drag) and means nothing on Wayland.
    const HitZone zone = hitTest(widget->mapTo(this, mouse->position().toPoint()), size());
    const bool resizable = isResizeZone(zone) && !isMaximized();
    if (type == QEvent::MouseMove) {
        if (mouse->buttons() == Qt::NoButton) updatePointer(resizable ? zone : HitZone::Client);
        return false;
    }
    if (mouse->button() != Qt::LeftButton) return false;
    if (resizable) return windowHandle()->startSystemResize(edgesOf(zone));
    if (zone == HitZone::Caption) return windowHandle()->startSystemMove();
    return false;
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
