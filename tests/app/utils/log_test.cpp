#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>
#include <thread>

#include "app/framework/fake_clock.h"
#include "app/framework/message_port.h"
#include "app/utils/log_output.h"
#include "app/utils/log_util.h"
#include "app/utils/monitor_service.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct LineCase {
    LogLevel level;
    QString text;
    QDateTime at;
    QString expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.expected.toStdString(); }

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, Format) {
    EXPECT_EQ(CustomLogPrinter::format(GetParam().level, GetParam().text, GetParam().at), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    ::testing::Values(LineCase{LogLevel::warning, "monitorService: m", QDateTime({2025, 3, 14}, {9, 5, 7, 42}),
                               "2025-03-14 09:05:07.042 [WARNING] monitorService: m"},
                      LineCase{LogLevel::info, "a: b", QDateTime({2025, 12, 1}, {23, 59, 59, 999}),
                               "2025-12-01 23:59:59.999 [INFO] a: b"},
                      LineCase{LogLevel::error, "t: two\nlines", QDateTime({2024, 1, 2}, {0, 0, 0, 0}),
                               "2024-01-02 00:00:00.000 [ERROR] t: two\nlines"}));

class FileLogTest : public ::testing::Test {
protected:
    QString folder() const { return m_tmp.filePath("logs"); }
    QString fileOf(QDate d) const { return QDir(folder()).filePath(FileLogOutputBuffered::fileNameFor("desktop", d)); }

    QTemporaryDir m_tmp;
    fw::FakeClock m_clock{QDateTime({2025, 3, 14}, {12, 0, 0})};
};

TEST_F(FileLogTest, LinesReachTheDailyFileOnTheOneSecondFlushInOrderWithCrLf) {
    QDir().mkpath(folder());
    QFile old(fileOf({2025, 3, 14}));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier run\r\n");
    old.close();

    FileLogOutputBuffered out(folder(), "desktop", 100, m_clock);
    out.append("one");
    out.append("two");
    m_clock.advance(999);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "earlier run\r\n") << "nothing is written before the flush";
    m_clock.advance(1);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "earlier run\r\none\r\ntwo\r\n");
    EXPECT_EQ(out.bufferedLines(), 0u);
}

TEST_F(FileLogTest, LinesFlushedAfterMidnightGoToTheNewDaysFile) {
    m_clock.set(QDateTime({2025, 3, 14}, {23, 59, 59, 500}));
    FileLogOutputBuffered out(folder(), "desktop", 100, m_clock);
    out.append("before midnight");
    m_clock.advance(1000);
    out.append("after midnight");
    m_clock.advance(1000);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "");
    EXPECT_EQ(readAll(fileOf({2025, 3, 15})), "before midnight\r\nafter midnight\r\n");
    EXPECT_EQ(out.currentFilePath(), fileOf({2025, 3, 15}));
}

TEST_F(FileLogTest, AFailedFlushWritesNothingTwiceAndReopensTheFile) {
    // A file that accepts the open but fails every write, as a full disk does.
    QDir().mkpath(folder());
    ASSERT_TRUE(QFile::link("/dev/full", fileOf({2025, 3, 14})));
    FileLogOutputBuffered out(folder(), "desktop", 3, m_clock);
    for (const char* line : {"a", "b", "c", "d", "e"}) out.append(line);
    EXPECT_EQ(out.bufferedLines(), 3u) << "the buffer is capped";
    EXPECT_EQ(out.droppedLines(), 2u);
    m_clock.advance(1000);
    EXPECT_EQ(out.bufferedLines(), 3u) << "unwritten lines wait for the next flush";

    ASSERT_TRUE(QFile::remove(fileOf({2025, 3, 14})));
    out.append("f");
    m_clock.advance(1000);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "d\r\ne\r\nf\r\n");
    m_clock.advance(1000);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "d\r\ne\r\nf\r\n");
}

TEST_F(FileLogTest, APartlyFailedFlushWritesEachLineOnce) {
    // The file may grow by one line only, so the flush fails after the first.
    FileLogOutputBuffered out(folder(), "desktop", 100, m_clock);
    for (const char* line : {"a", "b", "c"}) out.append(line);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 3;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    m_clock.advance(1000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "a\r\n");
    EXPECT_EQ(out.bufferedLines(), 2u);
    m_clock.advance(1000);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "a\r\nb\r\nc\r\n");
}

