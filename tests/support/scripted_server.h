#pragma once
// A raw HTTP server on loopback for tests that decide every byte and every
// pause: it accepts connections one after another on a thread of its own
// and hands each to the script. The client's connect probe is a connection
// that closes without a request; a script sees it as a failed readHead and
// returns.

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

class ScriptedServer {
public:
    using Script = std::function<void(int fd, ScriptedServer& server)>;

    explicit ScriptedServer(Script script) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive window, so a slow reader really slows the sender.
        const int window = 32 * 1024;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    bool stopping() const { return m_stop; }

    // Reads up to the blank line; false when the peer closed first. Any
    // body bytes read with it count towards the body.
    bool readHead(int fd, std::string& head, size_t& bodyBytes) {
        char buffer[4096];
        while (!m_stop) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            head.append(buffer, static_cast<size_t>(n));
            const auto end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                bodyBytes = head.size() - end - 4;
                head.resize(end + 4);
                return true;
            }
        }
        return false;
    }
    // Reads one whole request: the head and the body its Content-Length
    // declares. False when the peer closed first.
    bool readRequest(int fd, std::string& head) {
        size_t body = 0;
        if (!readHead(fd, head, body)) return false;
        const size_t expected = contentLength(head);
        char buffer[4096];
        while (body < expected && !m_stop) {
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, expected - body), 0);
            if (n <= 0) return false;
            body += static_cast<size_t>(n);
        }
        return true;
    }
    static size_t contentLength(const std::string& head) {
        for (const char* name : {"\r\ncontent-length:", "\r\nContent-Length:"}) {
            const auto at = head.find(name);
            if (at != std::string::npos) return std::stoul(head.substr(at + std::strlen(name)));
        }
        return 0;
    }
    static void sendText(int fd, const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    static std::string reply(const std::string& body, bool keepAlive = false) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               (keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + body;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) continue;
            m_script(fd, *this);
            ::close(fd);
        }
    }

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
