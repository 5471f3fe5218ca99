// The host log against real files in a scratch folder.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runner/logging/logger.h"
#include "tests/support/file_mode.h"

namespace {

class LoggerTest : public ::testing::Test {
protected:
    // The logger is one instance for the process, so its state would leak into the next test: left
    // on, it would skip that test's init. This runs before the dir member is destroyed, so the
    // logger is switched off while its folder still exists.
    void TearDown() override { Logger::instance().init("", false); }

    // Builds the name with logFileName itself, whose format LogFormat pins down separately.
    QString todaysFile(const QString& folder) const {
        const QDate d = QDate::currentDate();
        return QDir(folder).filePath(QString::fromStdString(logFileName(d.year(), d.month(), d.day())));
    }
    // Flushes first, since written lines may still sit in a buffer. A file that cannot be opened
    // reads as empty, which would satisfy a check that some text is absent, so the tests pair such
    // checks with one for text that must be there.
    static QByteArray read(const QString& path) {
        Logger::instance().flush();
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lines without their CR LF; fails the test when a line lacks the CR.
    static QStringList lines(const QString& path) {
        QStringList out;
        // "a\r\nb\r\n" splits into "a\r", "b\r" and an empty last piece, which is skipped. Blank
        // pieces in the middle would be skipped as well.
        for (const QByteArray& raw : read(path).split('\n')) {
            if (raw.isEmpty()) continue;
            EXPECT_TRUE(raw.endsWith('\r')) << raw.toStdString();
            out << QString::fromUtf8(raw.chopped(raw.endsWith('\r') ? 1 : 0));
        }
        return out;
    }

    QTemporaryDir dir;
};

// Matches 23 characters of date and time with milliseconds plus one space, 24 in all; the level
// tests cut off the same 24.
const QRegularExpression kStamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");

}  // namespace

TEST(LogFormat, MessageAndFileName) {
    EXPECT_EQ(formatLogMessage("", "", "VetraWindow", "OnCreate"), "[] [] [VetraWindow] OnCreate");
    // Braces in a message are plain text and must not be taken for placeholders of a format
    // string.
    EXPECT_EQ(formatLogMessage("", "", "t", "braces {} {0} stay"), "[] [] [t] braces {} {0} stay");
    EXPECT_EQ(logFileName(2025, 3, 7), "native_2025-03-07.log");
}

TEST_F(LoggerTest, WritesTheExactLineFormAtEachLevel) {
    const QString folder = dir.filePath("nested/logs");  // parents are created
    Logger::instance().init(folder.toStdString(), true);
    Logger::i("VetraWindow", "OnCreate");
    Logger::e("VetraWindow", "Exception in MethodCallHandler: {} kept");

    const QStringList got = lines(todaysFile(folder));
    // The logger writes a line of its own when it starts, so two calls give three lines. The loop
    // below indexes up to 2 and relies on this check.
    ASSERT_EQ(got.size(), 3) << got.join("|").toStdString();
    const QStringList expected = {"[info] Logger initialized", "[info] [] [] [VetraWindow] OnCreate",
                                  "[error] [] [] [VetraWindow] Exception in MethodCallHandler: {} kept"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(kStamp.match(got[i]).hasMatch()) << got[i].toStdString();
        // Skips the stamp: 10 characters of date, a space, 12 of time with milliseconds and a
        // space make 24.
        EXPECT_EQ(got[i].mid(24), expected[i]);
    }
    EXPECT_EQ(QString::fromStdString(Logger::instance().filePath()), todaysFile(folder));
}

TEST_F(LoggerTest, TheLogFileIsTheUsersAloneAlsoWhenItWasReadableBefore) {
    const QString folder = dir.path();
    QFile old(todaysFile(folder));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // The file exists with wider rights before the logger opens it. A mode passed when opening
    // applies to newly created files alone, so the logger has to narrow the rights of an existing
    // one itself to reach 0600.
    ASSERT_TRUE(setFileMode(old.fileName(), 0644));
    Logger::instance().init(folder.toStdString(), true);
    Logger::i("t", "x");
    EXPECT_EQ(fileMode(old.fileName()), 0600);
}

TEST_F(LoggerTest, LinesWhileOffGoNowhere) {
    Logger::i("t", "before");  // never initialised in this state: off after TearDown
    EXPECT_FALSE(Logger::isOn());
    const QString folder = dir.path();
    Logger::instance().init(folder.toStdString(), true);
    EXPECT_TRUE(Logger::isOn());
    Logger::i("t", "while on");
    Logger::instance().init(folder.toStdString(), false);
    EXPECT_FALSE(Logger::isOn());
    Logger::i("t", "after off");
    // Reads after logging was switched off, so what was written while on must have reached the
    // file, and flush() must cope with a logger that is off.
    const QByteArray text = read(todaysFile(folder));
    EXPECT_TRUE(text.contains("while on"));
    EXPECT_FALSE(text.contains("before"));
    EXPECT_FALSE(text.contains("after off"));
    EXPECT_TRUE(Logger::instance().filePath().empty());
}

TEST_F(LoggerTest, EachNewLoggerTruncatesTheDaysFile) {
    const QString folder = dir.path();
    {
        // The inner block closes the file and writes out its buffer before the logger opens the
        // same path.
        QFile old(todaysFile(folder));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier run's line\r\n");
    }
    Logger::instance().init(folder.toStdString(), true);
    Logger::i("t", "first run");
    // Switching off in between is needed: an init while the logger is on is skipped and would
    // leave the first run's line in place.
    Logger::instance().init(folder.toStdString(), false);
    Logger::instance().init(folder.toStdString(), true);
    Logger::i("t", "second run");
    const QByteArray text = read(todaysFile(folder));
    EXPECT_FALSE(text.contains("earlier run"));
    EXPECT_FALSE(text.contains("first run"));
    EXPECT_TRUE(text.contains("second run"));
}

TEST_F(LoggerTest, SecondInitWhileOnKeepsTheFile) {
    Logger::instance().init(dir.path().toStdString(), true);
    Logger::i("t", "kept");
    // The notice goes to standard output, so the capture has to start before the second init;
    // GetCapturedStdout ends it again.
    testing::internal::CaptureStdout();
    Logger::instance().init(dir.filePath("elsewhere").toStdString(), true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Logger] already initialized, skip"), std::string::npos) << out;
    Logger::i("t", "still here");
    const QByteArray text = read(todaysFile(dir.path()));
    EXPECT_TRUE(text.contains("kept"));
    EXPECT_TRUE(text.contains("still here"));
    // The refused init must leave no trace on disk, not even the folder it was given.
    EXPECT_FALSE(QDir(dir.filePath("elsewhere")).exists());
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
    Logger::instance().init(dir.path().toStdString(), true);
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            // Even numbers go to i and odd ones to e, so both levels are written at the same time
            // from all four threads.
            for (int n = 0; n < kLines; ++n)
                (n % 2 ? Logger::e : Logger::i)("worker" + std::to_string(t), "line " + std::to_string(n));
        });
    for (auto& w : writers) w.join();
    const QStringList got = lines(todaysFile(dir.path()));
    // 4 threads with 250 lines each plus the logger's own first line make 1001; a lost or split
    // line changes the count.
    ASSERT_EQ(got.size(), 1 + kThreads * kLines);
    // Anchored at both ends, so two lines run together do not match. The single digit after
    // "worker" allows thread numbers 0 to 9, so more than ten threads would need a wider pattern.
    const QRegularExpression whole(R"(^\S+ \S+ \[(info|error)\] \[\] \[\] \[worker\d\] line \d+$)");
    for (int i = 1; i < got.size(); ++i) ASSERT_TRUE(whole.match(got[i]).hasMatch()) << got[i].toStdString();
}

TEST_F(LoggerTest, EmptyPathWritesUnderLogsInTheWorkingFolder) {
    const QString previous = QDir::currentPath();
    // An empty path is resolved against the working folder, which the whole process shares. It is
    // moved into the scratch folder for the test and set back before the final check.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    Logger::instance().init("", true);
    Logger::i("t", "relative");
    const QByteArray text = read(todaysFile(dir.filePath("logs")));
    QDir::setCurrent(previous);
    EXPECT_TRUE(text.contains("relative"));
}

TEST_F(LoggerTest, UnusableFolderIsReportedAndLeavesLoggingOff) {
    // A regular file stands where a parent folder is needed, so creating "file/sub" fails whatever
    // rights the user has; a write-protected folder would not stop root.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::internal::CaptureStdout();
    Logger::instance().init(dir.filePath("file/sub").toStdString(), true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Logger] EXCEPTION during Logger::init(): "), std::string::npos) << out;
    Logger::i("t", "dropped");  // must not crash
    EXPECT_TRUE(Logger::instance().filePath().empty());
    EXPECT_FALSE(Logger::isOn()) << "switched on, but without a file";
}
