// Crash reports: the signal-safe naming helpers, and real crashing children
// (death tests fork) that must leave a report and still die by their signal.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "engine/thread_alt_stack.h"
#include "runner/logging/crash_report.h"
#include "tests/support/sanitizer.h"

namespace {

// AddressSanitizer owns the fatal signals and gives every thread a signal
// stack of its own, so the crash handler's tests cannot run under it
// (kUnderSanitizer).

struct ClockCase {
    // Also becomes the last part of the generated test name, so it must be unique within the table
    // and made of letters, digits and underscores.
    const char* name;
    long long seconds;
    CrashClock expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure;
// without it the parameter would show as raw bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class CrashClockTable : public ::testing::TestWithParam<ClockCase> {};

}  // namespace

TEST_P(CrashClockTable, MatchesTheCalendar) {
    const auto& c = GetParam();
    const CrashClock got = crashClockFromLocalSeconds(c.seconds);
    EXPECT_EQ(got.year, c.expected.year);
    EXPECT_EQ(got.month, c.expected.month);
    EXPECT_EQ(got.day, c.expected.day);
    EXPECT_EQ(got.hour, c.expected.hour);
    EXPECT_EQ(got.minute, c.expected.minute);
    EXPECT_EQ(got.second, c.expected.second);
}

// For spring_2025, 1741338307 is 20154 full days plus 32707 seconds, and 32707 is 9 h (32400) + 5
// min (300) + 7 s. The value -1 needs division that rounds down: day -1 and second 86399 give
// 23:59:59 on 31 December 1969, while rounding toward zero would give day 0 and a negative second.
// leap_day is the last second before 1 March 2024.
INSTANTIATE_TEST_SUITE_P(Instants, CrashClockTable,
                         ::testing::Values(ClockCase{"epoch", 0, {1970, 1, 1, 0, 0, 0}},
                                           ClockCase{"spring_2025", 1741338307, {2025, 3, 7, 9, 5, 7}},
                                           ClockCase{"leap_day", 1709251199, {2024, 2, 29, 23, 59, 59}},
                                           ClockCase{"century_eve", 946684799, {1999, 12, 31, 23, 59, 59}},
                                           ClockCase{"before_epoch", -1, {1969, 12, 31, 23, 59, 59}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashPath, FormatsOrRefusesWhenTooLong) {
    char out[64];
    // Month, day and time parts are padded to two digits (3 becomes 03), which keeps the name at a
    // fixed width.
    ASSERT_TRUE(formatCrashPath(out, sizeof out, "/d", {2025, 3, 7, 9, 5, 7}));
    EXPECT_STREQ(out, "/d/crash_20250307_090507.dmp");
    const std::string exact = "/d/crash_20250307_090507.dmp";
    // The path has 28 characters, so 29 bytes with the closing NUL just fit. With 28 bytes the
    // helper must refuse, as a cut-off path would name another file.
    EXPECT_TRUE(formatCrashPath(out, exact.size() + 1, "/d", {2025, 3, 7, 9, 5, 7}));
    EXPECT_FALSE(formatCrashPath(out, exact.size(), "/d", {2025, 3, 7, 9, 5, 7}));
}

TEST(CrashFolder, FollowsTheUserDataFolder) {
    // The environment belongs to the whole process, so the value found here is put back at the end
    // for the tests that follow.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(defaultCrashFolder(), "/data/home/CorvaneRecorder/crash");
    qunsetenv("XDG_DATA_HOME");
    // With the variable unset the folder falls back to the one under HOME, so HOME must be set
    // where this test runs.
    EXPECT_EQ(defaultCrashFolder(), std::string(std::getenv("HOME")) + "/.local/share/CorvaneRecorder/crash");
    if (!saved.isEmpty()) qputenv("XDG_DATA_HOME", saved);
}

namespace {

// The crash function runs in the forked child alone; the parent uses signal to judge how the child
// died and signalLine to check how the report begins.
struct CrashCase {
    const char* name;
    int signal;
    const char* signalLine;
    void (*crash)();
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// The volatile pointee makes the store a side effect that has to happen; a plain write through a
// known null pointer is one the compiler may drop.
void nullWrite() {
    volatile int* p = nullptr;
    *p = 1;
}
void abortNow() { std::abort(); }
void raiseBus() { std::raise(SIGBUS); }

class CrashingChild : public ::testing::TestWithParam<CrashCase> {};

}  // namespace

TEST_P(CrashingChild, LeavesAReportAndDiesByItsSignal) {
    if (kUnderSanitizer) GTEST_SKIP() << "the sanitizer owns the signals and their stacks";
    // The "fast" style forks without re-running the test, so the child
    // writes into this very folder; the program has no other threads.
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto& c = GetParam();
    // The child is killed by its signal and runs no destructors, so the folder outlives it and the
    // parent can read the report before removing the folder at the end of the test.
    QTemporaryDir home;
    // Neither folder exists yet: the handler makes both.
    const std::string folder = QDir(home.path()).filePath("CorvaneRecorder/crash").toStdString();
    // The handler is installed inside the statement, so the parent keeps its own signal actions.
    // KilledBySignal accepts nothing but death by that signal: a handler that wrote the report and
    // then called exit() would fail here. The empty pattern matches whatever the child prints to
    // stderr.
    EXPECT_EXIT(
        {
            installCrashHandler(folder);
            c.crash();
        },
        ::testing::KilledBySignal(c.signal), "");

    const QStringList reports = QDir(QString::fromStdString(folder)).entryList({"crash_*_*.dmp"}, QDir::Files);
    // Stops the test here on a wrong count, since the lines below index the first entry.
    ASSERT_EQ(reports.size(), 1);
    // The time of the crash is not known to the test, so it compares the length alone: 25
    // characters, whatever the date, because the fields are zero-padded.
    EXPECT_EQ(reports[0].size(), QString("crash_20250307_090507.dmp").size());
    QFile report(QDir(QString::fromStdString(folder)).filePath(reports[0]));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    EXPECT_TRUE(text.startsWith(c.signalLine)) << text.toStdString();
    // Expected for the abort and the raised SIGBUS too, although neither comes from a bad memory
    // access.
    EXPECT_TRUE(text.contains("\naddress 0x"));
    EXPECT_TRUE(text.contains("\nbacktrace:\n"));
    // The signal, address and backtrace heading lines give three line ends, so a report with just
    // those three fails; at least five are needed.
    EXPECT_GT(text.count('\n'), 4) << "expected backtrace frames";
}

// The numbers in the expected texts are those of Linux on x86 and ARM; SIGBUS in particular has
// another number on some other systems.
INSTANTIATE_TEST_SUITE_P(Signals, CrashingChild,
                         ::testing::Values(CrashCase{"segfault", SIGSEGV, "signal 11 (SIGSEGV)", &nullWrite},
                                           CrashCase{"abort", SIGABRT, "signal 6 (SIGABRT)", &abortNow},
                                           CrashCase{"bus_error", SIGBUS, "signal 7 (SIGBUS)", &raiseBus}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Volatile, so the compiler cannot work out the comparison in overflowStack beforehand. At 4096
// bytes a call, 2^30 calls would need 4 TiB of stack.
volatile int g_depthLimit = 1 << 30;  // never reached: the stack runs out first

// Uses at least 4096 bytes of stack per call, so a stack of 8 MiB, for example, is gone after at
// most 2048 calls. Three things keep the recursion real: noinline, the volatile write into the
// frame, and the read of frame[0] after the inner call returns, which rules out turning the call
// into a loop.
__attribute__((noinline)) int overflowStack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth < g_depthLimit) return overflowStack(depth + 1) + frame[0];
    return frame[0];
}

struct ThreadCase {
    const char* name;
    bool withAltStack;
    bool reportExpected;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class OverflowingThread : public ::testing::TestWithParam<ThreadCase> {};

}  // namespace

// A thread that runs out of stack: only with its own alternate signal stack
// does the handler get to write the report (without one the kernel kills the
// process at once), and either way the process dies by SIGSEGV.
TEST_P(OverflowingThread, LeavesAReportOnlyWithItsOwnSignalStack) {
    if (kUnderSanitizer) GTEST_SKIP() << "the sanitizer owns the signals and their stacks";
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto& c = GetParam();
    QTemporaryDir data;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Must come before defaultCrashFolder(), which reads the variable; the report then lands in
    // the temporary folder instead of the user's own.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const std::string folder = defaultCrashFolder();
    EXPECT_EXIT(
        {
            installCrashHandler(folder);
            std::thread worker([&c] {
                // An alternate signal stack belongs to the thread that sets it, so the object is
                // made inside the worker, while the handler installed by the main thread serves
                // the whole process. The optional lives in the lambda's frame and is therefore
                // still in place when the recursion below runs out of stack.
                std::optional<engine::ThreadAltStack> altStack;
                if (c.withAltStack) altStack.emplace();
                overflowStack(0);
            });
            worker.join();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // Put back before the first ASSERT, which would leave the test at once and skip the restore.
    if (saved.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);

    // A folder that does not exist lists as empty, so the case without a report passes even when
    // nothing created the folder.
    const QStringList reports = QDir(QString::fromStdString(folder)).entryList({"crash_*_*.dmp"}, QDir::Files);
    ASSERT_EQ(reports.size(), c.reportExpected ? 1 : 0);
    if (!c.reportExpected) return;
    QFile report(QDir(QString::fromStdString(folder)).filePath(reports[0]));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    EXPECT_TRUE(text.startsWith("signal 11 (SIGSEGV)")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nbacktrace:\n"));
}

INSTANTIATE_TEST_SUITE_P(Threads, OverflowingThread,
                         ::testing::Values(ThreadCase{"with_alt_stack", true, true},
                                           ThreadCase{"without_alt_stack", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadAltStack, InstallsOnceAndFreesAtTheEnd) {
    if (kUnderSanitizer) GTEST_SKIP() << "the sanitizer owns the signals and their stacks";
    // Runs in a new thread because the main thread may already have a signal stack. The ASSERT
    // macros inside leave the lambda alone, and join() follows either way.
    std::thread([] {
        stack_t before{};
        // With a null first argument sigaltstack changes nothing and just fills in the current
        // state; the two later calls use it the same way.
        ASSERT_EQ(sigaltstack(nullptr, &before), 0);
        ASSERT_TRUE(before.ss_flags & SS_DISABLE) << "a new thread starts without one";
        {
            engine::ThreadAltStack outer;
            EXPECT_TRUE(outer.installed());
            engine::ThreadAltStack inner;  // the thread has one already
            EXPECT_FALSE(inner.installed());
            stack_t during{};
            sigaltstack(nullptr, &during);
            EXPECT_FALSE(during.ss_flags & SS_DISABLE);
            // Asks for at least 65536 bytes, which leaves the handler room to build its report
            // after the normal stack is used up.
            EXPECT_GE(during.ss_size, 64u * 1024);
        }
        // Read after the block has ended and both objects are gone: the kernel must no longer
        // point at the memory that outer provided.
        stack_t after{};
        sigaltstack(nullptr, &after);
        EXPECT_TRUE(after.ss_flags & SS_DISABLE);
    }).join();
}
