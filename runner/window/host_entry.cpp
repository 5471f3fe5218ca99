#include "runner/window/host_entry.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFontDatabase>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "engine/engine_host.h"
#include "runner/audio/record_file.h"
#include "runner/logging/crash_report.h"
#include "runner/window/accessibility_bus.h"
#include "runner/window/desktop_identity.h"
#include "runner/window/host_parts.h"
#include "runner/window/single_instance.h"
#include "runner/window/ui_probe.h"
#include "runner/window/vetra_window.h"
#include "runner/window/x11_link.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char c = 1;
    // Only async-signal-safe work here; the GUI thread does the rest.
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM ask the application to end, on the GUI thread: it may
// save a recording first (see VetraWindow::requestShutdown).
void installTerminationHandlers(QObject* context, std::function<void()> onSignal) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    auto notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char buf[16];
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], buf, sizeof buf);
        onSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// Work started on pooled threads once the QApplication exists, to be ready
// when the GUI thread needs it. It needs the application alive (the font
// database aborts the process without one), so it is waited for before the
// application goes: declared after it, this goes first, also when the start
// fails at once.
class PooledWarmUps {
public:
    PooledWarmUps() = default;
    PooledWarmUps(const PooledWarmUps&) = delete;
    PooledWarmUps& operator=(const PooledWarmUps&) = delete;
    ~PooledWarmUps() {
        for (std::future<void>& done : m_done) done.wait();
    }
    void start(std::function<void()> work) {
        auto done = std::make_shared<std::promise<void>>();
        m_done.push_back(done->get_future());
        QThreadPool::globalInstance()->start([work = std::move(work), done] {
            work();
            done->set_value();
        });
    }

private:
    std::vector<std::future<void>> m_done;
};

// While the QApplication connects to the window system: a display that
// refuses us (none there, no authority) is a user's mistake, not a crash.
// Qt says so over a few lines and then aborts, which would leave a crash
// report; instead the reason goes out as one line and the program ends with
// code 1. Qt's other messages meanwhile are held and given to the usual
// output once the connection is made.
class PlatformConnection {
public:
    PlatformConnection() {
        s_previous = qInstallMessageHandler(&PlatformConnection::onMessage);
        s_active = true;
    }
    ~PlatformConnection() { connected(); }
    PlatformConnection(const PlatformConnection&) = delete;
    PlatformConnection& operator=(const PlatformConnection&) = delete;

    void connected() {
        if (!std::exchange(s_active, false)) return;
        qInstallMessageHandler(s_previous);
        for (const Held& m : std::exchange(s_held, {})) qt_message_output(m.type, QMessageLogContext(), m.text);
    }

private:
    struct Held {
        QtMsgType type;
        QString text;
    };

    static void onMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtFatalMsg) {
            s_held.push_back({type, text});
            return;
        }
        // The platform plugin's own words say best what went wrong ("could
        // not connect to display :5"); Qt's fatal text is about plugins.
        QString reason = text.section('\n', 0, 0);
        for (const Held& m : s_held)
            if (m.type == QtWarningMsg || m.type == QtCriticalMsg) reason = m.text;
        std::fprintf(stderr, "sonvale: cannot open the display: %s\n", reason.simplified().toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline bool s_active = false;
    static inline std::vector<Held> s_held;
};

}  // namespace

int runHost(int argc, char** argv) {
    installCrashHandler(defaultCrashFolder());
    ignoreFileSizeSignal();

    // Before any window system contact: a second instance needs none.
    const std::string runtimeFolder = single_instance::runtimeFolder();
    SingleInstanceLock lock(runtimeFolder);
    if (lock.state() == SingleInstanceLock::State::HeldElsewhere) {
        signalRunningInstance(runtimeFolder,
                              single_instance::launcherActivationToken(std::getenv("XDG_ACTIVATION_TOKEN"),
                                                                       std::getenv("DESKTOP_STARTUP_ID")));
        return 0;
    }
    // Without a usable lock file we cannot tell; run rather than refuse.
    if (lock.state() == SingleInstanceLock::State::Failed) std::fprintf(stderr, "sonvale: %s\n", lock.error().c_str());

    preferCopiedX11Frames();
    nameX11InstanceBeforeApplication();
    PlatformConnection connecting;
    QApplication app(argc, argv);
    connecting.connected();
    QApplication::setApplicationName("sonvale");
    nameDesktopFile();
    QApplication::setQuitOnLastWindowClosed(false);
    widenX11SendBuffer();
    PooledWarmUps warmUps;
    // The accessibility bridge that app.exec() sets up connects to the
    // session bus and waits for it before the first window can be mapped;
    // made on a pooled thread while the component loads and starts, the
    // connection is there by then. On that thread too: whether the bridge's
    // questions to the accessibility launcher would block the first widget.
    auto bridgeProbe = std::make_shared<std::promise<bool>>();
    std::future<bool> bridgeWillNotBlock = bridgeProbe->get_future();
    warmUps.start([bridgeProbe] {
        bridgeProbe->set_value(accessibility_bus::bridgeWillNotBlock(QDBusConnection::sessionBus()));
    });
    // Qt reads the font configuration and lists every installed font the
    // first time anything asks for a font (some 10 ms); asked here, on a
    // pooled thread, that runs beside the window's set-up and the
    // component's loading instead of after the component has started.
    warmUps.start([] { QFontDatabase::families(); });

    const QString dataDir = QDir(QCoreApplication::applicationDirPath()).filePath("data");
    engine::EngineProject project;
    project.assetsPath = dataDir.toStdString();
    project.componentPath = QDir(dataDir).filePath("app.so").toStdString();
    // The loader maps and binds the component while the window is built.
    engine::EngineHost::preloadComponent(project.componentPath);
    for (int i = 1; i < argc; ++i) project.entryArguments.emplace_back(argv[i]);

    if (!bridgeWillNotBlock.get()) {
        std::fprintf(stderr, "sonvale: the accessibility bus launcher does not answer; starting without it\n");
        accessibility_bus::makeBridgeWithoutLauncher();
    }
    VetraWindow window(project, makeHostParts(), runtimeFolder);
    installTerminationHandlers(&app, [&window] { window.requestShutdown(); });
    ui_probe::startFromEnvironment(&app);

    auto created = window.create();
    forgetX11InstanceName();
    if (!created) {
        std::fprintf(stderr, "sonvale: %s\n", created.error().c_str());
        window.setQuitOnClose(false);
        window.destroyWindow();
        return 1;
    }
    window.setQuitOnClose(true);
    return app.exec();
}
