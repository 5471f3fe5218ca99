// The signed client against the loopback simulator: header sets and their
// fallbacks, refusals before sending, statuses, deadlines, multipart uploads
// and what the log may not hold.

#include <QTemporaryFile>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/framework/registry.h"
#include "app/models/usb/device_state.h"
#include "tests/app/api/sim_fixture.h"

namespace {

// One row of the header table, filled by position in the brace lists below, so the member order
// matters. `userId` tells a missing id (`std::nullopt`) from an empty one; the last two rows
// expect both to end in the configured fallback.
struct FallbackCase {
    const char* name;
    std::optional<QString> userId;
    QString deviceId;
    QString sn;
    std::string expectUserId;  // empty: the configured fallback
    std::string expectSn;      // empty: the configured fallback
};

// A listening socket whose accept queue is full, so a further connection
// attempt hangs in its handshake: the connect phase never ends.
class UnacceptingListener {
public:
    // Nothing ever accepts on this socket, so the connections opened here stay queued for as long
    // as the object lives. It has to outlive the request that is meant to hang.
    UnacceptingListener() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, which lets the kernel choose a free one. `getsockname` then
        // writes the chosen port back into `address`, and the fillers below connect to that.
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // A backlog of 0 keeps the accept queue as short as the kernel allows, so a few fillers
        // are enough to use it up.
        listen(m_listener, 0);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int& filler : m_fillers) {
            // Non-blocking, because once the queue is full a blocking `connect` would hang this
            // constructor just as the tested client is meant to hang.
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~UnacceptingListener() {
        for (int filler : m_fillers) close(filler);
        close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[3] = {-1, -1, -1};
    int m_port = 0;
};

}  // namespace

class HttpHeaderFallbacks : public SimFixture, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(HttpHeaderFallbacks, SendsTheSignedSetTheServiceAccepts) {
    const FallbackCase& c = GetParam();
    auto& sources = HttpUtil::instance().sources();
    // The sources belong to the `HttpUtil` singleton and stay replaced after the test body.
    // `SimFixture::SetUp` assigns the defaults again before the next test.
    sources.userId = [&] { return c.userId; };
    sources.deviceId = [&] { return c.deviceId; };
    sources.selectedSn = [&] { return c.sn; };
    const auto reply = await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET"));
    ASSERT_TRUE(reply) << reply.error();
    // Has to stop the test on failure: `front()` on an empty list is undefined.
    ASSERT_EQ(m_sim.received().size(), 1u);
    const cloudsim::Received r = m_sim.received().front();
    EXPECT_TRUE(r.signatureValid) << r.problem;
    EXPECT_EQ(r.session, kSession);
    // The fallback is compared with the simulator's own value, because the services file was
    // written from `servicesConfig()`. In the noUserId row the source gives `std::nullopt` and
    // `expectUserId` is empty, so `fallbackUserId` must arrive.
    EXPECT_EQ(r.header("X-User-Id"), c.expectUserId.empty() ? m_sim.secrets().fallbackUserId : c.expectUserId);
    EXPECT_EQ(r.header("X-SN-Id"), c.expectSn.empty() ? m_sim.secrets().fallbackSn : c.expectSn);
    EXPECT_EQ(r.header("X-Phone-Device-Id"), c.deviceId.toStdString());
    EXPECT_EQ(r.header("X-Check"), "1");
    EXPECT_EQ(r.header("X-Model"), "OS1");
    EXPECT_EQ(r.header("X-Platform"), "linux");
    EXPECT_NE(r.header("X-User-Agent").find(" (linux "), std::string::npos) << r.header("X-User-Agent");
    // For the time and the signature only the length is compared, since both change with the
    // clock. Whether the signature matches the request is the simulator's verdict in
    // `signatureValid` above.
    EXPECT_EQ(r.header("X-UTCTime").size(), 29u);
    EXPECT_EQ(r.header("New-Signature").size(), 64u);
}

// The last argument turns each row's name into the test's suffix. GoogleTest accepts only letters,
// digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpHeaderFallbacks,
    ::testing::Values(FallbackCase{"everything", QString("1000001"), "dev-1", "SN-A1", "1000001", "SN-A1"},
                      FallbackCase{"noRecorder", QString("1000001"), "dev-1", "", "1000001", ""},
                      FallbackCase{"noDeviceId", QString("1000001"), "", "SN-A1", "1000001", "SN-A1"},
                      FallbackCase{"noUserId", std::nullopt, "dev-1", "", "", ""},
                      FallbackCase{"emptyUserId", QString(""), "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, TheSerialNumberHeaderFollowsTheSelectedRecorder) {
    auto& registry = fw::Registry::instance();
    // The registry is shared by the process, so a `DeviceState` left there is taken out before
    // this test puts in its own.
    registry.remove<DeviceState>();
    auto* devices = registry.putPermanent(std::make_unique<DeviceState>());
    usb::DeviceInfo recorder;
    recorder.path = "/dev/ttyACM0";
    recorder.sn = "OS1A0000009";
    devices->updateDeviceList({recorder});  // listed, not yet selected: reading the selection picks it
    ASSERT_TRUE(await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET")));
    // Both steps are needed. Reading the selection picks a listed recorder, so clearing the
    // selection alone would let the next request pick the same one again.
    devices->updateDeviceList({});
    devices->updateSelectedDevice(std::nullopt);
    ASSERT_TRUE(await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET")));
    registry.remove<DeviceState>();
    // A local copy in order of arrival. Each request was awaited before the next, so index 0 is
    // the one with a recorder and index 1 the one without.
    const auto received = m_sim.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("X-SN-Id"), "OS1A0000009");
    EXPECT_EQ(received[1].header("X-SN-Id"), m_sim.secrets().fallbackSn);
}

TEST_F(SimFixture, WithoutSessionNothingIsSentAndTheCallerGetsAnError) {
    // A session that was never set and one that is an empty string must be refused alike, by plain
    // requests and by uploads.
    for (const std::optional<QString>& session : {std::optional<QString>(), std::optional<QString>("")}) {
        UserInfo::instance().session = session;
        const auto reply = await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET"));
        EXPECT_FALSE(reply);
        const auto upload = await(HttpUtil::instance().multipartRequest(url("/storage/upload"), "/etc/hostname", {}));
        EXPECT_FALSE(upload);
    }
    // Checked once after the loop, so a single request slipping out of the four attempts fails the
    // test.
    EXPECT_TRUE(m_sim.received().empty());
}

TEST_F(SimFixture, RefusesAddressesBeforeSending) {
    for (const char* address : {"http://example.invalid/vantic/v1/member/user", "ftp://127.0.0.1/x", "not a url"}) {
        const auto reply = await(HttpUtil::instance().request(QUrl(address), "GET"));
        EXPECT_FALSE(reply) << address;
    }
    EXPECT_TRUE(m_sim.received().empty());
}

TEST_F(SimFixture, OnlyTwoHundredsAreReplies) {
    struct Case {
        int status;
        bool ok;
    };
    for (const Case c : {Case{200, true}, Case{204, true}, Case{301, false}, Case{404, false}, Case{500, false}}) {
        // The body stays the same in each round, so the status alone decides the outcome. The 301
        // carries no `Location`, so there is nothing to follow.
        m_sim.setReply("GET", "/vantic/v1/member/user", {c.status, R"({"code":"000000"})"});
        const auto reply = await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET"));
        EXPECT_EQ(reply.isOk(), c.ok) << c.status;
        if (!c.ok) {
            EXPECT_NE(reply.error().find(std::to_string(c.status)), std::string::npos) << reply.error();
        }
    }
}

TEST_F(SimFixture, ConnectTimeOutAndASlowConnectedReplyAreToldApart) {
    // Milliseconds: the first value limits the connect phase, the second the whole request. The
    // hung handshake must therefore end at 300, well before 3000.
    HttpUtil::instance().setTimeouts({300, 3000});
    UnacceptingListener listener;
    const auto hung = await(HttpUtil::instance().request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/vantic/v1/member/user").arg(listener.port())), "GET"));
    ASSERT_FALSE(hung);
    EXPECT_NE(hung.error().find("connect time-out"), std::string::npos) << hung.error();

    // 900 ms is past the connect limit of 300 but within the overall 3000. The request succeeds
    // only if the connect limit stops counting once the connection stands.
    m_sim.setReply("GET", "/vantic/v1/member/user", {200, R"({"code":"000000"})", std::chrono::milliseconds(900)});
    const auto slow = await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET"));
    EXPECT_TRUE(slow) << slow.error();

    // The overall limit drops to 800 so that the silent reply, which connects but never answers,
    // ends quickly and with the other error text.
    HttpUtil::instance().setTimeouts({300, 800});
    m_sim.setReply("GET", "/vantic/v1/member/user", {200, "", {}, true});
    const auto silent = await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET"));
    ASSERT_FALSE(silent);
    EXPECT_NE(silent.error().find("no reply within"), std::string::npos) << silent.error();
}

TEST_F(SimFixture, MultipartFieldsAndFileArriveIntact) {
    // The name holds non-ASCII characters and a space to test how the file name is encoded in the
    // multipart header. Qt replaces the XXXXXX with random characters.
    QTemporaryFile file(m_dir.filePath("录音 01_XXXXXX.wav"));
    ASSERT_TRUE(file.open());
    QByteArray content;
    // 7 and 256 have no common factor, so each run of 256 bytes holds every byte value once,
    // including NUL, CR and LF. A body treated as text or cut at a NUL would not compare equal.
    for (int i = 0; i < 300000; ++i) content.append(static_cast<char>(i * 7));
    file.write(content);
    // Closing flushes the content to disk before the client reads it by name. The file itself
    // stays until `file` is destroyed.
    file.close();
    std::string problem;
    // The grant is made directly in the simulator, without a request, so the upload is the first
    // entry in `received()`.
    m_sim.orders().issueGrant({{"fileSize", content.size()}, {"code", "4"}, {"fileName", "录音.wav"}}, "", problem);
    const cloudsim::Grant g = m_sim.orders().grants().at(0);
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    // The first list becomes form parts and the second query parameters, which is why `path` is
    // read back with `part` and `signature` with `queryValue`.
    const auto reply = await(HttpUtil::instance().multipartRequest(url(cloudsim::kStorageUploadPath), file.fileName(),
                                                                   {{"path", text(g.path)}},
                                                                   {{"appId", text(g.appId)},
                                                                    {"accessKeyId", text(g.accessKeyId)},
                                                                    {"utc", text(g.utc)},
                                                                    {"uuid", text(g.uuid)},
                                                                    {"signature", text(g.signature)}}));
    ASSERT_TRUE(reply) << reply.error();
    const cloudsim::Received r = m_sim.received().at(0);
    EXPECT_TRUE(r.problem.empty()) << r.problem;
    ASSERT_NE(r.part("file"), nullptr);
    EXPECT_EQ(r.part("file")->content, content.toStdString());
    EXPECT_EQ(r.part("file")->filename, QFileInfo(file.fileName()).fileName().toStdString());
    EXPECT_EQ(r.part("path")->content, g.path);
    EXPECT_EQ(r.queryValue("signature"), g.signature);  // "+" and "/" survive the query encoding
}

TEST_F(SimFixture, AgreementClientSignsWithoutSession) {
    // Undoes the sign-in done by `SetUp`; the configured keys stay loaded, so signing is still
    // possible.
    UserInfo::instance().clear();
    const auto reply = await(HttpUtil::instance().getAgreementData(url("/vantic/v1/introduction/info/privacy")));
    ASSERT_TRUE(reply) << reply.error();
    const cloudsim::Received r = m_sim.received().at(0);
    EXPECT_TRUE(r.signatureValid) << r.problem;
    EXPECT_EQ(r.header("X-Session"), "");
    EXPECT_EQ(r.header("X-SN-Id"), "");  // the signed-out set has no further identity
}

TEST_F(SimFixture, RequestsWithinOneSecondShareTimeAndSignature) {
    const QDateTime fixed(QDate(2026, 12, 14), QTime(13, 38, 8, 100), Qt::UTC);
    int calls = 0;
    // Each reading moves the clock by 500 ms: 08.100, then 08.600, then 09.100. The two header
    // sets agree only while `signedHeaders` reads the clock once per call. The lambda refers to
    // locals, so it must not be called after this test; the next `SetUp` replaces it.
    HttpUtil::instance().sources().now = [&] { return fixed.addMSecs(calls++ * 500); };
    const auto first = HttpUtil::instance().signedHeaders();
    const auto second = HttpUtil::instance().signedHeaders();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.value(), second.value());
    // The signature has to be the last entry of the list, not just present in it.
    EXPECT_EQ(first.value().back().first, "New-Signature");
}

TEST_F(SimFixture, LogHoldsNoSessionSignatureOrKey) {
    // One request succeeds and one fails, so that the log lines of both outcomes are searched.
    ASSERT_TRUE(await(HttpUtil::instance().request(url("/vantic/v1/feedback?x=1"), "POST",
                                                   nlohmann::ordered_json{{"content", "secret body"}})));
    m_sim.setReply("GET", "/vantic/v1/member/user", {500, R"({"token":"reply body"})"});
    ASSERT_FALSE(await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET")));
    const cloudsim::Received r = m_sim.received().at(0);
    // The session is looked for both as the plain value and as it travelled in the header.
    const std::vector<std::string> secrets{kSession,
                                           r.header("X-Session"),
                                           r.header("New-Signature"),
                                           m_sim.secrets().sessionHeaderKey,
                                           m_sim.secrets().signingPrefix,
                                           "secret body",
                                           "reply body"};
    const std::string log = m_log.join('\n').toStdString();
    // These two show that the requests were logged at all; without them an empty log would pass
    // the search below.
    EXPECT_NE(log.find("/vantic/v1/feedback"), std::string::npos);
    EXPECT_NE(log.find("500"), std::string::npos);
    // An empty entry fails here too, because `find("")` returns 0 and not `npos`. A header missing
    // from the request is therefore noticed.
    for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(SimFixture, FollowsRedirectsOnlyWithinTheSameOrigin) {
    // Shares the first simulator's secrets but has its own base URL. A request that did reach it
    // would be recorded, so only the origin sets the two targets apart.
    cloudsim::CloudSim elsewhere(m_sim.secrets());
    ASSERT_TRUE(elsewhere.start());
    struct Case {
        std::string location;
        bool ok;
    };
    const std::vector<Case> cases{{m_sim.baseUrl() + "/vantic/v1/member/privilege/gift", true},
                                  {elsewhere.baseUrl() + "/vantic/v1/member/privilege/gift", false}};
    for (const Case& c : cases) {
        m_sim.setReply("GET", "/vantic/v1/member/user", {302, "", {}, false, {{"Location", c.location}}});
        const auto reply = await(HttpUtil::instance().request(url("/vantic/v1/member/user"), "GET"));
        EXPECT_EQ(reply.isOk(), c.ok) << c.location;
    }
    // The failed reply alone would not prove that the redirect target was never contacted.
    EXPECT_TRUE(elsewhere.received().empty());
}
