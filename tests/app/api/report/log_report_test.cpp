// Usage reports end to end against the simulator's event service, which
// opens each envelope with its private key.

#include <QElapsedTimer>
#include <QTest>

#include "app/api/report/log_report_utils.h"
#include "app/api/report/report_builder.h"
#include "app/packages/lib_account_api/device_util.h"
#include "tests/app/api/sim_fixture.h"
#include "tests/support/hostile_http_server.h"

namespace {

// The clock of every report in this fixture. Its milliseconds since the epoch are the sid the
// tests expect.
const QDateTime kNow(QDate(2026, 12, 14), QTime(13, 38, 8, 250), Qt::UTC);

}  // namespace

// Adds fixed report sources to the simulator setup. `LogReportUtils` keeps its sources in static
// state, so they are saved before the first change and put back afterwards.
class LogReportTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        auto& s = LogReportUtils::sources();
        m_saved = s;
        s.now = [] { return kNow; };
        s.networkType = [] { return QStringLiteral("wired"); };
        // Asks for the current settings on each call, so it follows the services file that the
        // base `SetUp` has just loaded.
        s.settings = [] { return ServiceSettings::current(); };
        // The header must be built from the sources set above and not carry over values from an
        // earlier test; `TearDown` resets it again for the same reason.
        LogReportUtils::resetHeader();
    }
    void TearDown() override {
        LogReportUtils::sources() = m_saved;
        LogReportUtils::resetHeader();
        SimFixture::TearDown();
    }
    bool waitForAnswers() {
        // Runs the event loop while it polls, so answers can be handled meanwhile. It returns
        // false if a report is still pending after 20 seconds.
        return QTest::qWaitFor([] { return LogReportUtils::pendingReports() == 0; }, 20000);
    }
    LogReportUtils::Sources m_saved;
};

TEST_F(LogReportTest, FirstStartupArrivesAndDecryptsToItsExactBody) {
    UserInfo::instance().clear();
    UserInfo::instance().phone.reset();
    LogReportUtils::firstStartupReportLog();
    ASSERT_TRUE(waitForAnswers());
    ASSERT_EQ(m_sim.received().size(), 1u);
    const cloudsim::Received r = m_sim.received().front();
    EXPECT_TRUE(r.problem.empty()) << r.problem;

    const QString sid = QString::number(kNow.toMSecsSinceEpoch());
    // The expected body is built from the same inputs and compared as text, so key order counts as
    // well as values.
    const ReportBuilder::Json header =
        ReportBuilder::headerMap({DeviceUtil::getVersionName(), DeviceUtil::getOSVersion(), sid,
                                  QString::fromStdString(m_sim.secrets().eventAppId), DeviceUtil::getDeviceId(),
                                  "wired", DeviceUtil::getCpuModel(), DeviceUtil::getMemoryInfo()});
    ReportBuilder::Json event = ReportBuilder::event(
        "FD2501001001", ReportBuilder::firstStartup(
                            {kNow.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), DeviceUtil::getVersionName(), {}}));
    // Added after the event is built, so it comes last among the event's keys, where the exact
    // comparison needs it.
    event["sid"] = sid.toStdString();
    EXPECT_EQ(r.report, ReportBuilder::reportBody(header, event).dump());
    EXPECT_EQ(r.header("net_type"), "wired");
    EXPECT_EQ(m_log.filter("LogReportUtils: 埋点返回: {\"code\":\"000000\"").size(), 1)
        << m_log.join('\n').toStdString();
    EXPECT_TRUE(m_log.filter("FD2501001001").isEmpty());  // the body is never logged
}

TEST_F(LogReportTest, ReportsOfOneMillisecondShareTheirSid) {
    LogReportUtils::settingReportLog("FD2508001001");
    LogReportUtils::authReportLog("FD2503001001", QString("13800000000"));
    ASSERT_TRUE(waitForAnswers());
    const auto received = m_sim.received();
    ASSERT_EQ(received.size(), 2u);
    // A set, because two reports sent side by side may arrive in either order.
    std::set<std::string> ids;
    for (const auto& r : received) {
        const auto body = nlohmann::ordered_json::parse(r.report);
        const auto& e = body["body"][0]["event"][0];
        EXPECT_EQ(e["sid"], std::to_string(kNow.toMSecsSinceEpoch()));
        ids.insert(e["id"].get<std::string>());
    }
    EXPECT_EQ(ids, (std::set<std::string>{"FD2508001001", "FD2503001001"}));
}

