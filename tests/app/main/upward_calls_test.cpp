// The component's wiring of its upward calls: every slot is filled once at
// start, a second fill is refused slot by slot (loudly where checks are on),
// and what the end empties takes its hook again at the next start; the
// root widget the end let go of is no longer read.
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>
#include <functional>

#include "app/framework/checks.h"
#include "app/main/upward_calls.h"
#include "app/packages/lib_account_api/device_probe.h"

namespace {

QStringList g_wiringWarnings;

void keepWiringWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("wiring fault: "))) g_wiringWarnings << text;
}

// The wiring faults `work` reports in a release build.
QStringList wiringFaultsDuring(const std::function<void()>& work) {
    g_wiringWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWiringWarning);
    work();
    qInstallMessageHandler(previous);
    return g_wiringWarnings;
}

class UpwardCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root.resize(640, 400);
    }
    void TearDown() override { upward_calls::clear(); }
    QWidget root;
};

TEST_F(UpwardCallsTest, EverySlotRefusesASecondFill) {
    upward_calls::install(&root);
    if constexpr (fw::kChecksOn) {
        EXPECT_DEATH(upward_calls::install(&root), "wiring fault: SystemDeviceProbe::setRootWidget");
        return;
    }
    const QStringList slotNames = {"SystemDeviceProbe::setRootWidget",
                                   "LoginSessionManager::setMembershipListener",
                                   "HomeBasicCardLogic::setSessionControllerRemover",
                                   "AppUpdater::setSettingsRegistration",
                                   "AppUpdater::setWindows",
                                   "HomePage::setUserGuideBody",
                                   "RecorderSend::setHooks",
                                   "MonitorService::setUsageSource"};
    QStringList expected;
    for (const QString& slot : slotNames) expected << "wiring fault: " + slot;
    EXPECT_EQ(wiringFaultsDuring([&] { upward_calls::install(&root); }), expected);
}

TEST_F(UpwardCallsTest, AfterTheEndEverySlotTakesItsHookAgain) {
    upward_calls::install(&root);
    upward_calls::clear();
    EXPECT_EQ(wiringFaultsDuring([&] { upward_calls::install(&root); }), QStringList{});
}

TEST_F(UpwardCallsTest, TheRootWidgetIsReadUntilTheEnd) {
    SystemDeviceProbe probe;
    EXPECT_FALSE(probe.windowMetrics().has_value()) << "no root before the start";
    upward_calls::install(&root);
    const auto metrics = probe.windowMetrics();
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->physicalWidth, 640 * metrics->devicePixelRatio);
    upward_calls::clear();
    EXPECT_FALSE(probe.windowMetrics().has_value()) << "the end lets the window go";
}

}  // namespace
