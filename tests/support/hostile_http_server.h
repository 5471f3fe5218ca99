#pragma once
// An HTTP peer on loopback that answers every request with a body no real
// service sends: one that declares a gigabyte, one without a length that
// never ends, or an endless chunked one. Each is sent in 64 KiB blocks for
// as long as the client reads, up to kMaxBytes (so a client that reads
// everything still ends, and the machine keeps its memory); sent() tells
// how far the client let it go, end() whether the client then dropped the
// connection, kept it without reading, or read to the cap.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scripted_server.h"

enum class HostileBody { declaredHuge, endless, chunkedEndless };

inline const char* hostileBodyName(HostileBody body) {
    switch (body) {
        case HostileBody::declaredHuge:
            return "declaredHuge";
        case HostileBody::endless:
            return "endless";
        case HostileBody::chunkedEndless:
            return "chunkedEndless";
    }
    return "";
}

inline void PrintTo(HostileBody body, std::ostream* os) { *os << hostileBodyName(body); }

class HostileHttpServer {
public:
    static constexpr size_t kMaxBytes = 64 * 1024 * 1024;
    // What a client that stopped reading may still have taken: the
    // ceilings the hostile tests meet, the read-ahead Qt allows and what the
    // loopback sockets' buffers hold (a few MB).
    static constexpr size_t kDroppedBound = 16 * 1024 * 1024;

    // SV_HOSTILE_MAX_MB raises the cap, to see by hand how far a client lets
    // an endless body go (with /usr/bin/time -v for its peak memory).
    explicit HostileHttpServer(HostileBody body)
        : m_max(qEnvironmentVariableIsSet("SV_HOSTILE_MAX_MB") ? size_t(qEnvironmentVariableIntValue("SV_HOSTILE_MAX_MB")) << 20
                                                               : kMaxBytes),
          m_server([this, body](int fd, ScriptedServer& s) { answer(fd, s, body); }) {}

    // How the last answer ended, as the peer saw it.
    enum class End { sending, droppedByClient, clientStoppedReading, capReached };

    QString url(const QString& path) const { return m_server.url(path); }
    size_t sent() const { return m_sent; }
    int requests() const { return m_requests; }
    End end() const { return m_end; }

private:
    void answer(int fd, ScriptedServer& s, HostileBody body) {
        std::string head;
        if (!s.readRequest(fd, head)) return;
        m_end = End::sending;
        ++m_requests;
        std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (body == HostileBody::declaredHuge) start += "Content-Length: 1073741824\r\n";
        if (body == HostileBody::chunkedEndless) start += "Transfer-Encoding: chunked\r\n";
        start += "Connection: close\r\n\r\n";
        if (!sendAll(fd, start)) return;
        // A JSON array that never closes: valid as far as it goes.
        std::string block = "[";
        while (block.size() < 64 * 1024) block += "{\"pkgName\":\"padding.exe\",\"newAppVer\":\"1\"},";
        if (body == HostileBody::chunkedEndless) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", block.size());
            block = size + block + "\r\n";
        }
        while (!s.stopping() && m_sent < m_max) {
            if (!sendAll(fd, block)) return;
            m_sent += block.size();
        }
        if (m_sent >= m_max) m_end = End::capReached;
    }
    bool sendAll(int fd, const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                m_end = End::clientStoppedReading;
                return false;
            }
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                // EPIPE or ECONNRESET: the client closed its end.
                m_end = End::droppedByClient;
                return false;
            }
            done += size_t(n);
        }
        return true;
    }

    const size_t m_max;
    std::atomic<size_t> m_sent{0};
    std::atomic<int> m_requests{0};
    std::atomic<End> m_end{End::sending};
    ScriptedServer m_server;
};

// The client stopped reading well before the peer stopped sending. Socket
// buffers and the abort's way to Qt's HTTP thread let some megabytes
// through on a loaded machine; a client without a ceiling takes everything.
inline void expectStoppedEarly(const HostileHttpServer& server, HostileBody) {
    EXPECT_LT(server.sent(), HostileHttpServer::kMaxBytes / 2) << "the client read on";
}

inline const char* hostileEndName(HostileHttpServer::End end) {
    switch (end) {
        case HostileHttpServer::End::sending:
            return "still sending";
        case HostileHttpServer::End::droppedByClient:
            return "dropped by the client";
        case HostileHttpServer::End::clientStoppedReading:
            return "the client stopped reading but kept the connection";
        case HostileHttpServer::End::capReached:
            return "the client read to the cap";
    }
    return "";
}

inline void PrintTo(HostileHttpServer::End end, std::ostream* os) { *os << hostileEndName(end); }

// Once the call has failed, the client drops the connection at once: the
// peer's next send fails (reset or broken pipe) within a moment, having
// sent little more than the ceiling and what the sockets' buffers hold,
// instead of going on to its cap while Qt's HTTP thread reads for nobody.
// Waits with the caller's events running; a client on a thread of its own
// needs none.
// sentBefore is how far the peer had got when the call ended, for a client
// that reads as fast as the peer sends until then (a download).
inline void expectConnectionDropped(const HostileHttpServer& server, size_t sentBefore = 0) {
    QDeadlineTimer deadline(2000);
    while (server.end() == HostileHttpServer::End::sending && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_EQ(server.end(), HostileHttpServer::End::droppedByClient) << "after " << server.sent() << " bytes";
    EXPECT_LT(server.sent() - sentBefore, HostileHttpServer::kDroppedBound) << "the client read on after the call ended";
}

// The bodies, for a parameterised test of one client.
inline auto hostileBodies() {
    return ::testing::Values(HostileBody::declaredHuge, HostileBody::endless, HostileBody::chunkedEndless);
}
inline std::string hostileBodyTestName(const ::testing::TestParamInfo<HostileBody>& info) {
    return hostileBodyName(info.param);
}
