/*
 * Checks logging from the shape of one line up to files on disk and lines sent from other threads.
 * Appended lines wait in a buffer until the fake clock is advanced by the flush interval, or until
 * a flush or dispose writes them. The file tests make writes fail or stop partway and follow which
 * lines stay buffered. LogUtil and MonitorService keep static state, so the LogUtil fixture resets
 * the log around each test.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>
#include <vector>

#include "app/framework/fake_clock.h"
#include "app/framework/message_port.h"
#include "app/utils/log_output.h"
#include "app/utils/log_util.h"
#include "app/utils/monitor_service.h"

namespace {

// A missing file and an empty one both give empty bytes, so comparing with "" does not prove that
// the file exists.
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

// Date and time parts are padded with zeros, so 42 ms is shown as .042. A line break inside the
// text is kept, so one entry may span several lines.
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

    // The timer's flush while files may grow to `bytes` only.
    void flushWithFileSizeLimit(rlim_t bytes) {
        // Growing past the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write fails with an error that the flush has to handle.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit tight = saved;
        // Only the soft limit is lowered, so an unprivileged process can raise it again
        // afterwards.
        tight.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
        m_clock.advance(1000);
        // The limit covers the whole process, so it is lifted as soon as the flush has run.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }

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
    // From 23:59:59.500 the first flush comes at 00:00:00.500 on the 15th. The moment of the flush
    // picks the file, not that of the append, so the first line goes to the new day too.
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
    // With a cap of 3 the oldest lines give way: a and b are dropped, and c, d and e stay.
    for (const char* line : {"a", "b", "c", "d", "e"}) out.append(line);
    EXPECT_EQ(out.bufferedLines(), 3u) << "the buffer is capped";
    EXPECT_EQ(out.droppedLines(), 2u);
    m_clock.advance(1000);
    EXPECT_EQ(out.bufferedLines(), 3u) << "unwritten lines wait for the next flush";

    // This removes only the link, so the next flush must open the path afresh and create a plain
    // file. Adding f to the full buffer first pushes out c, which leaves d, e and f.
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
    // Three bytes hold exactly "a" with its CR and LF, so b and c stay buffered for the next
    // flush.
    flushWithFileSizeLimit(3);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "a\r\n");
    EXPECT_EQ(out.bufferedLines(), 2u);
    m_clock.advance(1000);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "a\r\nb\r\nc\r\n");
}

// A write the disk cuts inside a line: the flush after it writes that
// line's end, never the line again.
class FileLogCutTest : public FileLogTest, public ::testing::WithParamInterface<rlim_t> {};

TEST_P(FileLogCutTest, ALineCutByAFailedWriteIsFinishedNotRepeated) {
    FileLogOutputBuffered out(folder(), "desktop", 100, m_clock);
    for (const char* line : {"a", "bb", "ccc"}) out.append(line);
    flushWithFileSizeLimit(GetParam());
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), QByteArray("a\r\nbb\r\nccc\r\n").left(GetParam()));
    // The new line must follow the unfinished rest, not land inside the cut line.
    out.append("d");
    m_clock.advance(1000);
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "a\r\nbb\r\nccc\r\nd\r\n");
    EXPECT_EQ(out.bufferedLines(), 0u);
}

// The three lines take 3, 4 and 5 bytes. Limit 1 cuts after the a, 2 between CR and LF, 5 after
// bb, and 9 two characters into ccc, since 3 + 4 + 2 = 9.
INSTANTIATE_TEST_SUITE_P(Limits, FileLogCutTest, ::testing::Values(rlim_t{1}, rlim_t{2}, rlim_t{5}, rlim_t{9}));

// The flush's local time, the zone read once per quarter hour, against
// Qt's own conversion of each moment, over both of a year's changes.
TEST(LocalTimeCacheTest, FieldsFollowTheZoneAcrossItsChanges) {
    // A null value means the variable was unset, which is restored differently from an empty one.
    // The setting belongs to the whole process, so it must be put back.
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    LocalTimeCache cache;
    // Berlin changes its clocks at 01:00 UTC on both days: in spring 02:00 becomes 03:00, in
    // autumn 03:00 becomes 02:00.
    const qint64 spring = QDateTime({2025, 3, 30}, {1, 0}, Qt::UTC).toMSecsSinceEpoch();
    const qint64 autumn = QDateTime({2025, 10, 26}, {1, 0}, Qt::UTC).toMSecsSinceEpoch();
    for (const qint64 change : {spring, autumn}) {
        // -1 and 0 lie on either side of the change. 899999 and 900000 lie on either side of the
        // next quarter hour, as 15 min is 900000 ms, where the zone has to be read again.
        for (const qint64 delta : {-3600000LL, -1LL, 0LL, 1LL, 899999LL, 900000LL, 3600000LL}) {
            const qint64 at = change + delta;
            const QDateTime expected = QDateTime::fromMSecsSinceEpoch(at);
            const QDateTime fields = cache.fieldsAt(at);
            EXPECT_EQ(fields.date(), expected.date()) << at;
            EXPECT_EQ(fields.time(), expected.time()) << at;
        }
    }
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    tzset();
}

TEST_F(FileLogTest, DisposeWritesTheRestAndStopsFlushing) {
    FileLogOutputBuffered out(folder(), "desktop", 100, m_clock);
    out.append("last");
    out.dispose();
    EXPECT_EQ(readAll(fileOf({2025, 3, 14})), "last\r\n");
    // After dispose a line is ignored, and no timer remains on the clock to write it five seconds
    // later.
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
    // Declared after the clock so that it is destroyed first. TearDown has already reset the log
    // by then.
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
    // All three lines were sent before the thread ended, but they wait for this thread's event
    // loop, which qWait runs.
    QTest::qWait(50);
    EXPECT_EQ(logged(),
              "2025-03-14 09:05:07.042 [INFO] Isolate: usbTransferPcmService: started\r\n"
              "2025-03-14 09:05:07.042 [WARNING] Isolate: usbTransferPcmService: retry 2\r\n"
              "2025-03-14 09:05:07.042 [ERROR] Isolate: usbTransferFileService: failed\r\n");
}

// Threads that post a burst past the buffer's cap between two of the
// timer's flushes: the flushes the burst asks for keep every line, each
// thread's in its order, the last ones written at dispose.
TEST_F(LogUtilTest, LinesPostedFromThreadsAllReachTheFileInTheirOrder) {
    LogUtil::init(m_tmp.path(), true);
    constexpr int kThreads = 3;
    // Three threads with half the cap each post 1.5 times what the buffer holds. The fake clock
    // stands still here, so no timer flush can help.
    constexpr int kLines = static_cast<int>(FileLogOutputBuffered::kDefaultMaxBufferedLines) / 2;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &running] {
            for (int i = 0; i < kLines; ++i)
                LogUtil::post(LogLevel::warning, QStringLiteral("worker: "),
                              "thread " + QByteArray::number(t) + " line " + QByteArray::number(i));
            // The main thread handles events until every thread has counted itself out, so that
            // requested flushes can run during the burst. Joining at once would block them.
            --running;
        });
    while (running > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto& thread : threads) thread.join();
    LogUtil::dispose();
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    for (const QByteArray& line : readAll(LogUtil::currentFilePath()).split('\n')) {
        if (line.isEmpty()) continue;
        ++lines;
        const qsizetype at = line.indexOf(" [WARNING] worker: thread ");
        // The timestamp 2025-03-14 09:05:07.042 has 23 characters, so the marker right after it
        // starts at index 23.
        ASSERT_EQ(at, 23) << line.constData();
        const QList<QByteArray> words = line.mid(at + 26).trimmed().split(' ');
        ASSERT_EQ(words.size(), 3);
        const int thread = words[0].toInt();
        // next holds the number that each thread's following line must have, so a lost, repeated
        // or swapped line fails here.
        ASSERT_EQ(words[2].toInt(), next[thread]) << "thread " << thread << "'s lines in order, none lost";
        ++next[thread];
    }
    EXPECT_EQ(lines, kThreads * kLines);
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
        // Call 1 gives a text, call 2 fails, and call 3 succeeds without a value, which is written
        // as unknown.
        if (calls == 2) co_return MonitorService::Usage::fail("channel closed");
        co_return MonitorService::Usage::ok(calls == 1 ? std::optional<QString>("cpu 1%") : std::nullopt);
    });
    MonitorService::actuator(true, m_tmp.path());
    EXPECT_EQ(readAll(monitor), "");
    // The first sample comes a full interval after the start. From 09:05:07.042 the samples fall
    // at 12.042, 17.042 and 22.042 seconds, and the failed middle one leaves a gap in the file.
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
    // The usage source refers to the local calls, so the service is reset while that variable
    // still exists.
    MonitorService::resetForTesting();
}

}  // namespace
