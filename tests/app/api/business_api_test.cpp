// Every business and storage call as the simulator receives it, the replies
// read back, and the offline-order flow stopping at the first failing code.

#include <QTemporaryFile>

#include "app/api/business_api.h"
#include "app/api/kiv_api.h"
#include "tests/app/api/sim_fixture.h"

namespace {

// Drives the API clients against the simulator in SimFixture and checks both ends: what the
// simulator recorded and what the caller got back. A table of rows covers single calls, each with
// a closure that runs the call inside the test and the request it must produce. Two further tests
// script bad replies with setReply and check the results, one of them the log line too. The order
// flow chains five calls, feeding earlier replies into later ones, and must stop where a scripted
// code fails.
struct CallCase {
    const char* name;
    std::function<bool()> call;  // runs the call, true when it read a success reply
    const char* method;
    const char* target;
    const char* refusal = "";  // why the simulator refuses an order call that names nothing it holds
};

// Two checks in order: isOk says a reply was received and read, isSuccess that the reply itself
// reports success. value() is reached only when there is one.
template <typename T>
bool succeeded(const engine::Result<T>& result) {
    return result.isOk() && result.value().isSuccess();
}

}  // namespace

class BusinessCalls : public SimFixture, public ::testing::WithParamInterface<CallCase> {};

TEST_P(BusinessCalls, ReachTheServiceWithTheirMethodAndPath) {
    const std::string refusal = GetParam().refusal;
    // The refusal drives both outcomes: empty means the call must succeed, and any text means it
    // must fail with that text recorded as the problem.
    EXPECT_EQ(GetParam().call(), refusal.empty());
    // Stops the test when nothing arrived, since front() on an empty list is undefined; it also
    // catches a call sent twice.
    ASSERT_EQ(m_sim.received().size(), 1u);
    const cloudsim::Received r = m_sim.received().front();
    EXPECT_EQ(r.method, GetParam().method);
    EXPECT_EQ(r.target, GetParam().target);
    EXPECT_EQ(r.problem, refusal);
}

