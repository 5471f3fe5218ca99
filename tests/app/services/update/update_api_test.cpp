// The update check against the simulator's update service: the signed
// request passes its checks, every kind of reply becomes the right code, a
// hang ends at the time-out, and the choice of the newest installer.

#include <QDeadlineTimer>
#include <QTemporaryDir>

#include "app/services/update/package_download.h"
#include "tests/app/services/update/update_sim_fixture.h"
#include "tests/support/hostile_http_server.h"

namespace {

using Json = nlohmann::ordered_json;
using cloudsim::Reply;

class UpdateApiTest : public UpdateSimFixture {
protected:
    AppUpdateResponse check() { return await(UpdateApi::checkUpdate()); }
    // Replaces the service's answer to the update check with a fixed reply, so a test controls
    // status, body, delay and headers without an offer.
    void script(Reply reply) { m_sim.setReply("POST", cloudsim::kUpdateCheckPath, std::move(reply)); }
    // Adds the package to the service first, since the entry describes a package by name, and
    // returns the entry as JSON text ready to be placed in a reply body.
    std::string entryText(const char* name, const char* version) {
        update().addPackage({.name = name, .bytes = "package"});
        cloudsim::UpdateOffer offer;
        offer.versionCode = version;
        return update().entry(name, offer).dump();
    }
};

// No package is offered, so the service answers 300012, its code for nothing newer. That answer,
// together with an empty problem text, shows that the signature, date and nonce were accepted.
TEST_F(UpdateApiTest, TheSignedRequestPassesTheServiceChecks) {
    const AppUpdateResponse response = check();
    EXPECT_EQ(response.code, "300012") << response.message.toStdString();
    EXPECT_FALSE(response.data.has_value());
    const auto received = m_sim.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].service, "update");
    EXPECT_EQ(received[0].problem, "");
    // rfind with position 0 tests for a prefix: it looks at the start of the text and nowhere
    // else.
    EXPECT_EQ(received[0].header("Authorization").rfind("hardware ", 0), 0u);
    const Json body = Json::parse(received[0].body);
    EXPECT_EQ(body["base"]["appid"], m_sim.secrets().updateAppId);
    EXPECT_EQ(body["base"]["clientVer"], "1");
    EXPECT_EQ(body["base"]["lang"], "zh-TW");
}

TEST_F(UpdateApiTest, TheServiceRefusesAWrongKeyAndAStaleClock) {
    configure({{"accessKeySecret", "not-the-secret-0123456789abcdefgh"}});
    EXPECT_EQ(check().code, "401");
    EXPECT_EQ(m_sim.received().back().problem, "Authorization signature does not match");
    configure({});
    // The correct key is back at this point, so the clock is the one thing wrong. 3600 s is 60
    // minutes, well past the 15 the service allows.
    m_clock.set(QDateTime::currentDateTime().addSecs(-3600));
    EXPECT_EQ(check().code, "401");
    EXPECT_EQ(m_sim.received().back().problem, "Date is more than 15 minutes off");
}

TEST_F(UpdateApiTest, NonceIsTheClockInHexAndDateHasNoPaddedDay) {
    EXPECT_EQ(UpdateApi::nonceText(QDateTime::fromMSecsSinceEpoch(0x19b2f0a1c3dLL)), "19b2f0a1c3d");
    EXPECT_EQ(UpdateApi::nonceText(QDateTime::fromMSecsSinceEpoch(15)), "f");
    const auto headers = UpdateApi::signedHeaders("/hardware/firmware/checkAppVersion", "{}", "id", "secret",
                                                  "Mon, 7 Dec 2026 09:05:03 GMT", "f");
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].first, "Authorization");
    EXPECT_EQ(headers[0].second.left(12), "hardware id:");
    // The header carries the Base64 of the 16 raw digest bytes, 24 characters, and not the usual
    // 32 hexadecimal digits.
    EXPECT_EQ(headers[1].second, "mZFLkyvTelC5g8XnyQrpOw==");  // MD5 of "{}"
    EXPECT_EQ(UpdateApi::checkPath(), "/hardware/firmware/checkAppVersion");
}

struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    QString code;
    int entries;  // -1: no data
    QString messageStart;
};

class UpdateApiReplyTest : public UpdateApiTest, public ::testing::WithParamInterface<ReplyCase> {};

// The HTTP status is judged before the body: serverError carries the code 000000 in its JSON and
// still becomes 500. A body with status 200 that cannot be read as expected becomes -1 with a
// message starting with "exception ".
TEST_P(UpdateApiReplyTest, EachReplyBecomesItsCode) {
    const ReplyCase& c = GetParam();
    std::string body = c.body;
    const std::string entry = entryText("Sonvale_1.1.0.exe", "2");
    // Each pass searches from the start again, so the loop ends because the inserted entry does
    // not itself contain the placeholder. Package names used here must keep it that way.
    for (std::string::size_type at; (at = body.find("ENTRY")) != std::string::npos;) body.replace(at, 5, entry);
    script(Reply{c.status, body});
    const AppUpdateResponse response = check();
    EXPECT_EQ(response.code, c.code) << response.message.toStdString();
    // Separates missing data, shown as -1, from an empty list, which would be 0.
    EXPECT_EQ(response.data ? int(response.data->size()) : -1, c.entries);
    EXPECT_TRUE(response.message.startsWith(c.messageStart)) << response.message.toStdString();
}

