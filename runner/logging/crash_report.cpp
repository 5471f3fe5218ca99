/*
 * Leaves a small text report when a fatal signal strikes, then lets the process die of that
 * signal. installCrashHandler() does the work that is not allowed in a handler: it copies the
 * paths into fixed buffers, fixes the UTC offset, warms up backtrace() and only then arms the
 * signals. onFatalSignal() calls writeReport(), which names the file by local time and writes
 * through a plain descriptor. The globals are filled before the handlers are armed and only read
 * by the report code, so they need no lock.
 */
#include "runner/logging/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

// Everything the handler needs is prepared here beforehand: it may not
// allocate, lock or read the time zone database.
char g_folder[PATH_MAX];
// The folder above g_folder, kept ready because the handler creates both levels.
char g_parent[PATH_MAX];
long g_utcOffsetSeconds = 0;
char g_altStack[64 * 1024];

// Appends at `at` and returns the new end. Text that does not fit is cut off, with one byte kept
// for the null; `at` must be below `capacity` on entry.
size_t appendText(char* out, size_t capacity, size_t at, const char* text) {
    while (*text && at + 1 < capacity) out[at++] = *text++;
    out[at] = '\0';
    return at;
}

// Digits of an unsigned value, zero-padded to `width`, in base 10 or 16.
size_t appendNumber(char* out, size_t capacity, size_t at, unsigned long long value, int width, unsigned base) {
    // Digits come out lowest first and are copied back in reverse: 7 at width 2 is stored as '7',
    // '0' and written as "07". The do loop gives 0 its one digit.
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < 32);
    while (n < width && n < 32) digits[n++] = '0';
    while (n > 0 && at + 1 < capacity) out[at++] = digits[--n];
    out[at] = '\0';
    return at;
}

// A write may take only part of the text, so the rest is offered again. An error ends the attempt,
// as a dying process has nobody to tell.
void writeAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "signal";
    }
}

// Creates the parent and the folder, but no level above them. The mkdir results are ignored: a
// folder that exists is fine, and one that cannot be made shows up when open() fails.
void writeReport(int sig, siginfo_t* info) {
    ::mkdir(g_parent, 0700);
    ::mkdir(g_folder, 0700);
    const CrashClock clock = crashClockFromLocalSeconds(static_cast<long long>(::time(nullptr)) + g_utcOffsetSeconds);
    char path[PATH_MAX];
    if (!formatCrashPath(path, sizeof path, g_folder, clock)) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[256];
    size_t at = appendText(line, sizeof line, 0, "signal ");
    at = appendNumber(line, sizeof line, at, static_cast<unsigned>(sig), 1, 10);
    at = appendText(line, sizeof line, at, " (");
    at = appendText(line, sizeof line, at, signalName(sig));
    at = appendText(line, sizeof line, at, ")\naddress 0x");
    at = appendNumber(line, sizeof line, at, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16,
                      16);
    at = appendText(line, sizeof line, at, "\nbacktrace:\n");
    // Goes out before the backtrace, so that the signal and address are on file even if unwinding
    // the damaged stack fails.
    writeAll(fd, line, at);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    writeReport(sig, info);
    errno = savedErrno;
    // Die as the signal would have made us die, core dump included.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its own handler runs, so raise() alone would leave it pending
    // until the return. Unblocked, it strikes at once with the default action set above.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

// The size check counts the terminating null, so the longest path that fits has PATH_MAX - 1
// characters.
bool copyPath(char* out, const std::string& text) {
    if (text.size() + 1 > PATH_MAX) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::string defaultCrashFolder() {
    std::string base;
    // A relative XDG_DATA_HOME is passed over like an unset one, since it would depend on the
    // working directory. Without a HOME the base falls back to /tmp.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/CorvaneRecorder/crash";
}

CrashClock crashClockFromLocalSeconds(long long localSeconds) {
    long long days = localSeconds / 86400;
    long long rest = localSeconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and
    // rest -1, corrected to day -1 and 86399, which is 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    const long long z = days + 719468;
    // Eras are 400-year blocks of 146097 days, with years starting on 1 March so that the leap day
    // comes last. Day 0 gives z = 719468, era 4, day 135080 of the era, year 369 of it and day 306
    // of that year.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    // Month 0 is March, so 10 and 11 are January and February of the next calendar year. Day 0 has
    // mp = 10: January, and 369 + 1600 + 1 = 1970.
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year),
            static_cast<int>(month),
            static_cast<int>(day),
            static_cast<int>(rest / 3600),
            static_cast<int>(rest % 3600 / 60),
            static_cast<int>(rest % 60)};
}

bool formatCrashPath(char* out, size_t capacity, const char* folder, const CrashClock& c) {
    // "/crash_" + 8 + "_" + 6 + ".dmp": a name cut short would be a wrong name, so refuse instead.
    constexpr size_t kNameLength = 7 + 8 + 1 + 6 + 4;
    // The name takes 26 characters and the null one more, so the folder "/tmp" needs a capacity of
    // 31. The year is held to four digits because a fifth would break that count.
    if (c.year < 0 || c.year > 9999 || std::strlen(folder) + kNameLength + 1 > capacity) return false;
    size_t at = appendText(out, capacity, 0, folder);
    at = appendText(out, capacity, at, "/crash_");
    at = appendNumber(out, capacity, at, static_cast<unsigned>(c.year), 4, 10);
    at = appendNumber(out, capacity, at, static_cast<unsigned>(c.month), 2, 10);
    at = appendNumber(out, capacity, at, static_cast<unsigned>(c.day), 2, 10);
    at = appendText(out, capacity, at, "_");
    at = appendNumber(out, capacity, at, static_cast<unsigned>(c.hour), 2, 10);
    at = appendNumber(out, capacity, at, static_cast<unsigned>(c.minute), 2, 10);
    at = appendNumber(out, capacity, at, static_cast<unsigned>(c.second), 2, 10);
    appendText(out, capacity, at, ".dmp");
    return true;
}

void installCrashHandler(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    // A folder directly under the root, or a name without a slash, gets "/" as its parent.
    const std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : trimmed.substr(0, slash);
    // With a path too long for its buffer no handler is armed, and the signals keep the actions
    // they had.
    if (!copyPath(g_folder, trimmed) || !copyPath(g_parent, parent)) return;

    // The offset is fixed now: the handler cannot consult the time zone.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_utcOffsetSeconds = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use, which allocates: do it now.
    void* warm[2];
    ::backtrace(warm, 2);

    // A stack overflow leaves no stack to run on; give the handler its own.
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = &onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Armed last, because a signal may strike right after the first call and needs the paths,
    // offset and stack in place. The alternate stack belongs to the calling thread only, while the
    // handlers serve the whole process.
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}
