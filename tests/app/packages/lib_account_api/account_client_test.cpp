// The account client against the simulator's account service: the twelve
// operations on the wire, refusals, every kind of reply ending in one result
// map, deadlines, redirects, fresh nonces and trace ids, the sign-in flows
// and what the trace may not hold.

#include <functional>
#include <vector>

#include <QTcpServer>
#include <QTimer>

#include <QTest>

#include "tests/app/packages/lib_account_api/account_sim_fixture.h"
#include "tests/support/hostile_http_server.h"

namespace {

using Json = nlohmann::ordered_json;

// Json is the ordered variant, so items() yields the members in the order they arrived on the
// wire. Comparing the returned vector therefore checks order as well as names; a sorted map type
// would hide a reordering.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// One row of the wire table. The public key is a parameter of call because the table is built
// before a fixture, and so before a key, exists; rows that encrypt no password ignore it.
struct OperationCase {
    const char* name;
    std::function<QCoro::Task<AccountResult>(const QString& publicKey)> call;
    std::string path;
    std::string param;  // the expected "param" without its password, as compact JSON
};
// GoogleTest finds this through the argument's namespace and prints the row's name in a failure
// instead of the raw bytes of the struct. It has to stay in the namespace of its type.
inline void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

// The SDK object is shared by the whole process, so the lambdas in the static tables can reach it
// without capturing a fixture.
AccountVetraSdk& sdk() { return AccountVetraSdk::instance(); }

// Where an expected param holds more than the call passes, the client has to add it: sendLoginCode
// gets only a phone, yet "expire":300 and "ccode":"86" must go out, and checkSession must add
// "expire":604800. Member order in these texts is part of the expectation. A password is left out
// because its ciphertext changes on each call.
const OperationCase kOperations[] = {
    {"getPublicKey", [](const QString&) { return sdk().getPublicKey(); }, "/login/account/getPuKey", "{}"},
    {"loginByPassword",
     [](const QString& k) { return sdk().loginByPassword("13800000000", "abc123", k, "rc", 604800); },
     "/login/account/byPwd", R"({"loginid":"13800000000","rcode":"rc","type":1,"expire":604800,"ccode":"86"})"},
    {"sendLoginCode", [](const QString&) { return sdk().sendLoginCode("13800000000"); }, "/login/phone/sendMsgCode",
     R"({"phone":"13800000000","expire":300,"ccode":"86"})"},
    {"loginByCode", [](const QString&) { return sdk().loginByCode("13800000000", "123456", "m1", 604800); },
     "/login/phone/checkCode", R"({"phone":"13800000000","mcode":"123456","msgid":"m1","expire":604800})"},
    {"checkSession", [](const QString&) { return sdk().checkSession("s1", "u1"); }, "/session/check",
     R"({"session":"s1","userid":"u1","expire":604800})"},
    {"exitForLogout", [](const QString&) { return sdk().exitForLogout("s1", "u1"); }, "/logout/exit",
     R"({"session":"s1","userid":"u1"})"},
    {"sendRegisterCode", [](const QString&) { return sdk().sendRegisterCode("13800000000"); },
     "/register/phone/sendMsgCode", R"({"phone":"13800000000","expire":300,"ccode":"86"})"},
    {"verifyRegisterCode", [](const QString&) { return sdk().verifyRegisterCode("13800000000", "123456", "m1"); },
     "/register/phone/checkCode", R"({"phone":"13800000000","mcode":"123456","msgid":"m1"})"},
    {"register", [](const QString& k) { return sdk().registerAccount("13800000000", "rc", k, "abc123"); },
     "/register/phone/submit", R"({"phone":"13800000000","rcode":"rc"})"},
    {"sendFindPwdCode", [](const QString&) { return sdk().sendFindPwdCode("13800000000"); },
     "/userinfo/findPwdV2/sendMsgCode", R"({"phone":"13800000000","expire":300,"ccode":"86"})"},
    {"checkFindPwdCode", [](const QString&) { return sdk().checkFindPwdCode("13800000000", "123456", "m1"); },
     "/userinfo/findPwdV2/checkCode", R"({"phone":"13800000000","mcode":"123456","msgid":"m1"})"},
    {"submitFindPwd", [](const QString& k) { return sdk().submitFindPwd("rc", "abc123", k); },
     "/userinfo/findPwdV2/submitPwd", R"({"rcode":"rc"})"},
};

}  // namespace

