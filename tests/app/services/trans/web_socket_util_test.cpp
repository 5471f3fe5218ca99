// The speech socket against the simulator's speech service: one session per
// instance, the 3 s connect limit (fake and real clock), refused and hung
// upgrades, the ends of a session, whole messages in both kinds, and the
// address kept out of the log.
#include <QElapsedTimer>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "app/framework/fake_clock.h"
#include "app/models/kiv/ast_request.h"
#include "app/models/kiv/ast_response.h"
#include "app/services/trans/web_socket_util.h"
#include "tests/support/await_task.h"
#include "tests/support/hostile_speech_server.h"
#include "tests/support/opus_packets.h"
#include "tests/support/temp_home.h"
#include "tools/cloud-sim/cloud_sim.h"

namespace {

using cloudsim::SpeechScript;
using Json = nlohmann::ordered_json;

// Each test gets its own simulator and its own message list. The sockets are locals of the test
// body, so they are gone before TearDown stops the simulator and before the list their callback
// writes to is destroyed.
class SpeechSocket : public TempSupport {
protected:
    // Logging is pointed at the test's own folder first, so that logText reads only what this test
    // wrote. If an ASSERT here fails, gtest skips the test body but still runs TearDown, so stop()
    // is also reached after a start that failed.
    void SetUp() override {
        TempSupport::SetUp();
        write(path("database/flag.json"), "{\"log_enable\": 1}");
        FileUtil::setSupportPath(support());
        LogUtil::init(FileUtil::getApplicationLogPath(), true);
        ASSERT_TRUE(m_sim.start());
        ASSERT_TRUE(m_sim.speech().running());
    }
    void TearDown() override {
        m_sim.stop();
        TempSupport::TearDown();
    }

    // A session URL for the script, as POST /vantic/v1/ast would hand it out.
    QString session(SpeechScript script = {}, const std::string& body = R"({"params":{"lang":"cn"}})") {
        // The script goes in before the session is opened. Tests that call reset() do so before
        // calling this, as the reset is meant to clear what earlier cases left behind.
        m_sim.speech().pushScript(script);
        return QString::fromStdString(m_sim.speech().openSession(body));
    }
    // The callback captures the fixture and appends in order of arrival. Nothing empties the list
    // between sockets, so a test that loops over cases and counts messages clears it itself.
    std::unique_ptr<WebSocketUtil> socket(const QString& url) {
        return std::make_unique<WebSocketUtil>(url, [this](const WebSocketUtil::Message& m) { messages.push_back(m); });
    }
    // Returns a snapshot by value. Callers must copy an element out of it, as in "const auto c =
    // connections().front()"; a reference kept past the statement would dangle.
    std::vector<cloudsim::SpeechConnection> connections() const { return m_sim.speech().connections(); }
    // Waits for at least n, so that a surplus connection shows up in the test's own count check
    // and not as a time-out here. qWaitFor keeps the Qt event loop running, which the client
    // socket needs to make progress.
    bool waitForConnections(size_t n) {
        return QTest::qWaitFor([&] { return connections().size() >= n; }, 5000);
    }
    // Looks at the newest connection only. The empty check has to come first, because back() on an
    // empty vector is undefined.
    bool waitClosed() {
        return QTest::qWaitFor([&] { return !connections().empty() && connections().back().closed; }, 5000);
    }
    // The flush comes before the read: a check that something is absent from the log would prove
    // little while lines were still buffered.
    QByteArray logText() {
        LogUtil::flush();
        return readAll(LogUtil::currentFilePath());
    }
    // Binary messages are skipped, so an index into this list matches the same index in messages
    // only as long as no binary message came earlier.
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const auto& m : messages)
            if (auto t = std::get_if<QString>(&m)) out.push_back(*t);
        return out;
    }

    cloudsim::CloudSim m_sim;
    std::vector<WebSocketUtil::Message> messages;
};