TEST_F(LogReportTest, FailuresAreLoggedAndDropped) {
    // `spoil` edits a copy of the settings, `reply` is what the simulator answers, `logged` is
    // text that exactly one log line must contain, and `received` counts the requests that got
    // through.
    struct Case {
        const char* name;
        std::function<void(ServiceSettings&)> spoil;
        cloudsim::Reply reply;
        const char* logged;
        size_t received;
    };
    const std::vector<Case> cases{
        {"badKey", [](ServiceSettings& s) { s.reportPublicKey = "bm90IGEga2V5"; }, {}, "埋点返回: 加密失败", 0},
        {"closedPort", [](ServiceSettings& s) { s.eventHost = "http://127.0.0.1:1"; }, {}, "埋点返回: 异常: ", 0},
        {"plainHttpElsewhere",
         [](ServiceSettings& s) { s.eventHost = "http://example.invalid"; },
         {},
         "埋点返回: 异常: ",
         0},
        {"silentService", [](ServiceSettings&) {}, {200, "", {}, true}, "埋点返回: 异常: no reply within", 1},
        {"serverError", [](ServiceSettings&) {}, {500, "down"}, "埋点返回: down", 1},
    };
    // Bounds the silentService row, which would otherwise wait for the regular time-out.
    LogReportUtils::sources().overallTimeoutMs = 700;
    for (const Case& c : cases) {
        m_log.clear();
        m_sim.clearReceived();
        m_sim.clearReplies();
        // Only rows that change the reply install one; the others run on the simulator's own
        // answer, since `clearReplies` has removed the previous row's.
        if (c.reply.status != 200 || c.reply.neverAnswer) m_sim.setReply("POST", "/log", c.reply);
        // Holds `c` by reference, which works because each round waits for its report to finish
        // before the next begins.
        LogReportUtils::sources().settings = [&c] {
            ServiceSettings s = ServiceSettings::current();
            c.spoil(s);
            return s;
        };
        LogReportUtils::settingReportLog("FD2508002002");
        ASSERT_TRUE(waitForAnswers()) << c.name;
        EXPECT_EQ(m_log.filter(c.logged).size(), 1) << c.name << ": " << m_log.join('\n').toStdString();
        EXPECT_EQ(m_sim.received().size(), c.received) << c.name;
    }
}

TEST_F(LogReportTest, ExitWaitLetsASlowReportArriveAndBoundsASilentOne) {
    m_sim.setReply("POST", "/log", {200, "{}", std::chrono::milliseconds(400)});
    LogReportUtils::settingReportLog("FD2508002002");
    EXPECT_TRUE(LogReportUtils::waitForReports(5000));
    EXPECT_EQ(m_sim.received().size(), 1u);

    m_sim.setReply("POST", "/log", {200, "", {}, true});
    // Must be longer than the 300 ms wait below, or the report would fail by itself and leave
    // nothing pending to be cut short.
    LogReportUtils::sources().overallTimeoutMs = 3000;
    LogReportUtils::settingReportLog("FD2508002002");
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(LogReportUtils::waitForReports(300));
    // 2000 lies below the report's own 3000, so passing shows that the wait ended at its own
    // limit.
    EXPECT_LT(waited.elapsed(), 2000);
    // The silent report is still pending here. It is left to reach its time-out before `TearDown`
    // swaps the sources and stops the simulator.
    ASSERT_TRUE(waitForAnswers());
}

namespace {
// Takes the report setup from `LogReportTest` and one hostile body per run from the parameter.
class HostileReportTest : public LogReportTest, public ::testing::WithParamInterface<HostileBody> {};
}  // namespace

// The service's answer is a short text: a body no service sends is cut at
// the ceiling on the report's own thread and logged as a failure.
TEST_P(HostileReportTest, AHostileAnswerIsCutAtItsCeiling) {
    HostileHttpServer server(GetParam());
    const QString host = server.url("");
    // Long enough that the size ceiling, not the clock, should end the report. The log check tells
    // them apart: a time-out reads "no reply within", which the filter for "the reply" right after
    // the prefix does not match.
    LogReportUtils::sources().overallTimeoutMs = 20000;
    LogReportUtils::sources().settings = [host] {
        ServiceSettings s = ServiceSettings::current();
        s.eventHost = host;
        return s;
    };
    LogReportUtils::settingReportLog("FD2508002002");
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(m_log.filter("埋点返回: 异常: the reply").size(), 1) << m_log.join('\n').toStdString();
    // Not how far the peer got when the answer was logged: the report's
    // own thread waits in a nested loop, and Qt's HTTP thread reads on
    // until the abort reaches it. But then the connection goes.
    expectConnectionDropped(server);
}

INSTANTIATE_TEST_SUITE_P(Bodies, HostileReportTest, hostileBodies(), hostileBodyTestName);