// Targets are compared as raw text, escapes included: the order id o/1?x has to arrive as
// o%2F1%3Fx, or its slash would split the path and its question mark start the query. The last
// argument names each test after its row, so row names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BusinessCalls,
    ::testing::Values(
        CallCase{"membership", [] { return succeeded(SimFixture::await(BusinessApi::getUserMembershipInfo())); }, "GET",
                 "/vantic/v1/member/user"},
        CallCase{"benefits", [] { return succeeded(SimFixture::await(BusinessApi::getUserBenefitsInfo())); }, "GET",
                 "/vantic/v1/member/privilege/gift"},
        CallCase{"feedback", [] { return succeeded(SimFixture::await(BusinessApi::feedback({}))); }, "POST",
                 "/vantic/v1/feedback"},
        CallCase{"agreementSigned",
                 [] { return SimFixture::await(BusinessApi::getAgreement("privacy", false)).isOk(); }, "GET",
                 "/vantic/v1/introduction/info/privacy"},
        CallCase{"agreementSignedOut",
                 [] {
                     // Done inside the closure because the table is built before the tests run;
                     // the sign-out has to come right before the call.
                     UserInfo::instance().clear();
                     return SimFixture::await(BusinessApi::getAgreement("user agreement", true)).isOk();
                 },
                 "GET", "/vantic/v1/introduction/info/user%20agreement"},
        CallCase{"authorization",
                 [] {
                     return succeeded(SimFixture::await(BusinessApi::getAuthorization({1, "4", "a"})));
                 },
                 "POST", "/cloud/v2/authorization"},
        CallCase{"uploadCallback", [] { return succeeded(SimFixture::await(BusinessApi::uploadCallback({}))); }, "POST",
                 "/cloud//v2/upload/callback", "the callback names no object stored here"},
        CallCase{"createOrder", [] { return succeeded(SimFixture::await(BusinessApi::createIstOrder({}))); }, "POST",
                 "/PellowAIService/v1/pellowOrders", "the order names no object stored here"},
        CallCase{"orderResult", [] { return succeeded(SimFixture::await(BusinessApi::getIstOrderResult("o/1?x"))); },
                 "GET", "/PellowAIService/v1/pellowAudios/o%2F1%3Fx/transcriptResults?resultType=1", "no such order"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, BusinessFailuresReachTheCaller) {
    struct Case {
        cloudsim::Reply reply;
        bool ok;
    };
    // ok is about isOk alone. The fourth row lacks the success field and fails despite its code,
    // and the fifth fails on status 500 although its body has everything.
    const std::vector<Case> cases{
        {{200, R"({"code":"020002","success":false,"desc":"session ended"})"}, true},  // a code is no failure
        {{200, ""}, false},
        {{200, "not json"}, false},
        {{200, R"({"code":"000000","desc":""})"}, false},
        {{500, R"({"code":"000000","success":true,"desc":""})"}, false},
    };
    for (const Case& c : cases) {
        m_sim.setReply("GET", "/vantic/v1/member/user", c.reply);
        const auto reply = await(BusinessApi::getUserMembershipInfo());
        EXPECT_EQ(reply.isOk(), c.ok) << c.reply.body;
    }
}

TEST_F(SimFixture, UploadFailuresAreLoggedUnderKivApi) {
    m_sim.setReply("POST", cloudsim::kStorageUploadPath, {200, R"({"code":"000000","desc":""})"});
    const auto reply =
        await(KivApi::uploadFile("/etc/hostname", {{"path", "p"}}, url(cloudsim::kStorageUploadPath),
                                 KivApi::grantQuery({"p", "", "sim-app", "sim-access", "2026-12-14T13:38:08Z",
                                                     "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", "ab+c/d=="})));
    ASSERT_FALSE(reply);
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(reply.error().rfind("请求失败: ", 0), 0u);
    EXPECT_TRUE(m_log.filter("kivApi: 请求失败: ").size() == 1) << m_log.join('\n').toStdString();
}

// The offline order as the order flow runs it: grant, upload, callback,
// order, result; a code other than success ends it.
class OrderFlow : public SimFixture, public ::testing::WithParamInterface<int> {
protected:
    // Answers how many steps succeeded.
    int runFlow(const QString& filePath) {
        const auto grant = await(BusinessApi::getAuthorization({QFileInfo(filePath).size(), "4", "a.opus"}));
        // Missing data counts as a failed step even under a success code, since the next line
        // dereferences it.
        if (!succeeded(grant) || !grant.value().data) return 0;
        const AuthorizationResponse& g = *grant.value().data;
        const auto stored = await(KivApi::uploadFile(filePath, KivApi::grantFields(g), g.url, KivApi::grantQuery(g)));
        if (!succeeded(stored) || !stored.value().data) return 1;
        UploadCallbackRequest callback;
        // The object id from the upload goes into both the callback and the order; the simulator
        // refuses either when it names no object it stored.
        callback.cloudFileDTOS.push_back({"a.opus", stored.value().data->objectId, "1", 3, 1000});
        const auto registered = await(BusinessApi::uploadCallback(callback));
        if (!succeeded(registered)) return 2;
        OrderCreateRequest order;
        order.files.push_back({"a.opus", 3, 1000, stored.value().data->objectId});
        const auto created = await(BusinessApi::createIstOrder(order));
        if (!succeeded(created) || !created.value().biz) return 3;
        const auto result = await(BusinessApi::getIstOrderResult(created.value().biz->orderId));
        if (!succeeded(result)) return 4;
        return 5;
    }
};

TEST_P(OrderFlow, StopsAtTheFirstFailingCode) {
    const std::vector<std::pair<std::string, std::string>> steps{
        {"POST", "/cloud/v2/authorization"},
        {"POST", cloudsim::kStorageUploadPath},
        {"POST", "/cloud//v2/upload/callback"},
        {"POST", "/PellowAIService/v1/pellowOrders"},
        {"GET", "/PellowAIService/v1/pellowAudios/order-1/transcriptResults"}};
    // The parameter is both the index of the step made to fail and the number of steps that
    // succeed before it; 5 leaves every step alone.
    const int failing = GetParam();
    if (failing < static_cast<int>(steps.size())) {
        const bool ist = failing >= 3;
        const std::string body = failing == 1 ? R"({"code":"500100","desc":"full","sid":"s"})"
                                 : ist        ? R"({"code":"300008","desc":"not ready","traceId":"t"})"
                                              : R"({"code":"100001","success":false,"desc":"refused"})";
        // Status 200 leaves the code in the body as the sign of failure.
        m_sim.setReply(steps[failing].first, steps[failing].second, {200, body});
    }
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("abc");
    file.close();
    EXPECT_EQ(runFlow(file.fileName()), failing);
    const auto received = m_sim.received();
    // The failing step is still sent: for 2 that makes 3 requests, while 5 gives min(6, 5) = 5.
    ASSERT_EQ(received.size(), static_cast<size_t>(std::min<int>(failing + 1, steps.size())));
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].method, steps[i].first);
        // path is compared without the query, unlike target above, so the result step matches
        // without its resultType.
        EXPECT_EQ(received[i].path, steps[i].second);
        EXPECT_TRUE(received[i].problem.empty()) << received[i].problem;
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, OrderFlow, ::testing::Values(0, 1, 2, 3, 4, 5));
