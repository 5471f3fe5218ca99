// Uploads against a loopback server that reads slowly or stops reading, and
// replies that end before their declared length. The server is a raw socket
// on a thread of its own, so the test decides every byte and every pause.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/app/api/sim_fixture.h"
#include "tests/support/hostile_http_server.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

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

// Qt sends a request again when its connection closes before an answer. A
// request that changes something reaches the service once, on a fresh
// connection as on a kept-alive one, and the dropped connection is the
// caller's failure.
TEST_F(HttpTransferTest, AChangingRequestOnADroppedConnectionIsSentOnce) {
    for (const bool keptAlive : {false, true}) {
        std::atomic<int> posts{0};
        ScriptedServer server([&](int fd, ScriptedServer& s) {
            for (std::string head; s.readRequest(fd, head); head.clear()) {
                if (head.rfind("POST ", 0) == 0) {
                    ++posts;
                    return;  // read, then dropped unanswered
                }
                ScriptedServer::sendText(fd, ScriptedServer::reply(kOkBody, true));
            }
        });
        if (keptAlive) {
            ASSERT_TRUE(await(HttpUtil::instance().request(server.url("/vantic/v1/member/user"), "GET")));
        }
        const auto reply = await(HttpUtil::instance().request(server.url("/vantic/v1/feedback"), "POST",
                                                              nlohmann::ordered_json{{"content", "once"}}));
        EXPECT_FALSE(reply) << "kept alive: " << keptAlive;
        QTest::qWait(300);  // room for a second attempt to arrive
        EXPECT_EQ(posts.load(), 1) << "kept alive: " << keptAlive;
    }
}

namespace {
class HostileReplyTest : public HttpTransferTest, public ::testing::WithParamInterface<HostileBody> {};
}  // namespace

// A body no service sends ends the call at its ceiling: the client stops
// reading long before the peer stops sending, and says why.
TEST_P(HostileReplyTest, AHostileBodyEndsTheCallAtItsCeiling) {
    HostileHttpServer server(GetParam());
    HttpUtil::instance().setTimeouts({1000, 20000, 20000});
    const auto reply = await(HttpUtil::instance().request(server.url("/vantic/v1/member/user"), "GET"));
    ASSERT_FALSE(reply) << reply.value().body.size() << " bytes taken";
    EXPECT_NE(reply.error().find("262144 bytes allowed"), std::string::npos) << reply.error();
    EXPECT_TRUE(m_log.join('\n').contains("未知异常: the reply")) << m_log.join('\n').toStdString();
    expectStoppedEarly(server, GetParam());
    expectConnectionDropped(server);
}

// The agreement has a client of its own, dropped after the call, and a
// ceiling of a page: the same end there, and the client goes without
// waiting for a busy HTTP thread.
TEST_P(HostileReplyTest, AHostileAgreementEndsAtItsCeiling) {
    HostileHttpServer server(GetParam());
    const auto reply = await(HttpUtil::instance().getAgreementData(server.url("/vantic/v1/introduction/info/privacy")));
    ASSERT_FALSE(reply) << reply.value().body.size() << " bytes taken";
    EXPECT_NE(reply.error().find("2097152 bytes allowed"), std::string::npos) << reply.error();
    expectStoppedEarly(server, GetParam());
    expectConnectionDropped(server);
}

// Qt's HTTP thread reads the body only as far ahead of the caller as the
// reply's buffer: while the caller's thread is busy elsewhere, the sockets
// hold the peer back instead of the body piling up in the caller's queue.
TEST_P(HostileReplyTest, ABusyCallerHoldsThePeerBack) {
    HostileHttpServer server(GetParam());
    HttpUtil::instance().setTimeouts({1000, 20000, 20000});
    auto call = HttpUtil::instance().request(server.url("/vantic/v1/member/user"), "GET");
    QDeadlineTimer asked(5000);
    while (server.requests() == 0 && !asked.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(server.requests(), 1);
    QThread::msleep(500);  // no events: nothing is taken from the reply
    EXPECT_LT(server.sent(), HostileHttpServer::kDroppedBound) << "Qt read on for a caller that took nothing";
    EXPECT_FALSE(await(std::move(call)));
    expectConnectionDropped(server);
}

INSTANTIATE_TEST_SUITE_P(Bodies, HostileReplyTest, hostileBodies(), hostileBodyTestName);

// Ordinary answers leave their connection open for the next call; only a
// refused reply costs its connection.
TEST_F(HttpTransferTest, OrdinaryCallsShareOneKeptAliveConnection) {
    constexpr int kCalls = 3;
    std::atomic<int> connections{0};
    std::atomic<int> requests{0};
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        std::string head;
        if (!s.readRequest(fd, head)) return;  // a connect probe
        ++connections;
        do {
            ScriptedServer::sendText(fd, ScriptedServer::reply(kOkBody, true));
            head.clear();
        } while (++requests < kCalls && s.readRequest(fd, head));
    });
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(await(HttpUtil::instance().request(server.url("/vantic/v1/member/user"), "GET"))) << "call " << i;
    EXPECT_EQ(requests.load(), kCalls);
    EXPECT_EQ(connections.load(), 1);
}
