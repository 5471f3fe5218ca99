// Linked into every test executable: whatever a test starts (the real
// sonvale, Xvfb, weston, a sound server, a simulator, any tool) ends with
// the test process, also when CTest kills that process at its time-out or
// it crashes. CTest ends only the process it started; the programs that
// process started would run on.
//
// Before main, a test process that is not the leader of its process group
// (CTest's children are not) makes a group of its own, which every process
// it starts joins, and forks a small watcher outside the group. The watcher
// holds the read end of a pipe whose only writer is the test process; when
// that process ends, however it ends, the read sees the end of the pipe and
// the watcher sends SIGTERM to the group, then SIGKILL to what is left after
// a grace of a few seconds. The test process also dies with its parent
// (CTest), so an interrupted CTest leaves no test running either.
//
// A test run by hand from an interactive shell is already the leader of the
// shell's job, whose group the shell ends on Ctrl-C; it is left alone, so a
// pipeline's other members are never signalled.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

bool groupIsGone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// The watcher's whole life: only async-signal-safe calls, since it is forked
// from a process that may have threads.
[[noreturn]] void watch(int readEnd, pid_t group) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // Holding CTest's output pipe open would keep CTest waiting for it.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != readEnd) ::close(fd);
    char byte;
    for (;;) {
        const ssize_t n = ::read(readEnd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    if (::kill(-group, SIGTERM) != 0) ::_exit(0);
    // A few seconds for Xvfb, weston and the sound servers to remove their
    // sockets and lock files; then whatever is left is killed.
    const timespec tick{0, 20'000'000};
    for (int i = 0; i < 250 && !groupIsGone(group); ++i) ::nanosleep(&tick, nullptr);
    ::kill(-group, SIGKILL);
    ::_exit(0);
}

void tieDescendantsToThisProcess() {
    const pid_t self = ::getpid();
    if (::getpgrp() == self) return;
    if (::setpgid(0, 0) != 0) return;
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);  // The parent ended before the tie was made.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(fds[1]);
        watch(fds[0], self);
    }
    ::close(fds[0]);
    // The write end stays open, unused, for the rest of this process's life.
}

const bool tied = (tieDescendantsToThisProcess(), true);

}  // namespace