class AccountOperations : public AccountSim, public ::testing::WithParamInterface<OperationCase> {};

// The rows use made-up codes and ids, so the test does not ask for success. It checks what the
// service received and that the call still ended in a map with a code.
TEST_P(AccountOperations, SendPathParamOrderTypesAndConstants) {
    const OperationCase& c = GetParam();
    const AccountResult result = awaitTask(c.call(publicKey()));
    const auto r = onlyRequest();
    EXPECT_EQ(r.path, c.path);
    // A copy, so that erasing the password below leaves the recorded envelope as it was.
    Json param = r.envelope["param"];
    const Json expected = Json::parse(c.param);
    // r.password is the plain text recovered on the service side, while the envelope still holds
    // the ciphertext. One 128-byte RSA block is 172 characters in base64 (43 groups of 4). The
    // member is then removed, because random padding makes it impossible to write into the table.
    if (!r.password.empty()) {
        EXPECT_EQ(r.password, "abc123");
        EXPECT_EQ(param["password"].get<std::string>().size(), 172u);
        param.erase("password");
    }
    // Comparing the dumped text makes member order and value types count: 300 and "300" give
    // different texts, and so do two members that changed places.
    EXPECT_EQ(param.dump(), expected.dump());
    // The list is exact, so an added, missing or moved base member fails here.
    EXPECT_EQ(keysOf(r.envelope["base"]),
              (std::vector<std::string>{"appid", "modelid", "version", "devid", "ua", "traceid"}));
    EXPECT_EQ(r.envelope["base"]["modelid"], "Windows");
    EXPECT_FALSE(result.value("code").toString().isEmpty()) << "every operation ends in a map with a code";
}
// The row name becomes part of the test name, so it must be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, AccountOperations, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// One call that has to be turned down locally. The trace member is a fragment to look for in the
// joined trace, not a whole entry.
struct RefusalCase {
    const char* name;
    std::function<QCoro::Task<AccountResult>(const QString& publicKey)> call;
    const char* trace;
};
inline void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AccountRefusals : public AccountSim, public ::testing::WithParamInterface<RefusalCase> {};