// Closes the object opened in the list case and adds fields around the data, including a null,
// which must not disturb the reading.
const std::string kTail = R"(,"tip":null,"traceId":"t","curTime":"1","ts":1})";

INSTANTIATE_TEST_SUITE_P(
    Replies, UpdateApiReplyTest,
    ::testing::Values(
        ReplyCase{"list", 200, R"({"code":"000000","message":"ok","data":[ENTRY,ENTRY])" + kTail, "000000", 2, "ok"},
        ReplyCase{"nothingNewer", 200, R"({"code":"300012","message":"latest"})", "300012", -1, "latest"},
        ReplyCase{"sizeAsText", 200, R"({"code":"000000","data":[{"pkgName":"a.exe","size":"12"}]})", "-1", -1,
                  "exception "},
        ReplyCase{"tsAsText", 200, R"({"code":"000000","ts":"x"})", "-1", -1, "exception "},
        ReplyCase{"entryNotAnObject", 200, R"({"code":"000000","data":[ENTRY,7]})", "-1", -1, "exception "},
        ReplyCase{"invalidUtf8", 200, "{\"code\":\"000000\",\"message\":\"\xC3\x28\"}", "-1", -1, "exception "},
        ReplyCase{"dataAbsent", 200, R"({"code":"000000","message":"ok"})", "000000", -1, "ok"},
        ReplyCase{"dataNull", 200, R"({"code":"000000","message":"ok","data":null})", "000000", -1, "ok"},
        ReplyCase{"notAnObject", 200, R"([1,2])", "-1", -1, "exception "},
        ReplyCase{"notJson", 200, "<html>", "-1", -1, "exception "},
        ReplyCase{"noContent", 204, "", "204", -1, "请求失败，状态码：204"},
        ReplyCase{"serverError", 500, R"({"code":"000000"})", "500", -1, "请求失败，状态码：500"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateApiTest, ARedirectIsAFailureAndNotFollowed) {
    // The target is the simulator itself, so a client that followed the redirect would show up as
    // a second received request.
    script(Reply{301, "", {}, false, {{"Location", m_sim.baseUrl() + "/elsewhere"}}});
    const AppUpdateResponse response = check();
    EXPECT_EQ(response.code, "301");
    EXPECT_FALSE(response.data.has_value());
    EXPECT_EQ(m_sim.received().size(), 1u) << "the redirect was followed";
}

class HostileUpdateTest : public UpdateApiTest, public ::testing::WithParamInterface<HostileBody> {};

// The check runs at start and every few minutes, recording or not: a body
// no service sends ends it at its ceiling instead of filling the memory.
TEST_P(HostileUpdateTest, AHostileReplyEndsTheCheckAtItsCeiling) {
    HostileHttpServer server(GetParam());
    configure({{"updateHost", server.url("").toStdString()}});
    // The overall limit is kept long so that the size ceiling ends the check. A short one could
    // end it first, with the same code -1 but another message.
    UpdateApi::setTimeouts({.connectMs = 5000, .overallMs = 20000});
    const AppUpdateResponse response = check();
    EXPECT_EQ(response.code, "-1");
    // The ceiling is 256 * 1024 = 262144 bytes. Matching the number in the message tells this
    // ending from the other causes of -1.
    EXPECT_TRUE(response.message.contains("262144 bytes allowed")) << response.message.toStdString();
    EXPECT_EQ(server.requests(), 1);
    expectStoppedEarly(server, GetParam());
    expectConnectionDropped(server);
}

// The package download has no ceiling and reads as fast as the peer
// sends: it ends when it is cancelled or stalls. A cancelled one drops its
// connection at once, however endless the body.
TEST_P(HostileUpdateTest, ACancelledDownloadDropsItsConnection) {
    HostileHttpServer server(GetParam());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto token = std::make_shared<DownloadCancelToken>();
    auto download = PackageDownload::fetch(QUrl(server.url("/Sonvale_Setup_2.exe")), folder.path(),
                                           "Sonvale_Setup_2.exe", token, {}, {.connectMs = 2000, .stallMs = 20000});
    // The event loop is turned by hand until the server has sent 1 MiB, so that the cancel hits a
    // transfer in full flow. The deadline keeps a silent server from hanging the test.
    QDeadlineTimer deadline(5000);
    while (server.sent() < 1024 * 1024 && !deadline.hasExpired()) QCoreApplication::processEvents();
    const size_t atCancel = server.sent();
    // If most of the body had already gone out, a dropped connection would prove little, so the
    // test stops here instead of passing by luck.
    ASSERT_LT(atCancel, HostileHttpServer::kMaxBytes / 2) << "the body was mostly through before the cancel";
    token->cancel();
    EXPECT_EQ(await(std::move(download)).kind, DownloadOutcome::Kind::cancelled);
    expectConnectionDropped(server, atCancel);
}

INSTANTIATE_TEST_SUITE_P(Bodies, HostileUpdateTest, hostileBodies(), hostileBodyTestName);

TEST_F(UpdateApiTest, ARefusedConnectionAndAHangEndAsMinusOne) {
    // Expects nothing to listen on this loopback port, so the connection is refused at once and
    // the time-outs play no part.
    configure({{"updateHost", "http://127.0.0.1:9"}});
    AppUpdateResponse response = check();
    EXPECT_EQ(response.code, "-1");
    EXPECT_TRUE(response.message.startsWith("exception ")) << response.message.toStdString();

    configure({});
    UpdateApi::setTimeouts({.connectMs = 5000, .overallMs = 300});
    // The last value makes the server hold the connection without answering, so the check can end
    // only through the 300 ms limit set above.
    script(Reply{200, "{}", std::chrono::milliseconds(0), true});
    response = check();
    EXPECT_EQ(response.code, "-1");
    EXPECT_TRUE(response.message.contains("no reply within 300 ms")) << response.message.toStdString();
}

TEST_F(UpdateApiTest, AnAddressThatIsNeitherHttpsNorLoopbackIsNotAsked) {
    configure({{"updateHost", "http://update.example.invalid"}});
    const AppUpdateResponse response = check();
    EXPECT_EQ(response.code, "-1");
    EXPECT_TRUE(m_sim.received().empty());
}

// The url joins name and version, as in u-x.exe-12, which lets a test tell which entry won even
// when two have the same version.
AppUpdateData package(const char* name, const char* version) {
    AppUpdateData d;
    d.pkgName = name;
    d.newAppVer = version;
    d.url = QString("u-") + name + "-" + version;
    return d;
}

struct UpdateChoiceCase {
    const char* name;
    std::vector<AppUpdateData> entries;
    std::optional<QString> chosen;  // the url of the winner
};

class UpdateChoiceTest : public ::testing::TestWithParam<UpdateChoiceCase> {};

// A name counts as an installer when it contains .exe in lower case, at any position, and its
// version must be a decimal number. Among equal versions the later entry wins: of 12, 9 and 12 the
// third is chosen.
TEST_P(UpdateChoiceTest, PicksTheNewestInstaller) {
    AppUpdateResponse response;
    response.code = "000000";
    response.data = GetParam().entries;
    const auto chosen = UpdateApi::getLatestAppData(response);
    // Reduces the winner to its url, while an empty choice stays empty and can be compared with
    // the expected nullopt.
    EXPECT_EQ(chosen ? std::optional<QString>(chosen->url) : std::nullopt, GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, UpdateChoiceTest,
    ::testing::Values(
        UpdateChoiceCase{"upperCaseExeAndMsiDropped", {package("A.EXE", "5"), package("a.msi", "6")}, std::nullopt},
        UpdateChoiceCase{"exeInTheMiddleKept", {package("a.exe.zip", "3"), package("a.msi", "9")}, "u-a.exe.zip-3"},
        UpdateChoiceCase{
            "laterOfEqualsWins", {package("x.exe", "12"), package("y.exe", "9"), package("z.exe", "12")}, "u-z.exe-12"},
        UpdateChoiceCase{"comparedAsNumbers", {package("ten.exe", "10"), package("nine.exe", "9")}, "u-ten.exe-10"},
        UpdateChoiceCase{
            "nonDecimalSkipped", {package("a.exe", "2"), package("b.exe", "3b"), package("c.exe", "")}, "u-a.exe-2"},
        UpdateChoiceCase{"onlyNonDecimal", {package("b.exe", "v3")}, std::nullopt}, UpdateChoiceCase{"empty", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateChoice, NoDataChoosesNothing) { EXPECT_FALSE(UpdateApi::getLatestAppData(AppUpdateResponse{}).has_value()); }

// The force value is compared as text, so "02" does not force although it equals 2 as a number. A
// missing value, or a missing strategy altogether, counts as not forced.
TEST(UpdateStrategy, OnlyTwoForces) {
    for (const auto& [json, forced] : std::vector<std::pair<std::string, bool>>{{R"({"force":"2"})", true},
                                                                                {R"({"force":"1"})", false},
                                                                                {R"({"force":"0"})", false},
                                                                                {R"({"force":"02"})", false},
                                                                                {R"({})", false}}) {
        const auto data = AppUpdateData::fromJson(Json::parse(R"({"installStrategy":)" + json + "}"));
        EXPECT_EQ(data.installStrategy.isForce(), forced) << json;
    }
    EXPECT_FALSE(AppUpdateData::fromJson(Json::parse("{}")).installStrategy.isForce());
}

}  // namespace
