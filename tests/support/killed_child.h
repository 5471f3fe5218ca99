#pragma once
// A child process killed in the middle of its work, as a crash or kill -9
// ends the host.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

// Forks a child that runs `body` with the write end of a pipe; the body
// writes one byte there once it is ready to be killed and then waits (it
// never returns). The child is killed with SIGKILL at that byte. Fails the
// test when the child never signals or does not die by the signal.
inline void killWhenReady(const std::function<void(int ready)>& body) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(1);
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}
