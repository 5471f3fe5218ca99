#include "runner/window/vetra_window.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <utility>

#include "runner/logging/logger.h"
#include "runner/window/application_channel.h"
#include "runner/window/background_channel.h"
#include "runner/window/keep_awake.h"
#include "runner/window/single_instance.h"
#include "runner/window/title_strip.h"
#include "runner/window/x11_link.h"

namespace {
constexpr const char* kWindowTag = "VetraWindow";
}

VetraWindow::VetraWindow(engine::EngineProject project, HostParts parts, std::string runtimeFolder, QWidget* parent)
    : HostWindow(runtimeFolder.empty() ? single_instance::runtimeFolder() : std::move(runtimeFolder), parent),
      m_project(std::move(project)),
      m_parts(std::move(parts)),
      m_windowQueue(std::make_unique<engine::TaskQueue>()) {
    setObjectName("VetraWindow");
}

VetraWindow::~VetraWindow() {
    destroyWindow();
    // Queued tasks are dropped first; they may hold the channels.
    m_windowQueue.reset();
    m_backgroundChannel.reset();
    m_usb = {};
    m_audio = {};
    m_applicationChannel.reset();
    // The engine object goes last: the channels above still pointed at its messenger.
    m_engine.reset();
}

void VetraWindow::postToWindowThread(std::function<void()> task) { m_windowQueue->post(std::move(task)); }

engine::Result<bool> VetraWindow::onCreate() {
    Logger::i(kWindowTag, "OnCreate");
    auto base = HostWindow::onCreate();
    if (!base) return base;

    m_engine = std::make_unique<engine::EngineHost>(m_project, contentArea());
    QPointer<VetraWindow> self(this);
    m_engine->setNextFrameCallback([self] {
        if (!self || self->isDestroyed()) return;
        Logger::i(kWindowTag, "Vetra first frame ready, calling Show");
        self->settleLayouts();
        self->show();
        // What the show itself changed (a window system that asks for the
        // first paint only later) settles before that paint too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        self->m_firstFrameShown = true;
        self->watchExposure();
        // Once the shown window has been drawn.
        QTimer::singleShot(0, self, [self] {
            if (!self || self->isDestroyed()) return;
            if (auto tray = std::exchange(self->m_pendingTray, nullptr)) tray();
            for (HostPart* part : {&self->m_audio, &self->m_usb})
                if (part->afterFirstFrame) part->afterFirstFrame();
        });
    });

    if (m_parts.setWindowHandle) m_parts.setWindowHandle(this);
    // Channels exist before the component runs, so its first calls find them.
    createChannels();
    setOnTrayExit([self] {
        if (self && self->m_applicationChannel) self->m_applicationChannel->sendMenuOnExit();
    });
    setOnCloseWithoutTray([self] {
        if (self && self->m_applicationChannel) self->m_applicationChannel->sendWindowOnClose();
    });

    // The X window (its properties, and the round trips Qt makes for them)
    // is made while the component's load still runs on its thread, the wait
    // below, instead of by the first frame's show; it stays unmapped until
    // that show. A Wayland surface is left for the show to make.
    if (onX11Platform()) {
        QWidget::create();
        // Qt gives the window the arrow pointer as it maps it, reading the
        // pointer theme (X resources, files, an extension's round trip) the
        // first time; asked for here, the arrow is cached by then. Unset at
        // once: the window keeps no pointer of its own, as before.
        windowHandle()->setCursor(Qt::ArrowCursor);
        windowHandle()->unsetCursor();
    }
    auto started = m_entry ? m_engine->run(m_entry) : m_engine->loadAndRun();
    if (!started) {
        Logger::e(kWindowTag, "VetraViewController engine or view is null: " + started.error());
        return started;
    }
    contentArea()->setFocus();
    return engine::Result<bool>::ok(true);
}

void VetraWindow::settleLayouts() {
    // Each layout of what the component built while the window was hidden
    // would settle as its widget is shown, after its parent's, and send the
    // parent another layout pass that ran after the first paint and moved
    // what it drew: the whole window was painted and sent a second time.
    // Polished and laid out innermost first, no layout is left to settle
    // when the window shows, so the first frame is the final one.
    ensurePolished();
    const QList<QWidget*> widgets = findChildren<QWidget*>();
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
        if (QLayout* layout = (*it)->layout()) layout->activate();
    if (layout()) layout()->activate();
}