// The refusal still arrives as an ordinary result map, so a caller needs no second path for bad
// arguments. The simulator's empty request list shows that the arguments are checked before
// anything is sent.
TEST_P(AccountRefusals, SendNothingAndAnswerOurOwnCode) {
    const RefusalCase& c = GetParam();
    const AccountResult result = awaitTask(c.call(publicKey()));
    EXPECT_EQ(result.value("code").toString(), AccountAPI::kRefused);
    EXPECT_FALSE(result.value("desc").toString().isEmpty()) << "a text the screen can show";
    // Only the presence of the key is asked for; its value may be null.
    EXPECT_TRUE(result.contains("error"));
    EXPECT_TRUE(m_sim.received().empty());
    EXPECT_TRUE(m_trace.join('\n').contains(c.trace)) << m_trace.join('\n').toStdString();
}
// Every row but the last leaves exactly one argument empty, so the trace must name that one. In
// badPublicKey all arguments are filled: "AAAA" is well-formed base64 for three bytes, passes the
// check for emptiness and fails only when the password is to be encrypted with it.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountRefusals,
    ::testing::Values(
        RefusalCase{"loginIdEmpty", [](const QString& k) { return sdk().loginByPassword("", "p", k, "r", 1); },
                    "loginId is empty."},
        RefusalCase{"passwordEmpty", [](const QString& k) { return sdk().loginByPassword("l", "", k, "r", 1); },
                    "password is empty."},
        RefusalCase{"publicKeyEmpty", [](const QString&) { return sdk().loginByPassword("l", "p", "", "r", 1); },
                    "publicKey is empty."},
        RefusalCase{"rCodeEmpty", [](const QString& k) { return sdk().loginByPassword("l", "p", k, "", 1); },
                    "rCode is empty."},
        RefusalCase{"phoneEmpty", [](const QString&) { return sdk().sendLoginCode(""); }, "phone is empty."},
        RefusalCase{"registerPhoneEmpty", [](const QString&) { return sdk().sendRegisterCode(""); }, "phone is empty."},
        RefusalCase{"findPwdPhoneEmpty", [](const QString&) { return sdk().sendFindPwdCode(""); }, "phone is empty."},
        RefusalCase{"mCodeEmpty", [](const QString&) { return sdk().loginByCode("1", "", "m", 1); }, "mCode is empty."},
        RefusalCase{"msgIdEmpty", [](const QString&) { return sdk().verifyRegisterCode("1", "2", ""); },
                    "msgId is empty."},
        RefusalCase{"sessionEmpty", [](const QString&) { return sdk().checkSession("", "u"); }, "session is empty."},
        RefusalCase{"userIdEmpty", [](const QString&) { return sdk().exitForLogout("s", ""); }, "userId is empty."},
        RefusalCase{"findPwdRcodeEmpty", [](const QString& k) { return sdk().submitFindPwd("", "p", k); },
                    "rCode is empty."},
        RefusalCase{"badPublicKey", [](const QString&) { return sdk().registerAccount("1", "r", "AAAA", "p"); },
                    "Encryption error: "}),
    [](const auto& info) { return std::string(info.param.name); });

// After reset() the client has no options to sign or address a request with. The call must still
// finish with a result map, since a caller is waiting on the task.
TEST_F(AccountSim, WithoutOptionsNothingIsSent) {
    AccountAPI::getInstance().reset();
    const AccountResult result = awaitTask(sdk().getPublicKey());
    EXPECT_EQ(result.value("code").toString(), AccountAPI::kRefused);
    // On the string list itself contains() compares whole entries, so this text must match an
    // entry completely, unlike the fragment searches on the joined trace.
    EXPECT_TRUE(
        m_trace.contains("AccountAPI: mConfigOptions is null, have you called initWithConfigOptions() method?"));
    EXPECT_TRUE(m_sim.received().empty());
}

// The AES key is the first 16 characters of the secret, and "short" has only 5. init() accepts
// such options, so the refusal has to come from the call itself.
TEST_F(AccountSim, ASecretTooShortForTheKeyIsRefused) {
    ConfigOptions o = options();
    o.accessKeySecret = "short";
    AccountAPI::getInstance().reset();
    ASSERT_TRUE(awaitTask(sdk().init(o)));
    EXPECT_EQ(awaitTask(sdk().getPublicKey()).value("code").toString(), AccountAPI::kRefused);
    EXPECT_TRUE(m_sim.received().empty());
}

// The code decides which members count: with "000000" only data is compared, and desc and
// expectError are ignored; with another code data is ignored.
struct ReplyCase {
    const char* name;
    cloudsim::AccountFault fault;
    QString code;
    QString desc;      // "*": any non-empty text
    QString data;      // checked on success
    bool expectError;  // "error" holds a text
};
inline void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class AccountReplies : public AccountSim, public ::testing::WithParamInterface<ReplyCase> {};

