// What a test process starts ends with it: killed from outside (CTest's
// time-out), crashed, or ended without stopping what it started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A descriptor that becomes readable when the process ends (zombie or reaped).
int openPidFd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to `waitMs` for every pidfd in `fds` to report its process's end.
bool allEnd(const std::vector<int>& fds, int waitMs) {
    std::vector<pollfd> polls;
    for (const int fd : fds) polls.push_back({fd, POLLIN, 0});
    size_t left = polls.size();
    while (left > 0) {
        if (::poll(polls.data(), polls.size(), waitMs) <= 0) return false;
        for (pollfd& p : polls)
            if (p.fd >= 0 && (p.revents & POLLIN)) {
                p.fd = -1;
                --left;
            }
    }
    return true;
}

struct Ending {
    const char* mode;  // the helper's argument
    bool killedFromOutside;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.mode; }

class ProcessLifetime : public ::testing::TestWithParam<Ending> {};

TEST_P(ProcessLifetime, WhatTheTestStartedEndsWithIt) {
    const Ending ending = GetParam();
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = PROCESS_LIFETIME_HELPER, mode = ending.mode;
    char* argv[] = {program.data(), mode.data(), nullptr};
    pid_t helper = 0;
    const int spawned = ::posix_spawn(&helper, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // "<child> <grandchild>\n"; the read ends with the line or the helper's end.
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    int child = 0, grandchild = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &child, &grandchild), 2) << "the helper printed: " << line;
    // Opened while the helper is not yet reaped and its children live: no
    // pid can be reused under us.
    const std::vector<int> fds{openPidFd(child), openPidFd(grandchild)};
    ASSERT_GE(fds[0], 0);
    ASSERT_GE(fds[1], 0);
    if (ending.killedFromOutside) ::kill(helper, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);

    const bool ended = allEnd(fds, 30000);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::kill(grandchild, SIGKILL);
    }
    for (const int fd : fds) ::close(fd);
    EXPECT_TRUE(ended) << "a child or grandchild of a test process that ended by \"" << ending.mode << "\" still runs";
}

INSTANTIATE_TEST_SUITE_P(Endings, ProcessLifetime,
                         ::testing::Values(Ending{"wait", true}, Ending{"abort", false}, Ending{"exit", false}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
