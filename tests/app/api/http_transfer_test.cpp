// Uploads against a loopback server that reads slowly or stops reading, and
// replies that end before their declared length. The server is a raw socket
// on a thread of its own, so the test decides every byte and every pause.

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/app/api/sim_fixture.h"

namespace {

using namespace std::chrono_literals;

// Accepts connections one after another and hands each to the script. The
// client's connect probe is a connection that closes without a request; a
// script sees it as a failed readHead and returns.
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
    static std::string reply(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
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

const std::string kOkBody = R"({"code":"000000"})";

class HttpTransferTest : public SimFixture {
protected:
    QString writeUpload(qint64 bytes) {
        auto* file = new QTemporaryFile(m_dir.filePath("upload_XXXXXX.wav"), &m_files);
        EXPECT_TRUE(file->open());
        const QByteArray block(1024 * 1024, 'a');
        for (qint64 written = 0; written < bytes; written += block.size()) file->write(block);
        file->close();
        return file->fileName();
    }
    QObject m_files;
};

}  // namespace

TEST_F(HttpTransferTest, AThrottledUploadOutlastsTheOverallDeadlineWhileBytesMove) {
    std::atomic<size_t> received{0};
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        std::string head;
        size_t body = 0;
        if (!s.readHead(fd, head, body)) return;
        const size_t expected = ScriptedServer::contentLength(head);
        char buffer[16 * 1024];
        while (body < expected && !s.stopping()) {
            std::this_thread::sleep_for(3ms);  // about 5 MB/s
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            body += static_cast<size_t>(n);
        }
        received = body;
        ScriptedServer::sendText(fd, ScriptedServer::reply(kOkBody));
    });
    const int overallMs = 300;
    HttpUtil::instance().setTimeouts({1000, overallMs, 2000});
    const QString path = writeUpload(6 * 1024 * 1024);

    QElapsedTimer clock;
    clock.start();
    const auto reply = await(HttpUtil::instance().multipartRequest(server.url("/upload"), path, {{"path", "a.wav"}}));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_GT(clock.elapsed(), overallMs) << "the upload should take longer than an ordinary call may";
    EXPECT_GT(received.load(), size_t(6 * 1024 * 1024));
    EXPECT_EQ(reply.value().data.value("code", std::string()), "000000");
}

TEST_F(HttpTransferTest, AnUploadThatStopsMovingFailsAfterTheStallTime) {
    ScriptedServer server([](int fd, ScriptedServer& s) {
        std::string head;
        size_t body = 0;
        if (!s.readHead(fd, head, body)) return;
        char buffer[16 * 1024];
        while (body < 256 * 1024) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            body += static_cast<size_t>(n);
        }
        while (!s.stopping()) std::this_thread::sleep_for(10ms);  // reads nothing more, answers nothing
    });
    HttpUtil::instance().setTimeouts({1000, 60000, 500});
    const QString path = writeUpload(16 * 1024 * 1024);

    QElapsedTimer clock;
    clock.start();
    const auto reply = await(HttpUtil::instance().multipartRequest(server.url("/upload"), path, {}));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("no data moved for 500 ms"), std::string::npos) << reply.error();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(m_log.join('\n').contains("文件上传异常: no data moved"));
}

namespace {

struct CutCase {
    const char* name;
    std::string replyText;  // everything the server sends before closing
    bool ok;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutReplyTest : public HttpTransferTest, public ::testing::WithParamInterface<CutCase> {};

}  // namespace

TEST_P(CutReplyTest, AReplyEndingBeforeItsDeclaredLengthIsAFailure) {
    const CutCase& c = GetParam();
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        std::string head;
        size_t body = 0;
        if (!s.readHead(fd, head, body)) return;
        ScriptedServer::sendText(fd, c.replyText);
    });
    const auto reply = await(HttpUtil::instance().request(server.url("/vantic/v1/member/user"), "GET"));
    EXPECT_EQ(reply.isOk(), c.ok) << (reply ? reply.value().body.toStdString() : reply.error());
    if (c.ok) {
        EXPECT_EQ(reply.value().data.value("code", std::string()), "000000");
    } else {
        EXPECT_NE(reply.error().find("cut off"), std::string::npos) << reply.error();
        EXPECT_TRUE(m_log.join('\n').contains("未知异常: the reply was cut off"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CutReplyTest,
    ::testing::Values(
        CutCase{"complete", ScriptedServer::reply(kOkBody), true},
        CutCase{"headersOnly", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n",
                false},
        CutCase{"partOfTheBody",
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n" + kOkBody, false},
        CutCase{"closeDelimitedBody",
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + kOkBody, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTransferTest, TheEndOfTheApplicationEndsRequestsStillWaiting) {
    std::atomic<bool> asked{false};
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        std::string head;
        size_t body = 0;
        if (!s.readHead(fd, head, body)) return;
        asked = true;
        while (!s.stopping()) std::this_thread::sleep_for(10ms);  // answers nothing
    });
    HttpUtil::instance().setTimeouts({1000, 60000, 60000});
    std::optional<engine::Result<HttpReply>> outcome;
    auto waiting = HttpUtil::instance().request(server.url("/vantic/v1/member/user"), "GET").then([&](auto reply) {
        outcome = std::move(reply);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, 5000));
    ASSERT_FALSE(outcome.has_value());

    InFlight::abortAll();
    ASSERT_TRUE(outcome.has_value()) << "the waiting call ends within the abort";
    EXPECT_FALSE(*outcome);

    // From then on a request fails as it starts, without reaching the service.
    asked = false;
    const auto late = await(HttpUtil::instance().request(server.url("/vantic/v1/member/user"), "GET"));
    EXPECT_FALSE(late);
    EXPECT_FALSE(asked.load());
    InFlight::resetForTesting();
}