// Runs one and the same call, checkSession, against a service told to misbehave in a chosen way,
// so that differences in the result come from the reply alone.
TEST_P(AccountReplies, EachEndsInExactlyOneMap) {
    const ReplyCase& c = GetParam();
    account().setFault("/session/check", c.fault);
    // The 1500 lies between the two delays in the table: a reply held back for 300 still gets
    // through, one held back for 2500 does not. Changing it means checking both delay rows.
    AccountAPI::getInstance().setTimeouts({5000, 1500});
    const AccountResult result = awaitTask(sdk().checkSession("s1", "u1"));
    EXPECT_EQ(result.value("code").toString(), c.code);
    // The key lists are exact. A success has no desc or error, and a failure has no data, so a
    // caller can tell them apart by the keys as well as by the code.
    if (c.code == "000000") {
        EXPECT_EQ(result.keys(), (QStringList{"code", "data"}));
        EXPECT_EQ(result.value("data").toString(), c.data);
    } else {
        EXPECT_EQ(result.keys(), (QStringList{"code", "desc", "error"}));
        if (c.desc == "*")
            EXPECT_FALSE(result.value("desc").toString().isEmpty());
        else
            EXPECT_EQ(result.value("desc").toString(), c.desc);
        EXPECT_FALSE(result.value("desc").toString().contains("html")) << "no body in a desc";
        // The error key is present in every failure but holds null when a reply was received and
        // judged. A text there marks the transport failures: silent, lateReplyIsDropped and
        // dropped.
        EXPECT_EQ(result.value("error").isNull(), !c.expectError);
    }
    for (const auto& r : m_sim.received()) EXPECT_NE(r.path, "/moved") << "a redirect is never followed";
}
using Kind = cloudsim::AccountFault::Kind;
// Service codes and texts pass through unchanged, an HTTP error status becomes the code itself
// (502, 302), and a reply that cannot be read gives kUnreadable. Without a reply in time the code
// is -1. Absent and null data both become empty text, and an object becomes compact text with its
// member order kept: {"b": [1, 2], "a": "x"} turns into {"b":[1,2],"a":"x"}.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountReplies,
    ::testing::Values(
        ReplyCase{"sessionEnded", {Kind::code, "020002", "登录已失效"}, "020002", "登录已失效", "", false},
        ReplyCase{"otherCode", {Kind::code, "100001", "服务繁忙"}, "100001", "服务繁忙", "", false},
        ReplyCase{"dataAbsent", {Kind::dataAbsent}, "000000", "", "", false},
        ReplyCase{"dataNull", {Kind::dataNull}, "000000", "", "", false},
        ReplyCase{"dataObject",
                  {Kind::dataObject, "", "", R"({"b": [1, 2], "a": "x"})"},
                  "000000",
                  "",
                  R"({"b":[1,2],"a":"x"})",
                  false},
        ReplyCase{"page502", {Kind::page502}, "502", "*", "", false},
        ReplyCase{"undecryptable", {Kind::undecryptable}, AccountAPI::kUnreadable, "*", "", false},
        ReplyCase{"notJson", {Kind::notJson}, AccountAPI::kUnreadable, "*", "", false},
        ReplyCase{"noTextCode", {Kind::noTextCode}, AccountAPI::kUnreadable, "*", "", false},
        ReplyCase{"redirect", {Kind::redirect}, "302", "*", "", false},
        ReplyCase{"silent", {Kind::noAnswer}, "-1", "", "", true},
        ReplyCase{"slowButInTime", {Kind::delay, "", "", "{}", 300}, "020002", "登录已失效，请重新登录", "", false},
        ReplyCase{"lateReplyIsDropped", {Kind::delay, "", "", "{}", 2500}, "-1", "", "", true},
        ReplyCase{"dropped", {Kind::drop}, "200", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountSim, ARefusedConnectionIsATransportFailure) {
    // Listening once and closing again yields a port number on which nothing answers. The number
    // has to be read before close(), because a server that is not listening reports port 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    ConfigOptions o = options();
    o.url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    AccountAPI::getInstance().reset();
    ASSERT_TRUE(awaitTask(sdk().init(o)));
    const AccountResult result = awaitTask(sdk().getPublicKey());
    EXPECT_EQ(result.value("code").toString(), "-1");
    // The description is expected to be empty here; the reason for a transport failure stands in
    // error instead.
    EXPECT_EQ(result.value("desc").toString(), "");
    EXPECT_FALSE(result.value("error").toString().isEmpty());
}

// A sign-in whose connection is dropped after the service read it is not
// sent again behind the user's back: it arrives once and fails.
TEST_F(AccountSim, ASignInOnADroppedConnectionIsSentOnce) {
    AccountResult result;
    // The helper returns how often the request reached the service and hands back the call's
    // result through its second argument. Both are needed: the result alone looks the same whether
    // the request went out once or several times.
    const int arrived =
        arrivalsWhenDropped([this] { return sdk().loginByPassword("13800000000", "abc123", publicKey(), "rc", 604800); },
                            result);
    EXPECT_EQ(result.value("code").toString(), "-1");
    EXPECT_FALSE(result.value("error").toString().isEmpty());
    EXPECT_EQ(arrived, 1);
}

// A read, or ending a session, changes nothing when it arrives twice: a
// dropped connection is tried again on a fresh one, so a kept-alive
// connection the service closed does not lose a sign-out.
TEST_F(AccountSim, ACallThatChangesNothingTwiceIsTriedAgainWhenItsConnectionDrops) {
    // These calls take no public key, so the plain signature without a parameter is enough.
    struct Case {
        const char* name;
        std::function<QCoro::Task<AccountResult>()> call;
    };
    const std::vector<Case> cases = {
        {"public key", [] { return sdk().getPublicKey(); }},
        {"session check", [] { return sdk().checkSession("session", "user"); }},
        {"sign-out", [] { return sdk().exitForLogout("session", "user"); }},
    };
    for (const Case& c : cases) {
        AccountResult result;
        // At least 2 proves a second attempt without fixing how many there are. As the service
        // drops the later attempts too, the caller still gets a single failure with -1.
        EXPECT_GE(arrivalsWhenDropped(c.call, result), 2) << c.name;
        EXPECT_EQ(result.value("code").toString(), "-1") << c.name;
    }
}

namespace {
class HostileAccountTest : public AccountSim, public ::testing::WithParamInterface<HostileBody> {};
}  // namespace

// An account answer is one small record: a body no service sends ends the
// call at its ceiling as a transport failure.
TEST_P(HostileAccountTest, AHostileReplyEndsTheCallAtItsCeiling) {
    // The client is pointed at this server instead of the simulator, on a copy of the fixture's
    // options; reset() comes before init() so that the new address replaces the old one.
    HostileHttpServer server(GetParam());
    ConfigOptions o = options();
    o.url = server.url("");
    AccountAPI::getInstance().reset();
    ASSERT_TRUE(awaitTask(sdk().init(o)));
    const AccountResult result = awaitTask(sdk().getPublicKey());
    EXPECT_EQ(result.value("code").toString(), "-1");
    // A timeout would also give -1, so the code alone does not show what ended the call. The text
    // proves it was the size ceiling of 262144 bytes, which is 256 KiB.
    EXPECT_TRUE(result.value("error").toString().contains("262144 bytes allowed")) << result.value("error").toString().toStdString();
    // The result map cannot show whether the client went on reading after it had answered, so the
    // server's side is examined as well.
    expectStoppedEarly(server, GetParam());
    expectConnectionDropped(server);
}

INSTANTIATE_TEST_SUITE_P(Bodies, HostileAccountTest, hostileBodies(), hostileBodyTestName);

// Plain http is accepted for the loopback address, which other tests here use, but not for another
// host. init() takes the address and the call refuses it. Names under .invalid never resolve, so
// an attempt to send would show up as a transport failure instead of kRefused.
TEST_F(AccountSim, PlainHttpToAnotherHostIsRefusedBeforeSending) {
    ConfigOptions o = options();
    o.url = QStringLiteral("http://account.example.invalid");
    AccountAPI::getInstance().reset();
    ASSERT_TRUE(awaitTask(sdk().init(o)));
    EXPECT_EQ(awaitTask(sdk().getPublicKey()).value("code").toString(), AccountAPI::kRefused);
}

// Uses the callback interface directly, because a task gives one result and could not reveal a
// second callback.
TEST_F(AccountSim, ExactlyOneCallbackEvenWhenOnSuccessThrows) {
    int successes = 0;
    int failures = 0;
    bool done = false;
    RequestCallback callback;
    callback.onSuccess = [&](const Response&) {
        ++successes;
        // Set before the throw; otherwise the polling loop below would never see the end of the
        // call.
        done = true;
        throw std::runtime_error("screen went away");
    };
    callback.onFailure = [&](const QString&, const std::optional<QString>&, const std::optional<QString>&) {
        ++failures;
        done = true;
    };
    AccountAPI::getInstance().getPublicKey(callback);
    QEventLoop loop;
    QTimer poll;
    // The flag is polled instead of quitting the loop from the callback: a quit() issued before
    // exec() has started would be lost, and the test would hang.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    poll.start(10);
    loop.exec();
    // Runs the event loop for another 300 ms, so that a wrongly added onFailure after the
    // exception has time to arrive and be counted.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 0);
    // The exception must be caught by the client and leave its text in the trace, not escape into
    // the event loop.
    EXPECT_TRUE(m_trace.join('\n').contains("screen went away"));
}

// Two calls in quick succession usually carry the same Date, so it cannot be what tells them
// apart. The nonce is part of the signed text, and a fresh one therefore changes Authorization
// too.
TEST_F(AccountSim, TwoRequestsInOneSecondDifferInTraceIdNonceAndSignature) {
    awaitTask(sdk().getPublicKey());
    awaitTask(sdk().getPublicKey());
    const auto received = m_sim.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].header("Nonce"), received[1].header("Nonce"));
    EXPECT_NE(received[0].header("Authorization"), received[1].header("Authorization"));
    // The simulator's received() gives the HTTP side with its headers, while the account service's
    // requests() gives the opened envelopes; the trace id is visible only in the latter.
    const auto requests = account().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].envelope["base"]["traceid"], requests[1].envelope["base"]["traceid"]);
    for (const auto& r : requests) EXPECT_EQ(r.problem, "");
}

