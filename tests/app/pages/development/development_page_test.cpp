// The developer page offscreen with the host's serial exports in this
// process and simulated recorders: the loopback test's 100 frames and log
// lines, a path without a recorder, a blank path, and the switch across a
// restart of the preferences.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "app/components/buttons.h"
#include "app/framework/task.h"
#include "app/pages/development/development_page.h"
#include "app/preferences/pref_util.h"
#include "runner/serial/usb_exports.h"
#include "tests/app/router/app_window_fixture.h"
#include "tests/support/temp_home.h"
#include "tools/ostra-sim/sim_environment.h"

namespace {

// Runs the developer page's loopback test against simulated recorders and its switch against
// stored preferences. The loopback's outcome is read from two sides, the log lines it writes and
// the commands the recorder received. Its pauses and the message bar's lifetime follow the fake
// clock, which a test must advance, while the QTest waits run in real time. The page itself is
// needed for the dialog and the switch, but not for starting a loopback.
class DevelopmentPageTest : public AppWindowTest {
protected:
    void SetUp() override {
        // The temporary home has to be entered before the preferences are initialised, so that
        // they start empty and are written there.
        ASSERT_TRUE(m_home.enter());
        ASSERT_TRUE(PrefUtil::initPref());
        setFfiWindowHandle(reinterpret_cast<void*>(0x1));
        AppWindowTest::SetUp();
    }
    void TearDown() override {
        // Takes down what is still open in the layer while its window exists. The home is left
        // last, once nothing can write to it.
        layer->closeAll();
        AppWindowTest::TearDown();
        m_home.leave();
    }
    DevelopmentPage* openPage() {
        // Gives null when there is no frame or it shows another page, so callers assert on the
        // result.
        open("/development");
        return frame() ? qobject_cast<DevelopmentPage*>(frame()->page()) : nullptr;
    }
    // Runs a loopback test to its end, the 30 ms pauses on the fake clock.
    void runLoopback(const QString& path) {
        DevelopmentPage::startLoopback(path);
        // Each poll moves the fake clock by one pause, so the 3 s that 100 pauses of 30 ms add up
        // to pass much faster. The closing log line is the signal to stop; a second run in one
        // test would find the first run's line and return at once.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                clock.advance(DevelopmentLogic::kLoopbackPauseMs);
                return !logLines("USB Loopback 测试完成").isEmpty();
            },
            60000));
    }
    QStringList toasts() const {
        QStringList out;
        for (QWidget* t : root->findChildren<QWidget*>("toast", Qt::FindDirectChildrenOnly))
            out << t->property("text").toString();
        return out;
    }

    TempHome m_home{{.resetsLog = false}};  // AppWindowTest owns the log
    ostrasim::SimEnvironment env;
};

TEST_F(DevelopmentPageTest, TheLoopbackSendsOneHundredNumberedFramesAndLogsEachExchange) {
    std::string error;
    auto recorder = env.plug("dev1", {}, &error);
    ASSERT_TRUE(recorder) << error;
    ASSERT_NE(openPage(), nullptr);
    // The blanks around the path are there to be trimmed: the log line checked below holds the
    // bare path.
    runLoopback("  " + QString::fromStdString(recorder->path()) + " ");
    // The page may go; the test does not depend on it.
    const auto commands = recorder->commands();
    ASSERT_EQ(commands.size(), 100u);
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].value("opt", 0), 72028);
        // Frames are numbered from 1 but logged from 0: the first has optNum 1 and log index [0],
        // the last has 100 and [99]. That is why no [100] may appear below.
        EXPECT_EQ(commands[i].value("optNum", 0), int(i + 1));
    }
    EXPECT_EQ(
        logLines("UsbLoopbackTest: 开始 USB Loopback 测试，path: " + QString::fromStdString(recorder->path())).size(),
        1);
    // The first, one middle and the last exchange stand for the whole run.
    for (int i : {0, 57, 99}) {
        EXPECT_EQ(logLines(QString("UsbLoopbackTest: [%1] 发送: ").arg(i)).size(), 1) << i;
        EXPECT_EQ(logLines(QString("UsbLoopbackTest: [%1] 接收: ").arg(i)).size(), 1) << i;
        EXPECT_EQ(logLines(QString("UsbLoopbackTest: [%1] 响应数据: {").arg(i)).size(), 1) << i;
    }
    EXPECT_TRUE(logLines("UsbLoopbackTest: [100]").isEmpty());
    EXPECT_TRUE(logLines("无响应或异常").isEmpty());
    // The test frame is the bare {"opt", "optNum"}: the recorder answers it
    // but notes the missing "ctrl", and nothing else.
    for (const auto& v : recorder->violations()) {
        // rfind with position 0 can match only at the start, so this is a prefix test and the
        // frame number after it may vary.
        EXPECT_TRUE(v.rfind("malformed 72028: {\"opt\":72028,\"optNum\":", 0) == 0 ||
                    v == "ctrl -1 without a started transfer")
            << v;
    }
}