void VetraWindow::watchExposure() {
    if (QWindow* native = windowHandle()) native->installEventFilter(this);
}

bool VetraWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Expose) return HostWindow::eventFilter(watched, event);
    QWindow* native = windowHandle();
    if (watched == native && native->isExposed() != m_windowSeen) {
        m_windowSeen = native->isExposed();
        for (HostPart* part : {&m_audio, &m_usb})
            if (part->windowSeen) part->windowSeen(m_windowSeen);
    }
    return HostWindow::eventFilter(watched, event);
}

void VetraWindow::createChannels() {
    engine::BinaryMessenger& messenger = m_engine->hostMessenger();
    QPointer<VetraWindow> self(this);
    ApplicationChannel::Actions actions;
    actions.initTray = [self](const TrayTexts& texts) {
        if (!self) return;
        auto build = [self, texts] {
            if (self && !self->isDestroyed()) self->initTray(texts.tip, texts.open, texts.exit);
        };
        if (self->m_firstFrameShown)
            build();
        else
            self->m_pendingTray = std::move(build);
    };
    actions.setInterfaceLanguage = [self](const QString& code) {
        if (self && self->titleStrip()) self->titleStrip()->setInterfaceLanguage(code);
    };
    // Later, so that the "eventByExit" answer leaves before the engine goes.
    actions.exit = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->destroyWindow();
        });
    };
    m_applicationChannel = std::make_unique<ApplicationChannel>(messenger, std::move(actions));
    if (m_parts.audio) m_audio = m_parts.audio(messenger, *m_windowQueue);
    if (m_parts.usb) m_usb = m_parts.usb(messenger, *m_windowQueue);
    m_backgroundChannel = std::make_unique<BackgroundActivityChannel>(
        messenger, m_parts.keepAwake ? m_parts.keepAwake() : DbusKeepAwake::forDesktop());
}

void VetraWindow::requestShutdown(int graceMs) {
    if (isDestroyed()) return;
    if (m_shutdownRequested || !m_applicationChannel) {
        Logger::i(kWindowTag, "shutdown: the window is destroyed now");
        destroyWindow();
        return;
    }
    m_shutdownRequested = true;
    Logger::i(kWindowTag, "shutdown requested: eventByShutdown sent");
    QPointer<VetraWindow> self(this);
    m_applicationChannel->sendEventByShutdown([self] {
        if (!self || self->isDestroyed()) return;
        Logger::i(kWindowTag, "shutdown: no application handler, the window is destroyed now");
        self->destroyWindow();
    });
    QTimer::singleShot(graceMs, this, [self] {
        if (!self || self->isDestroyed()) return;
        Logger::e(kWindowTag, "shutdown: the application did not end in time");
        self->destroyWindow();
    });
}

void VetraWindow::onDestroy() {
    if (!m_shutdownStarted) {
        m_shutdownStarted = true;
        Logger::i(kWindowTag, "Shutdown proc start");
        runShutdown();
    }
    HostWindow::onDestroy();
}

void VetraWindow::runShutdown() {
    auto stopPart = [](HostPart& part, const char* start, const char* done) {
        if (!part.hasWork || !part.hasWork()) return;
        Logger::i(kWindowTag, start);
        if (part.stopWork) part.stopWork();
        Logger::i(kWindowTag, done);
    };
    stopPart(m_usb, "Stopping USB factory....", "USB factory stopped");
    stopPart(m_audio, "Stopping audio factory.....", "Audio factory stopped");
    Logger::i(kWindowTag, "Stopping Vetra controller.....");
    // Nothing reaches the component any more; queued tasks would only meet a closed engine.
    m_windowQueue->close();
    if (m_engine) m_engine->shutdown();
    HostWindow::onDestroy();
    Logger::i(kWindowTag, "Shutdown proc finish");
    Logger::instance().flush();
}

#include "moc_vetra_window.cpp"