TEST_F(AccountSim, InitFillsUnknownForMissingFacts) {
    awaitTask(sdk().getPublicKey());
    const auto base = onlyRequest().envelope["base"];
    EXPECT_EQ(base["version"], "unknown");
    EXPECT_EQ(base["devid"], "unknown");
    EXPECT_EQ(base["ua"], "unknown");
    EXPECT_EQ(base["appid"], m_sim.secrets().accountAppId);
}

// One key is unset and the other is set to empty text, so both forms have to count as missing.
TEST_F(AccountSim, InitNamesTheMissingKeyWhenAnApplicationIdIsSet) {
    for (const char* key : {"accessKeyId", "accessKeySecret"}) {
        ConfigOptions o = options();
        if (std::string(key) == "accessKeyId")
            o.accessKeyId.reset();
        else
            o.accessKeySecret = "";
        const auto started = awaitTask(AccountAPI::getInstance().initWithConfigOptions(o));
        ASSERT_FALSE(started);
        // The message must name the key that is missing but not quote the secret. In the
        // accessKeyId round the real secret is still in the options, so a message that printed
        // them would be caught.
        EXPECT_NE(started.error().find(key), std::string::npos) << started.error();
        EXPECT_EQ(started.error().find(m_sim.secrets().accountKeySecret), std::string::npos);
    }
    ConfigOptions noApp;
    EXPECT_TRUE(AccountAPI::assertConfigProperties(noApp)) << "without an application id nothing is required";
}

