// The first route: "/auth" until sign-in exists, unless the development
// variable SONVALE_FIRST_ROUTE names a route of the table.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/main/startup_sequence.h"
#include "app/utils/log_util.h"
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