TEST_F(SpeechSocket, TwoConnectCallsOpenOneSession) {
    auto ws = socket(session());
    // Held, not awaited: the attempt is already under way when connect() returns, which the
    // isConnecting() check relies on.
    auto first = ws->connect();
    EXPECT_TRUE(ws->isConnecting());
    // An ok result here means only that an attempt is already running. The socket is known to be
    // connected once the first task has finished.
    const auto second = awaitTask(ws->connect());
    EXPECT_TRUE(second.isOk()) << "returns at once while connecting";
    EXPECT_TRUE(awaitTask(std::move(first)).isOk());
    EXPECT_TRUE(ws->isConnected());
    EXPECT_TRUE(awaitTask(ws->connect()).isOk()) << "and while connected";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts().empty(); }, 5000));
    // Three connect() calls have been made by now, and the first message has arrived, yet the
    // service has seen one connection.
    EXPECT_EQ(connections().size(), 1u);
    EXPECT_EQ(m_sim.speech().openAtMost(), 1);
    const Json started = Json::parse(texts().front().toStdString());
    EXPECT_EQ(started["action"], "started");
    const auto c = connections().front();
    EXPECT_EQ(c.headers.count("sec-websocket-protocol"), 0u) << "no subprotocol";
    EXPECT_EQ(c.body, R"({"params":{"lang":"cn"}})") << "the session is the one the token was issued for";
}

TEST_F(SpeechSocket, AHungUpgradeFailsAtTheTimeLimitAndLeavesNothingOpen) {
    struct Case {
        const char* name;
        SpeechScript::Upgrade upgrade;
    };
    for (const Case& c : {Case{"hang", SpeechScript::Upgrade::hang}, Case{"late", SpeechScript::Upgrade::lateAccept}}) {
        SCOPED_TRACE(c.name);
        m_sim.speech().reset();
        // The clock is declared before the socket and so outlives it. It also has to be installed
        // before connect() starts the time limit, or the limit would run on real time.
        fw::FakeClock clock(QDateTime::currentDateTime());
        fw::FakeClock::Installed installed(clock);
        SpeechScript script;
        script.upgrade = c.upgrade;
        // This delay is in real milliseconds and matters to the late case: the service accepts at
        // about 600 ms, after the fake clock has already ended the attempt.
        script.acceptDelayMs = 600;
        auto ws = socket(session(script));
        auto connecting = ws->connect();
        // The request must have arrived before the clock moves, or the limit could end an attempt
        // that never reached the service and the later checks on connections() would have nothing
        // to look at.
        ASSERT_TRUE(waitForConnections(1)) << "the upgrade request arrived";
        // Steps to 2999 ms, then by 1 to 3000, so both sides of the limit are checked to the
        // millisecond.
        clock.advance(WebSocketUtil::kConnectTimeoutMs - 1);
        // A short real wait lets the event loop deliver a time-out that fired too early; without
        // it the next check could pass too soon.
        QTest::qWait(20);
        EXPECT_TRUE(ws->isConnecting()) << "not before the limit";
        clock.advance(1);
        const auto result = awaitTask(std::move(connecting));
        ASSERT_FALSE(result.isOk());
        EXPECT_EQ(result.error(), "connect time-out after 3000 ms");
        EXPECT_FALSE(ws->isConnected());
        EXPECT_FALSE(ws->isConnecting());
        ASSERT_TRUE(waitClosed()) << "the attempt's socket is gone";
        QTest::qWait(800);  // past the late accept
        EXPECT_EQ(m_sim.speech().openNow(), 0);
        EXPECT_EQ(m_sim.speech().openAtMost(), 0);
        EXPECT_FALSE(connections().front().upgraded);
        EXPECT_FALSE(awaitTask(ws->connect()).isOk()) << "a closed instance is not connected again";
        // The refused second connect() failed locally: the service still counts the one connection
        // from before.
        EXPECT_EQ(connections().size(), 1u);
    }
}

// No fake clock is installed here, so this covers the real timer that the previous test replaces.
TEST_F(SpeechSocket, TheTimeLimitIsThreeRealSeconds) {
    SpeechScript script;
    script.upgrade = SpeechScript::Upgrade::hang;
    auto ws = socket(session(script));
    QElapsedTimer timer;
    timer.start();
    const auto result = awaitTask(ws->connect());
    const qint64 ms = timer.elapsed();
    EXPECT_FALSE(result.isOk());
    // 5 % of 3000 ms is 150 ms, which gives the lower bound of 2850. The upper bound leaves a
    // second for a slow machine.
    EXPECT_GE(ms, 2850) << "Qt's coarse timers may fire 5 % early";
    EXPECT_LT(ms, 4000);
}