TEST_F(FileLogTest, DisposeWritesTheRestAndStopsFlushing) {
    FileLogOutputBuffered out(folder(), "desktop", 100, m_clock);
    out.append("last");
    out.dispose();
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "last\r\n");
    out.append("after dispose");
    m_clock.advance(5000);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "last\r\n");
    EXPECT_EQ(m_clock.activeTimers(), 0);
}

class LogUtilTest : public ::testing::Test {
protected:
    void SetUp() override { LogUtil::resetForTesting(); }
    void TearDown() override { LogUtil::resetForTesting(); }
    QByteArray logged() {
        LogUtil::flush();
        return readAll(LogUtil::currentFilePath());
    }

    QTemporaryDir m_tmp;
    fw::FakeClock m_clock{QDateTime({2025, 3, 14}, {9, 5, 7, 42})};
    fw::FakeClock::Installed m_installed{m_clock};
};

TEST_F(LogUtilTest, DropsCallsBeforeInitAndWritesTaggedLinesAfter) {
    LogUtil::info("early", "dropped");
    LogUtil::init(m_tmp.path(), true);
    LogUtil::info("main", "hello");
    LogUtil::warning("net", "slow");
    LogUtil::error("db", "broken");
    LogUtil::init(m_tmp.filePath("other"), false);  // later calls do nothing
    EXPECT_EQ(logged(),
              "2025-03-14 09:05:07.042 [INFO] main: hello\r\n"
              "2025-03-14 09:05:07.042 [WARNING] net: slow\r\n"
              "2025-03-14 09:05:07.042 [ERROR] db: broken\r\n");
}

TEST_F(LogUtilTest, WithLoggingOffNothingIsWrittenAndDisposeIsHarmless) {
    LogUtil::init(m_tmp.path(), false);
    LogUtil::info("main", "hello");
    LogUtil::dispose();
    EXPECT_TRUE(LogUtil::currentFilePath().isEmpty());
    EXPECT_TRUE(QDir(m_tmp.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(LogUtilTest, WorkerLinesArriveThroughThePortUnderTheIsolateTag) {
    LogUtil::init(m_tmp.path(), true);
    fw::ReceivePort<WorkerLogLine> port;
    port.listen(&LogUtil::mainIsolateReceivePortListener);
    const fw::SendPort<WorkerLogLine> send = port.sendPort();
    std::thread worker([send] {
        send.send(LogUtil::isolateInfo("usbTransferPcmService", "started"));
        send.send(LogUtil::isolateWarning("usbTransferPcmService", "retry 2"));
        send.send(LogUtil::isolateError("usbTransferFileService", "failed"));
    });
    worker.join();
    QTest::qWait(50);
    EXPECT_EQ(logged(),
              "2025-03-14 09:05:07.042 [INFO] Isolate: usbTransferPcmService: started\r\n"
              "2025-03-14 09:05:07.042 [WARNING] Isolate: usbTransferPcmService: retry 2\r\n"
              "2025-03-14 09:05:07.042 [ERROR] Isolate: usbTransferFileService: failed\r\n");
}

TEST_F(LogUtilTest, MonitorSamplesEveryFiveSecondsOnlyWhileLoggingIsOn) {
    LogUtil::init(m_tmp.path(), true);
    const QString monitor = QDir(m_tmp.path()).filePath("monitor.log");
    QFile stale(monitor);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old run\n");
    stale.close();

    MonitorService::actuator(false, m_tmp.path());
    EXPECT_EQ(readAll(monitor), "old run\n") << "logging off leaves the file alone";

    int calls = 0;
    MonitorService::setUsageSource([&calls]() -> QCoro::Task<MonitorService::Usage> {
        ++calls;
        if (calls == 2) co_return MonitorService::Usage::fail("channel closed");
        co_return MonitorService::Usage::ok(calls == 1 ? std::optional<QString>("cpu 1%") : std::nullopt);
    });
    MonitorService::actuator(true, m_tmp.path());
    EXPECT_EQ(readAll(monitor), "");
    m_clock.advance(4999);
    EXPECT_EQ(calls, 0);
    m_clock.advance(1);
    m_clock.advance(5000);  // the query fails: no line, a warning
    m_clock.advance(5000);
    EXPECT_EQ(readAll(monitor),
              "[2025-03-14 09:05:12.042] cpu 1%\n"
              "[2025-03-14 09:05:22.042] unknown\n");
    EXPECT_TRUE(logged().contains("[WARNING] monitorService: Resource usage failed: channel closed"));
    EXPECT_TRUE(logged().contains("MonitorService started, writing to: " + monitor.toUtf8()));
    MonitorService::resetForTesting();
}

}  // namespace
