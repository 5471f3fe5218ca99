#include "runner/window/host_entry.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runner/window/vetra_window.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char c = 1;
    // Only async-signal-safe work here; the GUI thread does the rest.
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the program through the same orderly path as a
// normal exit, on the GUI thread.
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

}  // namespace

int runHost(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("sonvale");
    QApplication::setQuitOnLastWindowClosed(false);

    const QString dataDir = QDir(QCoreApplication::applicationDirPath()).filePath("data");
    engine::EngineProject project;
    project.assetsPath = dataDir.toStdString();
    project.componentPath = QDir(dataDir).filePath("app.so").toStdString();
    for (int i = 1; i < argc; ++i) project.entryArguments.emplace_back(argv[i]);

    VetraWindow window(project);
    installTerminationHandlers(&app, [&window] {
        window.shutdown();
        QCoreApplication::quit();
    });

    auto created = window.create();
    if (!created) {
        std::fprintf(stderr, "sonvale: %s\n", created.error().c_str());
        window.shutdown();
        return 1;
    }
    const int code = app.exec();
    window.shutdown();
    return code;
}
