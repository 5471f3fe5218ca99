// The first route: "/auth" until sign-in exists, unless the development
// variable SONVALE_FIRST_ROUTE names a route of the table; and the window
// that comes at once while the account service is slow or silent.

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/main/app_main.h"
#include "app/main/startup_sequence.h"
#include "app/packages/lib_account_api/device_probe.h"
#include "app/utils/log_util.h"
#include "tests/app/services/session/session_fixture.h"
#include "tests/support/await_task.h"

struct FirstRouteCase {
    const char* name;
    const char* variable;  // null: unset
    const char* expected;
    bool ignoredLine;
};

class FirstRouteTest : public ::testing::TestWithParam<FirstRouteCase> {
protected:
    void SetUp() override {
        LogUtil::resetForTesting();
        LogUtil::init(m_dir.path(), true);
    }
    void TearDown() override {
        qunsetenv("SONVALE_FIRST_ROUTE");
        LogUtil::resetForTesting();
    }
    QString log() const {
        LogUtil::flush();
        QFile file(LogUtil::currentFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QTemporaryDir m_dir;
};

TEST_P(FirstRouteTest, TheVariableNamesTheFirstRouteOnlyWhenItIsARoute) {
    const FirstRouteCase c = GetParam();
    if (c.variable)
        qputenv("SONVALE_FIRST_ROUTE", c.variable);
    else
        qunsetenv("SONVALE_FIRST_ROUTE");
    EXPECT_EQ(awaitTask(startup::getInitialRoute()), c.expected);
    EXPECT_EQ(log().contains("SONVALE_FIRST_ROUTE is not a route and is ignored"), c.ignoredLine) << log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstRouteTest,
                         ::testing::Values(FirstRouteCase{"unset", nullptr, "/auth", false},
                                           FirstRouteCase{"empty", "", "/auth", false},
                                           FirstRouteCase{"home", "/home", "/home", false},
                                           FirstRouteCase{"settings", "/settings", "/settings", false},
                                           FirstRouteCase{"unknown", "/privacyAgreement", "/auth", true},
                                           FirstRouteCase{"withoutSlash", "home", "/auth", true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

using Kind = cloudsim::AccountFault::Kind;

struct SlowAccountCase {
    const char* name;
    cloudsim::AccountFault checkAnswer;
    const char* firstRoute;
    const char* settledRoute;
};
void PrintTo(const SlowAccountCase& c, std::ostream* os) { *os << c.name; }

class SlowAccountStartTest : public session_test::SessionFixture,
                             public ::testing::WithParamInterface<SlowAccountCase> {
protected:
    void TearDown() override {
        SystemDeviceProbe::setRootWidget(nullptr);
        SessionFixture::TearDown();
    }
};

}  // namespace

// The window comes within a second whatever the account service does, and a
// stored session that the service confirms late still signs in.
TEST_P(SlowAccountStartTest, TheWindowComesAtOnceAndAConfirmedSessionStillSignsIn) {
    const SlowAccountCase& c = GetParam();
    const session_test::SignedIn stored = signInAtService();
    awaitTask(LoginSessionManager::saveSession(kPhone, stored.session, stored.sign, stored.userId));
    account().setFault(kCheckPath, c.checkAnswer);

    QWidget appRoot;
    appRoot.resize(kRootSize);
    QElapsedTimer started;
    started.start();
    qint64 shownAfter = -1;
    QString shownAt;
    AppMain::start(&appRoot,
                   [&] {
                       shownAfter = started.elapsed();
                       shownAt = router().currentName();
                   },
                   {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownAfter >= 0; }, 10000));
    EXPECT_LT(shownAfter, 1000);
    EXPECT_EQ(shownAt, c.firstRoute);

    // Past the account client's deadline (3 s here), whatever it answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return router().currentName() == c.settledRoute; }, 5000));
    QTest::qWait(3500 - int(started.elapsed()));
    flush();
    EXPECT_EQ(router().currentName(), c.settledRoute);
    EXPECT_EQ(UserInfo::instance().session.has_value(), QString(c.settledRoute) == "/home");
    EXPECT_EQ(LoginSessionManager::readProtected("session"), stored.session) << "a slow service keeps the session";
}

INSTANTIATE_TEST_SUITE_P(Services, SlowAccountStartTest,
                         ::testing::Values(SlowAccountCase{"prompt", {Kind::delay, "", "", "{}", 0}, "/home", "/home"},
                                           SlowAccountCase{"slow", {Kind::delay, "", "", "{}", 1500}, "/auth", "/home"},
                                           SlowAccountCase{"silent", {Kind::noAnswer}, "/auth", "/auth"}),
                         [](const auto& info) { return std::string(info.param.name); });