TEST_F(SpeechSocket, RefusedAndForbiddenAddressesFailWithoutASession) {
    SpeechScript refuse;
    refuse.upgrade = SpeechScript::Upgrade::refuse;
    const QString port = QString::number(m_sim.speech().port());
    const QString forbidden = session(refuse);
    // The token is the part after the last slash. It must not be empty, since contains() is true
    // for an empty string and the leak checks below would then fail.
    const QString token = forbidden.section('/', -1);
    struct Case {
        QString url;
        bool reachesServer;
    };
    const std::vector<Case> cases{
        {forbidden, true},
        {"ws://127.0.0.1:" + port + "/ast/unknown-token-1234", true},
        {"wss://127.0.0.1:" + port + "/ast/" + token, false},  // no TLS there: the handshake fails first
        {"http://127.0.0.1:" + port + "/ast/" + token, false},
        {"ws://192.0.2.1/ast/" + token, false},  // plain ws only to loopback
        {"", false},
        {"ws://", false},
    };
    // Counts the cases expected to reach the service, here 2 of 7. The comparison after the loop
    // then also proves that the other five never opened a connection to it.
    size_t attempts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        auto ws = socket(c.url);
        const auto result = awaitTask(ws->connect());
        EXPECT_FALSE(result.isOk());
        EXPECT_FALSE(ws->isConnected());
        if (c.reachesServer) ++attempts;
        EXPECT_FALSE(QString::fromStdString(result.error()).contains(token)) << result.error();
    }
    QTest::qWait(100);
    EXPECT_EQ(connections().size(), attempts);
    EXPECT_EQ(m_sim.speech().openAtMost(), 0);
    // The error line is looked for first, so that the missing token cannot be explained by an
    // empty log.
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("websocketUtil: connection websocket error! e: ")) << log.toStdString();
    EXPECT_FALSE(log.contains(token.toUtf8())) << "the socket address never reaches the log";
}

TEST_F(SpeechSocket, AfterTheServerEndsTheSessionAudioIsDropped) {
    struct Case {
        const char* name;
        bool abort;
        const char* side;
    };
    const auto packets = framedOpusPackets(6);
    ASSERT_EQ(packets.size(), 6u);
    for (const Case& c : {Case{"close", false, "server"}, Case{"abort", true, "abort"}}) {
        SCOPED_TRACE(c.name);
        m_sim.speech().reset();
        // The conditional below picks which of the two fields to assign, so exactly one of them
        // becomes 3 and the other keeps its default.
        SpeechScript script;
        (c.abort ? script.abortAfterPackets : script.closeAfterPackets) = 3;
        auto ws = socket(session(script));
        ASSERT_TRUE(awaitTask(ws->connect()).isOk());
        for (int i = 0; i < 3; ++i) ws->sendOpus(packets[size_t(i)]);
        // The client has to notice the end before the second half is sent; otherwise those packets
        // would be sent on a socket it still holds to be open.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->isConnected(); }, 5000));
        for (int i = 3; i < 6; ++i) ws->sendOpus(packets[size_t(i)]);
        QTest::qWait(200);
        ASSERT_TRUE(waitClosed());
        const auto conn = connections().back();
        EXPECT_EQ(conn.closedBy, c.side);
        EXPECT_EQ(conn.binaryFrames.size(), 3u);
        // Each packet carries 640 samples, so the three that arrived make 1920. Had the later
        // three got through, it would be 3840.
        EXPECT_EQ(conn.samples, 3u * 640);
        EXPECT_EQ(m_sim.speech().openNow(), 0);
    }
    EXPECT_TRUE(m_sim.speech().violations().empty());
}

TEST_F(SpeechSocket, NothingReachesTheCallbackAfterClose) {
    SpeechScript slow;
    slow.replyDelayMs = 300;  // "started" is still on its way
    auto ws = socket(session(slow));
    ASSERT_TRUE(awaitTask(ws->connect()).isOk());
    // One packet goes out before close() and one after it. The single binary frame expected at the
    // end shows that the first was delivered and the second dropped.
    ws->sendOpus(framedOpusPackets(1).front());
    ws->close();
    EXPECT_FALSE(ws->isConnected());
    ws->sendOpus(framedOpusPackets(1).front());
    ASSERT_TRUE(waitClosed());
    // Waits longer than the 300 ms reply delay, so a "started" that was still let through would
    // have landed in messages by now.
    QTest::qWait(500);
    EXPECT_TRUE(messages.empty());
    const auto conn = connections().back();
    EXPECT_EQ(conn.closedBy, "client") << "the close frame got out before the socket went";
    EXPECT_EQ(conn.closeCode, 1000);
    EXPECT_EQ(conn.binaryFrames.size(), 1u);
}

