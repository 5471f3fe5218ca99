#pragma once
// A speech service on loopback that no real one is: it accepts the
// WebSocket upgrade and then sends one text frame that declares 57 MB or
// the size asked (its payload in 64 KiB blocks for as long as the client
// reads), a message of that size in 64 KiB frames, or a text frame that is
// not UTF-8; or it stays
// quiet until told to close. The peer holds one block at a time, so what
// the client process takes is the client's own. Connections are served one
// after another (ScriptedServer); sessions() counts the upgrades, sent()
// the bytes of the last hostile message that went out.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <atomic>
#include <string>

#include "tests/support/scripted_server.h"

// closesTooLarge: the peer itself closes with 1009 ("too much data"), as a
// service that was sent more than it takes would.
enum class HostileSpeech { hugeFrame, hugeMessage, invalidUtf8, closesTooLarge, quiet };

class HostileSpeechServer {
public:
    static constexpr size_t kHugeBytes = 57u << 20;

    explicit HostileSpeechServer(HostileSpeech mode, size_t hugeBytes = kHugeBytes)
        : m_mode(mode), m_hugeBytes(hugeBytes), m_server([this](int fd, ScriptedServer& s) { serve(fd, s); }) {}

    // A session URL; the path and token are whatever the client asks.
    QString url() const { return m_server.url(QStringLiteral("/ast/session-token")).replace("http://", "ws://"); }
    void setMode(HostileSpeech mode) { m_mode = mode; }
    int sessions() const { return m_sessions; }
    size_t sent() const { return m_sent; }
    // Whether the client closed or dropped the last connection.
    bool clientGone() const { return m_clientGone; }
    // A quiet session open now is closed by the peer (1000).
    void closeQuietSession() { m_closeQuiet = true; }

private:
    void serve(int fd, ScriptedServer& s) {
        std::string head;
        size_t body = 0;
        if (!s.readHead(fd, head, body)) return;
        const std::string name = "Sec-WebSocket-Key: ";
        const auto at = head.find(name);
        if (at == std::string::npos) return;
        const std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
        const QByteArray accept =
            QCryptographicHash::hash(QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                     QCryptographicHash::Sha1)
                .toBase64();
        m_clientGone = false;
        m_sent = 0;
        m_closeQuiet = false;
        if (!sendAll(fd, s,
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                         accept.toStdString() + "\r\n\r\n"))
            return;
        ++m_sessions;
        sendAll(fd, s, frame(0x81, R"({"action":"started","code":"0","contextId":"c","sessionId":"s"})"));
        const std::string block(64 * 1024, 'x');
        switch (m_mode.load()) {
            case HostileSpeech::hugeFrame:
                if (sendAll(fd, s, header(0x81, m_hugeBytes)))
                    while (m_sent < m_hugeBytes && sendAll(fd, s, block)) m_sent += block.size();
                break;
            case HostileSpeech::hugeMessage:
                // A text frame, then continuations, each well under any frame bound.
                for (bool first = true; m_sent < m_hugeBytes; first = false) {
                    const bool last = m_sent + block.size() >= m_hugeBytes;
                    if (!sendAll(fd, s, frame((last ? 0x80 : 0x00) | (first ? 0x01 : 0x00), block))) break;
                    m_sent += block.size();
                }
                break;
            case HostileSpeech::invalidUtf8:
                sendAll(fd, s, frame(0x81, "\xff\xfe not text"));
                break;
            case HostileSpeech::closesTooLarge:
                sendAll(fd, s, frame(0x88, std::string("\x03\xf1", 2) + "sent more than taken"));
                break;
            case HostileSpeech::quiet:
                break;
        }
        // Until the client goes (or a quiet session is told to close).
        char buffer[4096];
        while (!s.stopping()) {
            if (m_closeQuiet) {
                sendAll(fd, s, frame(0x88, std::string("\x03\xe8", 2)));
                m_closeQuiet = false;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
        m_clientGone = true;
    }

    static std::string header(int first, size_t length) {
        std::string h(1, char(first));
        if (length < 126) {
            h += char(length);
        } else if (length <= 0xffff) {
            h += char(126);
            h += char(length >> 8);
            h += char(length & 0xff);
        } else {
            h += char(127);
            for (int i = 7; i >= 0; --i) h += char((length >> (8 * i)) & 0xff);
        }
        return h;
    }
    static std::string frame(int first, const std::string& payload) { return header(first, payload.size()) + payload; }

    // False once the client stopped reading (5 s) or closed its end.
    bool sendAll(int fd, ScriptedServer& s, const std::string& text) {
        size_t done = 0;
        while (done < text.size() && !s.stopping()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return done == text.size();
    }

    std::atomic<HostileSpeech> m_mode;
    const size_t m_hugeBytes;
    std::atomic<int> m_sessions{0};
    std::atomic<size_t> m_sent{0};
    std::atomic<bool> m_clientGone{false};
    std::atomic<bool> m_closeQuiet{false};
    ScriptedServer m_server;
};
