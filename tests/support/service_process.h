#pragma once
// Helper programs of the whole-program tests (Xvfb, a D-Bus daemon): start
// one that reports a single line (a display number, a bus address) on
// standard output when it is ready, and stop it again.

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

// Terminates, then kills after 5 s.
inline void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}