TEST_F(SpeechSocket, CloseOrDropDuringTheAttemptLeavesNoSocket) {
    // Both ways must also finish the pending connect() task with an error. In the drop case the
    // task outlives the object it was started on.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "close");
        m_sim.speech().reset();
        SpeechScript late;
        late.upgrade = SpeechScript::Upgrade::lateAccept;
        late.acceptDelayMs = 300;
        auto ws = socket(session(late));
        auto connecting = ws->connect();
        ASSERT_TRUE(waitForConnections(1));
        if (drop)
            ws.reset();
        else
            ws->close();
        EXPECT_FALSE(awaitTask(std::move(connecting)).isOk());
        QTest::qWait(600);  // past the late accept
        EXPECT_EQ(m_sim.speech().openAtMost(), 0);
        EXPECT_TRUE(connections().front().closed);
        // After a drop the pointer is null, so only the close case can still ask the socket.
        if (ws) {
            EXPECT_FALSE(ws->isConnected());
        }
    }
}

TEST_F(SpeechSocket, MessagesArriveWholeAsTextOrBytes) {
    SpeechScript script;
    script.frameSize = 7;  // every message in many frames
    script.malformed = true;
    script.error = true;
    auto ws = socket(session(script));
    ASSERT_TRUE(awaitTask(ws->connect()).isOk());
    // The binary message comes last, so with seven messages six are texts. That is why the texts
    // are compared with what the service sent, and messages.back() is checked on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= 7; }, 5000));
    const auto sent = connections().front().sent;
    const auto got = texts();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i].toStdString(), sent[i]);
    EXPECT_EQ(Json::parse(got[1].toStdString())["action"], "error");
    const auto* bytes = std::get_if<QByteArray>(&messages.back());
    ASSERT_TRUE(bytes) << "a binary message comes as bytes";
    EXPECT_EQ(*bytes, QByteArray("\x01\x02", 2));
    EXPECT_TRUE(ws->isConnected()) << "an error message leaves the socket open";
}

TEST_F(SpeechSocket, TheServiceChecksATranslationBodysKeyOrderAndTypes) {
    const Json good =
        astRequestBody(AstBaseRequestParams::translation(QStringLiteral("ja"), 0), TranslationParams::to(std::nullopt));
    // Json is nlohmann's ordered_json, which keeps insertion order. The loop copies every
    // parameter except lang, and lang is then added last: the same values in a different order.
    Json swapped = Json{{"params", Json::object()}};
    for (const auto& [key, value] : good["params"].items())
        if (key != "lang") swapped["params"][key] = value;
    swapped["params"]["lang"] = "ja";
    Json wrongType = good;
    // Assigning to an existing key keeps its place, so only the type differs from the good body
    // and a violation cannot come from the order.
    wrongType["params"]["trans_strategy"] = "2";
    struct Case {
        const char* name;
        std::string body;
        bool violation;
    };
    for (const Case& c : {Case{"documented order, optional target absent", good.dump(), false},
                          Case{"lang moved to the end", swapped.dump(), true},
                          Case{"trans_strategy as text", wrongType.dump(), true}}) {
        SCOPED_TRACE(c.name);
        m_sim.speech().reset();
        auto ws = socket(session({}, c.body));
        ASSERT_TRUE(awaitTask(ws->connect()).isOk());
        // The first message shows that the service has taken up the session, so its violations can
        // be read now.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
        EXPECT_EQ(!m_sim.speech().violations().empty(), c.violation);
        ws->close();
        ASSERT_TRUE(waitClosed());
        // Cleared for the next case, whose wait for a first message would otherwise succeed at
        // once on this case's leftovers.
        messages.clear();
    }
}

