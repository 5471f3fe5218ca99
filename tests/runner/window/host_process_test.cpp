// Whole runs of the real sonvale (bin/sonvale beside data/app.so) with a
// component that starts the host log: the exit and its shutdown lines, and a
// second instance that hands over to the first and exits; under Xvfb, the
// window the host makes early stays unmapped until the first frame.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/service_process.h"

namespace {

class HostProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        exe = dir.filePath("sonvale");
        ASSERT_TRUE(QFile::copy(SONVALE_PATH, exe));
        QFile::setPermissions(exe, QFile::permissions(SONVALE_PATH));
        QDir(dir.path()).mkpath("data");
        ASSERT_TRUE(QFile::copy(TEST_COMPONENT_PATH, dir.filePath("data/app.so")));
        QDir(dir.path()).mkpath("runtime");
        QFile::setPermissions(dir.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void start(QProcess& p, const QString& mode, const QString& display = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
        if (!display.isEmpty()) {
            env.insert("DISPLAY", display);
            // No session bus: a bus the X display would start could outlive the test.
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
        }
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        env.insert("XDG_DATA_HOME", dir.filePath("share"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(exe, {dir.filePath("logs"), mode});
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // The messages under the window's tag in today's host log, in order.
    QStringList windowLines() const {
        const QDate d = QDate::currentDate();
        QFile f(dir.filePath(QString("logs/native_%1.log").arg(d.toString("yyyy-MM-dd"))));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        const QByteArray marker = "[VetraWindow] ";
        for (const QByteArray& line : f.readAll().split('\n')) {
            EXPECT_TRUE(line.isEmpty() || line.endsWith('\r'));
            const int at = line.indexOf(marker);
            if (at >= 0) out << QString::fromUtf8(line.mid(at + marker.size())).trimmed();
        }
        return out;
    }

    static bool waitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text) {
        return QTest::qWaitFor(
            [&] {
                p.waitForReadyRead(50);
                seen += p.readAllStandardOutput();
                return seen.contains(text);
            },
            15000);
    }

    QTemporaryDir dir;
    QString exe;
};

// The real program always has its USB port manager; the test component never
// calls the audio channel's "init", so there is no recorder to stop.
const QStringList kShutdownLines = {"Shutdown proc start", "Stopping USB factory....", "USB factory stopped",
                                    "Stopping Vetra controller.....", "Shutdown proc finish"};

}  // namespace

TEST_F(HostProcess, EventByExitEndsWithCodeZeroAndTheShutdownLinesInOrder) {
    QProcess host;
    start(host, "exit");
    ASSERT_TRUE(host.waitForFinished(20000));
    const QByteArray out = host.readAllStandardOutput();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("component: init true")) << out.toStdString();
    EXPECT_TRUE(out.contains("component: usage Memory: ")) << out.toStdString();

    const QStringList lines = windowLines();
    const qsizetype from = lines.indexOf("receive eventByExit");
    ASSERT_GE(from, 0) << lines.join("|").toStdString();
    EXPECT_EQ(lines.mid(from + 1), kShutdownLines);
}

TEST_F(HostProcess, ASecondInstanceExitsAndTheFirstRestores) {
    QProcess first;
    start(first, "stay");
    QByteArray seen;
    ASSERT_TRUE(waitForOutput(first, seen, "component: usage")) << seen.toStdString();

    QProcess second;
    start(second, "stay");
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardOutput().contains("component:"));  // it never started a component

    EXPECT_TRUE(QTest::qWaitFor([&] { return windowLines().contains("restore requested by another instance"); }, 5000))
        << windowLines().join("|").toStdString();

    // A termination signal takes the same orderly way out.
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QStringList lines = windowLines();
    const qsizetype from = lines.indexOf("Shutdown proc start");
    ASSERT_GE(from, 0) << lines.join("|").toStdString();
    EXPECT_EQ(lines.mid(from), kShutdownLines);
}

// On X11 the host makes its window while the component loads; until the
// component's first frame nothing of it may show.
TEST_F(HostProcess, OnX11NoWindowIsViewableBeforeTheFirstFrame) {
    QProcess xvfb;
    QString display;
    ASSERT_TRUE(startXvfb(xvfb, display)) << xvfb.readAllStandardError().toStdString();
    display = ":" + display;
    const auto viewable = [&] {
        return !runOnDisplay(display, "xdotool", {"search", "--onlyvisible", "--name", "CorvaneRecorder"}).isEmpty();
    };

    QProcess host;
    start(host, "hold", display);
    QByteArray seen;
    ASSERT_TRUE(waitForOutput(host, seen, "component: init true")) << seen.toStdString();
    QTest::qWait(300);  // room for a window mapped too early to reach the server
    EXPECT_FALSE(viewable());

    host.write("\n");
    ASSERT_TRUE(waitForOutput(host, seen, "component: usage")) << seen.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(viewable, 5000));
    stop(host);
    stop(xvfb);
}

// An X display that refuses the connection (none there) is the user's
// mistake: one line on standard error, exit code 1, and no crash report.
TEST_F(HostProcess, ARefusedDisplayIsOneLineAndExitCodeOne) {
    int free = 170;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(free)) ||
           QFileInfo::exists(QString("/tmp/.X%1-lock").arg(free)))
        ++free;
    QProcess host;
    start(host, "stay", QString(":%1").arg(free));
    ASSERT_TRUE(host.waitForFinished(20000));
    const QByteArray err = host.readAllStandardError();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(host.exitCode(), 1) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith("sonvale: cannot open the display: ")) << err.toStdString();
    EXPECT_TRUE(err.contains(QString(":%1").arg(free).toUtf8())) << "the display is named: " << err.toStdString();
    EXPECT_FALSE(host.readAllStandardOutput().contains("component:"));
    const QDir crashes(dir.filePath("share/CorvaneRecorder/crash"));
    EXPECT_TRUE(!crashes.exists() || crashes.isEmpty()) << "a crash report was written";
}