// The steps depend on each other: sending gives the msgid, the simulator gives the code, verifying
// gives rcode and pukey for the registration, and signing in gives the session and user id used
// for the check and the sign-out.
TEST_F(AccountSim, RegisterSignInCheckSignOutAndTheSessionEnds) {
    const QString phone = "13912345678";
    const QString password = "Secret#2026";
    const AccountResult sent = awaitTask(sdk().sendRegisterCode(phone));
    ASSERT_EQ(sent.value("code").toString(), "000000");
    // data is JSON carried as text inside the result map, so it has to be parsed a second time to
    // reach its members.
    const QString msgId = QString::fromStdString(Json::parse(sent.value("data").toString().toStdString())["msgid"]);
    const QString code = QString::fromStdString(account().lastSmsCode(phone.toStdString()));
    ASSERT_EQ(code.size(), 6);

    // The wrong code is chosen to differ from the real one: should the service have drawn 000000,
    // 111111 is sent. The right code is then accepted with the same msgId, so one wrong try does
    // not use the message up.
    EXPECT_EQ(awaitTask(sdk().verifyRegisterCode(phone, code == "000000" ? "111111" : "000000", msgId))
                  .value("code")
                  .toString(),
              "110201");
    const AccountResult verified = awaitTask(sdk().verifyRegisterCode(phone, code, msgId));
    ASSERT_EQ(verified.value("code").toString(), "000000") << verified.value("desc").toString().toStdString();
    const Json keys = Json::parse(verified.value("data").toString().toStdString());
    const QString rcode = QString::fromStdString(keys["rcode"]);
    const QString pukey = QString::fromStdString(keys["pukey"]);
    ASSERT_EQ(awaitTask(sdk().registerAccount(phone, rcode, pukey, password)).value("code").toString(), "000000");
    EXPECT_EQ(account().passwordOf(phone.toStdString()), password.toStdString());
    EXPECT_NE(awaitTask(sdk().registerAccount(phone, rcode, pukey, password)).value("code").toString(), "000000")
        << "an rcode is single-use";

    // Signing in needs its own pukey and rcode from getPublicKey(); the rcode from the
    // verification was used up by the registration.
    const AccountResult key = awaitTask(sdk().getPublicKey());
    ASSERT_EQ(key.value("code").toString(), "000000");
    const Json keyData = Json::parse(key.value("data").toString().toStdString());
    const AccountResult login = awaitTask(sdk().loginByPassword(
        phone, password, QString::fromStdString(keyData["pukey"]), QString::fromStdString(keyData["rcode"]), 604800));
    ASSERT_EQ(login.value("code").toString(), "000000") << login.value("desc").toString().toStdString();
    const Json user = Json::parse(login.value("data").toString().toStdString());
    const QString session = QString::fromStdString(user["session"]);
    const QString userId = QString::fromStdString(user["userid"]);
    for (const char* member : {"userid", "session", "nickname", "sign"}) EXPECT_TRUE(user[member].is_string());

    EXPECT_EQ(awaitTask(sdk().checkSession(session, userId)).value("code").toString(), "000000");
    EXPECT_EQ(awaitTask(sdk().exitForLogout(session, userId)).value("code").toString(), "000000");
    // The same session was valid two calls earlier, so 020002 here is the effect of the sign-out
    // and not of a wrong id.
    const AccountResult ended = awaitTask(sdk().checkSession(session, userId));
    EXPECT_EQ(ended.value("code").toString(), "020002");
    EXPECT_FALSE(ended.value("desc").toString().isEmpty());

    for (const auto& r : account().requests()) EXPECT_EQ(r.problem, "") << r.path;
    const QString trace = m_trace.join('\n');
    // The first 16 characters of the secret are searched for separately because they serve as the
    // AES key and could be traced on their own. For the public key its first 40 characters stand
    // for the whole, which also catches a shortened print.
    for (const std::string& secret :
         {m_sim.secrets().accountKeySecret, m_sim.secrets().accountKeySecret.substr(0, 16), session.toStdString(),
          password.toStdString(), rcode.toStdString(), code.toStdString(), pukey.toStdString().substr(0, 40)})
        EXPECT_FALSE(trace.contains(QString::fromStdString(secret))) << "the trace holds a secret";
    for (const auto& r : m_sim.received()) {
        const std::string authorization = r.header("Authorization");
        // Authorization has the form "account id:signature", and only the part after the colon is
        // kept out of the trace. Without a colon, npos + 1 wraps to 0 and the whole header is
        // searched for.
        EXPECT_FALSE(trace.contains(QString::fromStdString(authorization.substr(authorization.find(':') + 1))));
        EXPECT_FALSE(trace.contains(QString::fromStdString(r.header("Content-Md5"))));
    }
    // Shows that the trace did record the requests; the searches above would also succeed on an
    // empty one.
    EXPECT_TRUE(trace.contains("AccountAPI: ********************REQUEST START********************"));
}