TEST_F(SpeechSocket, AudioUpstreamBringsResultsBack) {
    struct Case {
        const char* name;
        std::string body;
        size_t messages;  // started, 3 transcripts, and a translation after each in a translation session
    };
    // 75 packets of 40 ms are 3000 ms of audio. With a result after every 25 packets, that gives
    // the three results at 1000, 2000 and 3000 ms.
    const auto packets = framedOpusPackets(75);
    const std::string translationBody =
        astRequestBody(AstBaseRequestParams::translation(QStringLiteral("cn"), 4), TranslationParams::to("en")).dump();
    for (const Case& c :
         {Case{"transcription", R"({"params":{"lang":"cn"}})", 4}, Case{"translation", translationBody, 7}}) {
        SCOPED_TRACE(c.name);
        messages.clear();
        m_sim.speech().reset();
        auto ws = socket(session({}, c.body));
        ASSERT_TRUE(awaitTask(ws->connect()).isOk());
        for (const auto& p : packets) ws->sendOpus(p);
        ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= c.messages; }, 5000));
        std::vector<AstBaseResponse> results, translations;
        // Starts at 1 to skip "started". The index runs over messages but is used on texts(),
        // which works because no binary message is expected in these sessions; the replies are
        // then sorted by type into the two lists.
        for (size_t i = 1; i < messages.size(); ++i) {
            const auto read = JsonRead::read<AstBaseResponse>(Json::parse(texts()[i].toStdString()));
            ASSERT_TRUE(read.isOk()) << read.error();
            (read.value().type == "translate" ? translations : results).push_back(read.value());
        }
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].result.bg, 0);
        EXPECT_EQ(results[0].result.ed, 1000) << "25 packets of 40 ms";
        EXPECT_FALSE(results[0].result.isFinal());
        EXPECT_TRUE(results[2].result.isFinal());
        EXPECT_EQ(results[2].result.ed, 3000);
        // The expected count tells the cases apart: 1 + 3 = 4 for a transcription, 1 + 3 + 3 = 7
        // for a translation.
        if (c.messages == 7) {
            ASSERT_EQ(translations.size(), 3u) << "each result is followed by its translation";
            EXPECT_FALSE(translations[0].result.isFinal());
            EXPECT_EQ(translations[0].result.isParagraphEnd, "0");
            EXPECT_TRUE(translations[2].result.isFinal());
            EXPECT_EQ(translations[2].result.dst, "译w3");
            EXPECT_EQ(translations[2].result.isParagraphEnd, "1");
        }
        ws->close();
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(connections().back().samples, 75u * 640);
    }
    EXPECT_TRUE(m_sim.speech().violations().empty());
}

