#pragma once
// Helper programs of the whole-program tests (Xvfb, a D-Bus daemon, X
// clients): start one that reports a single line (a display number, a bus
// address) on standard output when it is ready, stop it again, and run an
// X client on a display. Whatever is started ends with the test process,
// however that ends (tests/support/process_lifetime.cpp).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

// Starts `program` and waits up to `waitMs` for its first line, in `line`.
inline bool startService(QProcess& p, const QString& program, const QStringList& args, QString& line,
                         int waitMs = 20000) {
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000)) return false;
    QByteArray out;
    const bool ready = QTest::qWaitFor(
        [&] {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            return out.contains('\n');
        },
        waitMs);
    line = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    return ready && !line.isEmpty();
}

// Starts a private Xvfb on a free display and answers its number (no
// colon) in `display`; `extra` goes before the screen's size.
// With -noreset: a resetting Xvfb (the default, each time its last client
// leaves) makes its socket file anew when another program has removed it,
// and KWin's Xwayland removes the socket file of every display without a
// lock file while it looks for a free one; an Xvfb that picks its own
// display keeps none. After such a reset Xvfb 21.1 still polls the old
// socket's descriptor number, so the first client given that number is
// never read and waits for good for the server's setup reply. Without
// resets the file is never made again, and clients reach the server
// through its abstract socket all the same.
inline bool startXvfb(QProcess& xvfb, QString& display, const QString& screen = "1400x900x24",
                      const QStringList& extra = {}) {
    return startService(
        xvfb, "Xvfb",
        QStringList{"-displayfd", "1", "-nolisten", "tcp", "-noreset"} + extra + QStringList{"-screen", "0", screen},
        display);
}

// Runs an X client on `display` and answers its standard output.
inline QString runOnDisplay(const QString& display, const QString& program, const QStringList& args) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Whether a new X client on `display` gets the server's answer within 10 s.
inline bool xClientAnswers(const QString& display) {
    QProcess client;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    client.setProcessEnvironment(env);
    client.start("xdpyinfo", {"-queryExtensions"});
    const bool ended = client.waitForFinished(10000);
    if (!ended) {
        client.kill();
        client.waitForFinished(2000);
    }
    return ended && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

// Waits up to `waitMs` for a started `p` to end. QProcess::waitForFinished
// answers false for a process whose end the test's event loop has already
// seen (a D-Bus call or a wait for the screen spins that loop).
inline bool waitForExit(QProcess& p, int waitMs) {
    return p.state() == QProcess::NotRunning || p.waitForFinished(waitMs);
}

// Terminates, then kills after 5 s.
inline void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}