// The user is put straight into the simulator, so the flow starts at the sign-in by code without a
// registration.
TEST_F(AccountSim, RevokedSessionsAndWrongResetCodesAnswerTheirCodes) {
    account().addUser("13700000000", "Old#pass1");
    const AccountResult sent = awaitTask(sdk().sendLoginCode("13700000000"));
    const QString msgId = QString::fromStdString(Json::parse(sent.value("data").toString().toStdString())["msgid"]);
    const QString code = QString::fromStdString(account().lastSmsCode("13700000000"));
    const AccountResult login = awaitTask(sdk().loginByCode("13700000000", code, msgId, 604800));
    ASSERT_EQ(login.value("code").toString(), "000000");
    const Json user = Json::parse(login.value("data").toString().toStdString());
    // Ends the session on the service without the client's doing. The client has to learn of it
    // from the next check, with the same 020002 as after a sign-out.
    account().revokeSessions();
    EXPECT_EQ(
        awaitTask(sdk().checkSession(QString::fromStdString(user["session"]), QString::fromStdString(user["userid"])))
            .value("code")
            .toString(),
        "020002");

    const AccountResult reset = awaitTask(sdk().sendFindPwdCode("13700000000"));
    const QString resetId = QString::fromStdString(Json::parse(reset.value("data").toString().toStdString())["msgid"]);
    const QString right = QString::fromStdString(account().lastSmsCode("13700000000"));
    // Again the wrong code is picked to differ from the real one: 654321 is sent if the service
    // drew 123456.
    EXPECT_EQ(awaitTask(sdk().checkFindPwdCode("13700000000", right == "123456" ? "654321" : "123456", resetId))
                  .value("code")
                  .toString(),
              "390202");
    const AccountResult checked = awaitTask(sdk().checkFindPwdCode("13700000000", right, resetId));
    ASSERT_EQ(checked.value("code").toString(), "000000");
    const Json keys = Json::parse(checked.value("data").toString().toStdString());
    // The rcode and pukey come from the checked reset code, so this step cannot be done before
    // checkFindPwdCode() has succeeded.
    EXPECT_EQ(awaitTask(sdk().submitFindPwd(QString::fromStdString(keys["rcode"]), "New#pass2",
                                            QString::fromStdString(keys["pukey"])))
                  .value("code")
                  .toString(),
              "000000");
    // Reading the password from the service shows that the encrypted text was opened and stored,
    // which the success code alone would not.
    EXPECT_EQ(account().passwordOf("13700000000"), "New#pass2");
}

// Six bytes fit into one 128-byte RSA block, hence 172 base64 characters. Both calls use the same
// arguments, so only the random padding can make the ciphertexts differ.
TEST_F(AccountSim, ASixCharacterPasswordIsOneBlockThatDiffersEveryTime) {
    awaitTask(sdk().loginByPassword("13800000000", "abc123", publicKey(), "rc", 604800));
    awaitTask(sdk().loginByPassword("13800000000", "abc123", publicKey(), "rc", 604800));
    const auto requests = account().requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string a = requests[0].envelope["param"]["password"];
    const std::string b = requests[1].envelope["param"]["password"];
    EXPECT_EQ(a.size(), 172u);
    EXPECT_NE(a, b);
    EXPECT_EQ(requests[0].password, "abc123");
}
