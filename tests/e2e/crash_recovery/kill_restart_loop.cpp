// Not a suite (CTest never runs it): the loop behind
// tests/e2e/crash_recovery/kill-restart-loop. It signs in once, then
// over and over starts a live session from a home card, kills the real
// program with SIGKILL at a random moment after the click (during the
// session's start or well into it), starts it again on the same home and
// measures how long the start takes to reach home. A start slower than
// SV_LOOP_LIMIT_MS (10 s) has every thread of the program dumped through
// gdb into SV_LOOP_REPORT, and is then waited for (to tell a hang from a
// slow start) before the loop goes on.
//   SV_LOOP_COUNT      kills and restarts (100)
//   SV_LOOP_LIMIT_MS   a start slower than this is dumped (10000)
//   SV_LOOP_KILL_MS    the latest kill after the click (8000)
//   SV_LOOP_REPORT     folder for the dumps and the list of starts (the current one)

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "tests/e2e/main_road/road_session.h"

namespace {

int setting(const char* name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

void append(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::Append)) f.write(text);
}

}  // namespace

TEST(KillRestartLoop, EveryStartAfterAKillReachesHome) {
    const int count = setting("SV_LOOP_COUNT", 100);
    const int limitMs = setting("SV_LOOP_LIMIT_MS", 10000);
    const int latestKillMs = setting("SV_LOOP_KILL_MS", 8000);
    const QString report = qEnvironmentVariable("SV_LOOP_REPORT", QDir::currentPath());
    QDir().mkpath(report);
    const QString starts = QDir(report).filePath("starts.txt");

    RoadSession road("kill_restart_loop");
    std::string why;
    ASSERT_TRUE(road.startServices(why)) << why;
    road.startSonvale();
    ASSERT_TRUE(road.signInByPassword()) << road.diagnostics();

    int slow = 0, hung = 0;
    qint64 slowest = 0;
    for (int i = 1; i <= count; ++i) {
        ASSERT_TRUE(road.screen().waitFor("homePage", 60000)) << road.diagnostics();
        const bool translation = i % 2 == 0;
        const QString card = translation ? "translationCard" : "transcribeCard";
        ASSERT_TRUE(road.clickCardStart(card)) << road.diagnostics();
        const int killMs = int(QRandomGenerator::global()->bounded(latestKillMs + 1));
        QTest::qWait(killMs);
        ::kill(pid_t(road.sonvale().processId()), SIGKILL);
        ASSERT_TRUE(road.sonvale().waitForFinished(10000));

        const qsizetype before = road.startsLogged();
        QElapsedTimer clock;
        clock.start();
        road.startSonvale();
        bool home = road.screen().waitFor("homePage", limitMs).has_value();
        const qint64 homeMs = clock.elapsed();
        QString line = QString("%1 %2 killed %3 ms after the click: ").arg(i).arg(card).arg(killMs);
        if (home) {
            line += QString("home in %1 ms").arg(homeMs);
        } else {
            ++slow;
            const QString dump = QDir(report).filePath(QString("start-%1.txt").arg(i));
            append(dump, QByteArray::fromStdString(road.startDiagnostics()));
            home = road.screen().waitFor("homePage", 120000).has_value();
            const QString route = road.startsLogged() > before ? "logged its start" : "logged no start";
            line +=
                home ? QString("SLOW, home in %1 ms (%2; threads in %3)").arg(clock.elapsed()).arg(route, dump)
                     : QString("HUNG, no home after %1 ms (%2; threads in %3)").arg(clock.elapsed()).arg(route, dump);
            if (!home) {
                ++hung;
                append(dump, "\n\nafter the wait:\n" + QByteArray::fromStdString(road.startDiagnostics()));
                road.stopAll();
                std::printf("%s\n", qPrintable(line));
                append(starts, line.toUtf8() + "\n");
                FAIL() << line.toStdString();
            }
        }
        slowest = std::max(slowest, clock.elapsed());
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        append(starts, line.toUtf8() + "\n");
    }
    std::printf("%d starts, %d slower than %d ms, %d hung, slowest %lld ms\n", count, slow, limitMs, hung,
                static_cast<long long>(slowest));
    EXPECT_EQ(slow, 0);
}