// The process's peak resident memory since the last reset, in MB.
double peakMb() {
    // The line looks like "VmHWM:   51200 kB". Cutting the six characters of the label leaves a
    // number that stod reads past the spaces and up to the unit, so this example gives 50 MB. The
    // result is 0 when there is no such line.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}
// On Linux, writing 5 sets the peak back to the present resident size. The temporary stream is
// closed at the end of the statement, which flushes the write before the next reading.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A peer that sends a message no speech result comes near, whole in one
// frame (57 MB, or 400 MB) or in many small ones: the socket refuses it
// from what the frame or the message has come to, ends without holding it
// and says so; one
// that sends a frame that is not UTF-8 has its socket closed; one that
// closes with the same code itself (1009) ends it as a close, not as a
// refusal of this side's.
TEST_F(SpeechSocket, HostilePeersMessagesOverTheBoundAreRefusedUnread) {
    // The close code alone does not tell a refusal by this side from a close by the peer, as 1009
    // occurs in both; the expected Ended value does.
    struct Case {
        const char* name;
        HostileSpeech mode;
        WebSocketUtil::Ended ended;
        int closeCode;
        size_t bytes = HostileSpeechServer::kHugeBytes;
    };
    using Ended = WebSocketUtil::Ended;
    for (const Case& c : {Case{"hugeFrame", HostileSpeech::hugeFrame, Ended::messageTooLarge, 1009},
                          Case{"frameOf400MB", HostileSpeech::hugeFrame, Ended::messageTooLarge, 1009, 400u << 20},
                          Case{"hugeMessage", HostileSpeech::hugeMessage, Ended::messageTooLarge, 1009},
                          Case{"invalidUtf8", HostileSpeech::invalidUtf8, Ended::closed, 1007},
                          Case{"closesTooLarge", HostileSpeech::closesTooLarge, Ended::closed, 1009}}) {
        SCOPED_TRACE(c.name);
        messages.clear();
        HostileSpeechServer peer(c.mode, c.bytes);
        std::vector<WebSocketUtil::Ended> ends;
        // Without the reset, a peak from an earlier case or test could hide growth in this one,
        // since the high-water mark never falls by itself.
        resetPeak();
        const double before = peakMb();
        // Built directly because the fixture's socket() passes no callback for the end. The ends
        // vector is declared before the socket and so outlives the callback that refers to it.
        WebSocketUtil ws(
            peer.url(), [this](const WebSocketUtil::Message& m) { messages.push_back(m); },
            [&ends](WebSocketUtil::Ended how, qint64) { ends.push_back(how); });
        ASSERT_TRUE(awaitTask(ws.connect()).isOk());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.empty(); }, 10000)) << "the socket ends";
        EXPECT_FALSE(ws.isConnected());
        // The client reporting itself closed is not enough: the peer must also see the connection
        // go, or it could keep on sending.
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.clientGone(); }, 10000)) << "the connection is dropped";
        // Comparing with a vector of one element checks the kind of end and that it was reported
        // exactly once.
        EXPECT_EQ(ends, std::vector{c.ended}) << "told once";
        EXPECT_EQ(ws.closeCode(), c.closeCode);
        // The bound lies well below the smaller huge message of 57 MB, so a socket that gathered
        // it whole before refusing would exceed 30 MB.
        EXPECT_LT(peakMb() - before, 30.0) << "the program's memory grew with the message";
        // Buffers on the way take in some bytes even after the refusal, so the peer may get part
        // of its message out. Half leaves room for that: for 400 MB, sent() must stay below 200
        // MB.
        EXPECT_LT(peer.sent(), c.bytes / 2) << "the socket read on";
        std::cout << c.name << ": the peak grew by " << peakMb() - before << " MB; the peer got " << peer.sent()
                  << " of " << c.bytes << " bytes out\n";
        ASSERT_EQ(texts().size(), 1u) << "only the service's \"started\"";
        EXPECT_TRUE(texts().front().contains("started"));
    }
}

TEST_F(SpeechSocket, ErrorTextsAreScrubbedOfTheAddress) {
    const QString url = "ws://127.0.0.1:1/ast/0123456789abcdef";
    // The socket is never connected, so the empty callback is not called; scrubbing needs only the
    // address given to the constructor.
    WebSocketUtil ws(url, {});
    // The address appears in three forms: the full URL, its path and the bare token. The token is
    // part of each, so one search covers all three.
    const QString text = ws.scrubbed("failed: " + url + " (/ast/0123456789abcdef, 0123456789abcdef)");
    EXPECT_FALSE(text.contains("0123456789abcdef")) << text.toStdString();
}

}  // namespace

namespace {

// The simulator's own checks of what comes upstream.
TEST(SpeechSimulator, KeepsEachUpstreamBreachAsAViolation) {
    cloudsim::CloudSim sim;
    ASSERT_TRUE(sim.start());
    // A plain QWebSocket is used so that the test can send text and badly framed packets directly.
    QWebSocket raw;
    raw.open(QUrl(QString::fromStdString(sim.speech().openSession("{}"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 5000));
    QByteArray good = framedOpusPackets(1).front();
    QByteArray wrongLength = good;
    // The copy detaches on this write, so good stays intact. The sum is an int and needs the cast
    // back to char.
    wrongLength[1] = char(wrongLength[1] + 1);
    raw.sendBinaryMessage(good);
    raw.sendTextMessage("hello");
    raw.sendBinaryMessage(wrongLength);
    // The explicit length is needed because the literal begins with a zero byte; read as a C
    // string it would be empty.
    raw.sendBinaryMessage(QByteArray("\x00\x03\xff\xff\xff", 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.speech().violations().size() >= 3; }, 5000));
    const auto v = sim.speech().violations();
    // Four messages were sent and the first is valid. Since WebSocket messages arrive in order, a
    // violation for it would already be counted and make this four.
    EXPECT_EQ(v.size(), 3u);
    for (const auto& line : v) EXPECT_NE(line.find("violation"), std::string::npos);
    raw.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.speech().openNow() == 0; }, 5000));
    EXPECT_EQ(sim.speech().connections().front().closedBy, "client");
}

}  // namespace
