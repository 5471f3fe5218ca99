// The send buffer of the X connection: one frame of the live waveform's
// band, written while the server has not read yet, must leave the socket
// writable, or xcb makes the window thread wait for the server.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "runner/window/x11_link.h"

namespace {

constexpr size_t kX11LinkBandFrame = 66476;  // the waveform band's PutImage

struct X11LinkPair {
    int fds[2] = {-1, -1};
    X11LinkPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~X11LinkPair() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int sendBuffer() const {
        int value = 0;
        socklen_t length = sizeof value;
        ::getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &value, &length);
        return value;
    }
    bool writable() const {
        pollfd p{fds[0], POLLOUT, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
    }
};

TEST(X11Link, AFrameInFlightLeavesTheSocketWritable) {
    X11LinkPair pair;
    ASSERT_TRUE(widenSendBuffer(pair.fds[0], 1 << 20));
    const std::vector<char> frame(kX11LinkBandFrame, 0);
    ASSERT_EQ(::write(pair.fds[0], frame.data(), frame.size()), ssize_t(frame.size()));
    EXPECT_TRUE(pair.writable());  // the peer has read nothing yet
}

TEST(X11Link, ALargerBufferIsKeptAndABadSocketRefuses) {
    X11LinkPair pair;
    ASSERT_TRUE(widenSendBuffer(pair.fds[0], 1 << 20));
    const int wide = pair.sendBuffer();
    EXPECT_TRUE(widenSendBuffer(pair.fds[0], 4096));
    EXPECT_EQ(pair.sendBuffer(), wide);
    EXPECT_FALSE(widenSendBuffer(-1, 1 << 20));
}

}  // namespace