TEST_F(DevelopmentPageTest, APathWithoutARecorderLogsTheResultCodeEveryRound) {
    // No page is opened here, as startLoopback is static and works from the path alone.
    runLoopback("/dev/ostra-nothing-here");
    const QStringList received = logLines("] 接收: ");
    // The fragment leaves out the index, so it matches the line of any round. One hundred of them
    // show that a failed exchange does not end the run.
    ASSERT_EQ(received.size(), 100);
    for (const QString& line : received) EXPECT_TRUE(line.contains("接收: REAL_")) << line.toStdString();
    EXPECT_EQ(logLines("无响应或异常").size(), 100);
    EXPECT_EQ(logLines("] 发送: ").size(), 100);
}

TEST_F(DevelopmentPageTest, ABlankPathShowsTheErrorBarAndSendsNothing) {
    std::string error;
    // A recorder is plugged in so that the empty command list at the end means something: there
    // was a device that could have received a frame.
    auto recorder = env.plug("dev2", {}, &error);
    ASSERT_TRUE(recorder) << error;
    DevelopmentPage* page = openPage();
    ASSERT_NE(page, nullptr);
    click(page->findChild<QWidget*>("loopbackRow"));
    flush();
    auto field = root->findChild<QLineEdit*>("portPath");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "/dev/cu.usbserial-xxxx");
    field->setText("   ");
    click(root->findChild<CorvaneElevatedButton*>("startTest"));
    flush();
    EXPECT_EQ(root->findChild<QLineEdit*>("portPath"), nullptr) << "the dialog closes";
    // A message bar across the top of the window, titled, for 3 s.
    QWidget* bar = nullptr;
    // The predicate also stores what it finds, so bar is set as soon as the widget turns up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (bar = root->findChild<QWidget*>("messageBar")) != nullptr; }, 2000));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->property("title").toString(), "错误");
    EXPECT_EQ(bar->property("message").toString(), "串口路径不能为空");
    QStringList shown;
    for (auto* label : bar->findChildren<QLabel*>()) shown << label->text();
    EXPECT_EQ(shown, (QStringList{"错误", "串口路径不能为空"}));
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(bar->width(), root->width());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(toasts().isEmpty()) << "a bar, not a toast";
    // The bar may be deleted when it goes, so it is watched through a QPointer from here on.
    const QPointer<QWidget> shownBar(bar);
    // 2900 ms and then 100 ms bracket the 3000 ms limit: still visible just before it, gone when
    // it is reached.
    clock.advance(2900);
    flush();
    EXPECT_TRUE(shownBar && shownBar->isVisible());
    clock.advance(100);
    flush();
    EXPECT_TRUE(shownBar.isNull() || !shownBar->isVisible()) << "gone after 3 s";
    // Gives a run started by mistake real time to log or send before its absence is checked.
    QTest::qWait(200);
    EXPECT_TRUE(logLines("UsbLoopbackTest").isEmpty());
    EXPECT_TRUE(recorder->commands().empty());
}

TEST_F(DevelopmentPageTest, TheSwitchIsStoredAndSurvivesARestart) {
    DevelopmentPage* page = openPage();
    ASSERT_NE(page, nullptr);
    auto toggle = page->findChild<CommonSwitch*>("skipDeviceSwitch");
    ASSERT_NE(toggle, nullptr);
    // The fresh home holds no stored value, so this is the default.
    EXPECT_FALSE(toggle->value());
    click(toggle);
    flush();
    EXPECT_TRUE(toggle->value());
    EXPECT_EQ(logLines("development: enableRecordWithoutDevice updated by: true").size(), 1);

    // Leaves the page so that opening it again builds a new one. Resetting the preferences then
    // drops the values in memory, and the second initPref() has to read them back from storage.
    open("/home");
    PrefUtil::resetForTesting();
    ASSERT_TRUE(PrefUtil::initPref());
    page = openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->findChild<CommonSwitch*>("skipDeviceSwitch")->value());
    EXPECT_TRUE(PrefUtil::isRecorderSkipDeviceChanged());
}

}  // namespace
