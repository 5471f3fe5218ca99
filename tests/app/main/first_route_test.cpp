// The first route: "/auth" until sign-in exists, unless the development
// variable SONVALE_FIRST_ROUTE names a route of the table; and the window
// that comes at once while the account service is slow or silent.

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/main/app_main.h"
#include "app/main/startup_sequence.h"
#include "app/main/upward_calls.h"
#include "app/utils/log_util.h"
#include "tests/app/services/session/session_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/sanitizer.h"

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
        upward_calls::clear();
        SessionFixture::TearDown();
    }
};

}  // namespace

// The window comes once the first route's wait is over whatever the account
// service does, and a stored session that the service confirms late still
// signs in.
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
    // The first route's wait is the promise; the rest is the start's own
    // work, and the account client's deadline (3 s) stays well beyond both.
    EXPECT_LT(shownAfter, AppMain::kFirstRouteWaitMs + sanitizerScaled(400));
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

namespace {

// Notes the first paint of any widget of one window, as a user would first
// see it.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            static_cast<QWidget*>(object)->window() == m_window)
            painted = true;
        return false;
    }

private:
    QWidget* m_window;
};

struct PostFrameCase {
    const char* name;
    bool shown;  // the host shows the window, on a task of its own as it does
};
void PrintTo(const PostFrameCase& c, std::ostream* os) { *os << c.name; }

class PostFrameWorkTest : public session_test::SessionFixture, public ::testing::WithParamInterface<PostFrameCase> {
protected:
    void TearDown() override {
        upward_calls::clear();
        SessionFixture::TearDown();
    }
};

}  // namespace

// What the start keeps for after the first frame runs once the window has
// painted, never before it is shown; a window kept hidden still gets it.
TEST_P(PostFrameWorkTest, TheWorkKeptForAfterTheFirstFrameWaitsForTheWindowToPaint) {
    const PostFrameCase& c = GetParam();
    QWidget window;
    window.resize(kRootSize);
    PaintLog paints(&window);
    bool ran = false, paintedBefore = false, firstFrame = false;
    QElapsedTimer started;
    qint64 ranAfter = -1;
    startup::addPostFrameCallback([&] {
        ran = true;
        paintedBefore = paints.painted;
        ranAfter = started.elapsed();
    });
    started.start();
    AppMain::start(&window,
                   [&] {
                       firstFrame = true;
                       if (c.shown) QMetaObject::invokeMethod(&window, [&] { window.show(); }, Qt::QueuedConnection);
                   },
                   {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstFrame; }, 10000));
    EXPECT_FALSE(ran) << "ran in the turn that asked for the window";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
    if (c.shown) {
        EXPECT_TRUE(paintedBefore);
    } else {
        EXPECT_FALSE(paints.painted);
        EXPECT_GE(ranAfter, AppMain::kPostFrameFallbackMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, PostFrameWorkTest,
                         ::testing::Values(PostFrameCase{"shown", true}, PostFrameCase{"hidden", false}),
                         [](const auto& info) { return std::string(info.param.name); });
