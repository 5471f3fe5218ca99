// The speech session request against the simulator: the bodies as sent, the
// URL it hands out, and the three outcomes of a reply (a URL, "" after a
// logged failure, a failed result when the reply has the wrong shape).
#include <QElapsedTimer>

#include "app/api/business_api.h"
#include "tests/app/api/sim_fixture.h"

namespace {

// Each test first arranges the simulator, then calls ask(), which runs getAstUrl to its end
// through the fixture's await and hands back a plain result. The log lines that logged() searches
// are those gathered in m_log.
class SpeechUrl : public SimFixture {
protected:
    // Tests that care only about the reply call this without arguments: a transcription with both
    // values empty and no translation part.
    engine::Result<QString> ask(AstBaseRequestParams params = AstBaseRequestParams::transcription({}, {}),
                                std::optional<TranslationParams> translation = std::nullopt) {
        return await(BusinessApi::getAstUrl(std::move(params), std::move(translation)));
    }
    // Must come before ask(), since it sets what the simulator answers on this one route.
    void cannedReply(cloudsim::Reply reply) { m_sim.setReply("POST", "/vantic/v1/ast", std::move(reply)); }
    // A substring match, so a case can give just the fixed start of a line whose end varies, such
    // as a parser's message.
    bool logged(const QString& text) const {
        return std::any_of(m_log.begin(), m_log.end(), [&](const QString& line) { return line.contains(text); });
    }
};

TEST_F(SpeechUrl, SendsTheBodyAsBuiltAndGetsAFreshSessionEachTime) {
    struct Case {
        AstBaseRequestParams params;
        std::optional<TranslationParams> translation;
    };
    const std::vector<Case> cases{
        {AstBaseRequestParams::transcription({}, {}), std::nullopt},
        {AstBaseRequestParams::transcription(QString("en"), 2), std::nullopt},
        {AstBaseRequestParams::translation(QString("cn"), 1), TranslationParams::to("ja")},
    };
    QStringList urls;
    for (const Case& c : cases) {
        // Makes the count of one below speak of this pass alone, not of the earlier cases'
        // requests.
        m_sim.clearReceived();
        const auto url = ask(c.params, c.translation);
        ASSERT_TRUE(url.isOk()) << url.error();
        urls << url.value();
        // An assertion rather than an expectation, because front() on an empty list would be
        // undefined.
        ASSERT_EQ(m_sim.received().size(), 1u);
        const cloudsim::Received r = m_sim.received().front();
        EXPECT_TRUE(r.problem.empty()) << r.problem;
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/vantic/v1/ast");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        // Compared as text, so key order and spacing count as well as the values.
        EXPECT_EQ(r.body, astRequestBody(c.params, c.translation).dump());
        EXPECT_TRUE(url.value().startsWith(QStringLiteral("ws://127.0.0.1:%1/ast/").arg(m_sim.speech().port())))
            << url.value().toStdString();
    }
    // removeDuplicates returns how many entries it dropped: three different URLs give 0, one
    // repeated URL gives 1.
    EXPECT_EQ(urls.removeDuplicates(), 0) << "one token per request";
    // The trailing slash matters: the request's own target ends in "/ast" and would not match,
    // while a session URL would.
    EXPECT_FALSE(logged("/ast/")) << "the session URL is never logged";
}

struct OutcomeCase {
    const char* name;
    cloudsim::Reply reply;
    bool fails;          // a failed result, not ""
    // An empty string skips the log check; it does not demand that nothing was logged.
    const char* logged;  // a line that says why, for ""
};
// Lets the test framework print a case by its name instead of dumping the struct's bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
// SpeechUrl already brings the test base class, so only the parameter interface is added.
class SpeechUrlOutcome : public SpeechUrl, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SpeechUrlOutcome, AnswersEmptyOrFailsAsTheReplyDeserves) {
    const OutcomeCase& c = GetParam();
    cannedReply(c.reply);
    const auto url = ask();
    EXPECT_EQ(url.isOk(), !c.fails) << url.error();
    if (url.isOk()) {
        EXPECT_EQ(url.value(), "");
    }
    if (*c.logged) {
        EXPECT_TRUE(logged(c.logged)) << m_log.join('\n').toStdString();
    }
}

// An absent or null "data" or "url" gives "", as do an HTTP error and text that is not JSON, which
// also log. JSON of the wrong shape gives a failed result, and so does an empty body.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechUrlOutcome,
    ::testing::Values(
        OutcomeCase{"DataWithoutUrl", {200, R"({"code":"000000","success":true,"desc":"","data":{}})"}, false, ""},
        OutcomeCase{"NullUrl", {200, R"({"code":"000000","success":true,"desc":"","data":{"url":null}})"}, false, ""},
        OutcomeCase{"NoData", {200, R"({"code":"100001","success":false,"desc":"no member"})"}, false, ""},
        OutcomeCase{"NullData", {200, R"({"code":"000000","success":true,"desc":"","data":null})"}, false, ""},
        OutcomeCase{"ServerError", {500, R"({"code":"500"})"}, false, "BusinessApi: 请求失败: HTTP status 500"},
        OutcomeCase{"NotJson", {200, "<html>busy</html>"}, false, "BusinessApi: 解析响应数据时出错: "},
        OutcomeCase{"EmptyBody", {200, ""}, true, ""},
        OutcomeCase{
            "DataNotAnObject", {200, R"({"code":"000000","success":true,"desc":"","data":"ws://x"})"}, true, ""},
        OutcomeCase{"UrlNotText", {200, R"({"code":"000000","success":true,"desc":"","data":{"url":5}})"}, true, ""},
        OutcomeCase{"EnvelopeWithoutCode", {200, R"({"success":true,"desc":"","data":{"url":"ws://x"}})"}, true, ""},
        OutcomeCase{"TopLevelList", {200, R"([{"url":"ws://x"}])"}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The URL decides, not "code" or "success": the same code 100001 without data gives "" in the
// table above.
TEST_F(SpeechUrl, AnotherCodeStillGivesItsUrl) {
    cannedReply({200, R"({"code":"100001","success":false,"desc":"","data":{"url":"ws://127.0.0.1:1/ast/t"}})"});
    const auto url = ask();
    ASSERT_TRUE(url.isOk());
    EXPECT_EQ(url.value(), "ws://127.0.0.1:1/ast/t");
}

TEST_F(SpeechUrl, AStalledServiceIsGivenUpAfterTenSeconds) {
    cloudsim::Reply stalled;
    stalled.neverAnswer = true;
    cannedReply(stalled);
    QElapsedTimer clock;
    clock.start();
    const auto url = ask();
    const qint64 ms = clock.elapsed();
    ASSERT_TRUE(url.isOk());
    EXPECT_EQ(url.value(), "");
    // Leaves 100 ms for a timer that fires slightly early; a limit of 10000 ms accepts 9900 up to
    // 12999.
    EXPECT_GE(ms, BusinessApi::kAstUrlLimitMs - 100);
    EXPECT_LT(ms, BusinessApi::kAstUrlLimitMs + 3000) << "well before the client's own 30 s";
    EXPECT_TRUE(logged("BusinessApi: 请求失败: ")) << m_log.join('\n').toStdString();
}

}  // namespace
