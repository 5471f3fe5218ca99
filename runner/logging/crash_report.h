#pragma once
// Crash reports: the stand-in for a minidump. installCrashHandler() arms
// handlers for the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGSYS); on a crash the handler writes
//   <folder>/crash_<YYYYMMDD>_<HHMMSS>.dmp
// (signal, fault address, a backtrace) using only async-signal-safe calls, then
// re-raises the signal so that the process dies as it would have. A report
// that cannot be written (folder, file, path too long) is skipped silently.
// Call installCrashHandler() once, early, on the main thread.

#include <cstddef>
#include <ctime>
#include <string>

// The folder reports go to: <user data folder>/CorvaneRecorder/crash, where the
// user data folder is $XDG_DATA_HOME or ~/.local/share.
std::string defaultCrashFolder();

// Arms the handlers. `folder` is created (with its parent) at crash time.
void installCrashHandler(const std::string& folder);

// Calendar fields of a local time, computed without the C library so that the
// signal handler can use it. Pure and async-signal-safe.
struct CrashClock {
    int year, month, day, hour, minute, second;
};
CrashClock crashClockFromLocalSeconds(long long localSeconds);

// Writes "<folder>/crash_YYYYMMDD_HHMMSS.dmp" into out (with its terminating
// null). False when it does not fit. Pure and async-signal-safe.
bool formatCrashPath(char* out, size_t capacity, const char* folder, const CrashClock& clock);
