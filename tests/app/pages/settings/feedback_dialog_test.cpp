// The feedback dialog offscreen against the cloud simulator's business
// service: the checks in order, the thirteen body fields, the outcomes of
// the reply, the chips' events and a double press.

#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/components/buttons.h"
#include "app/models/usb/device_state.h"
#include "app/pages/settings/feedback_dialog.h"
#include "tests/app/pages/settings/settings_fixture.h"
#include "tests/support/focus_paint.h"

namespace {

using settings_test::SettingsFixture;

// Drives one open feedback dialog with real key presses and clicks, then compares what the user
// sees with what the simulated service received. SetUp clears the shared device state, signs in,
// registers the controller and opens the dialog, so no test has to do this itself. Tests type with
// fill, submit with press, then wait for a toast or a logged request, because the reply comes
// later through the event loop. sent() parses the request log afresh on each call, so its size
// counts the feedback posts the simulator holds at that moment.
constexpr const char* kFeedbackPath = "/vantic/v1/feedback";

class FeedbackDialogTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Store::init();
        // DeviceState is shared, so the selection and the list are emptied first; a test that
        // wants a recorder sets one itself.
        DeviceState::find()->updateSelectedDevice(std::nullopt);
        DeviceState::find()->updateDeviceList({});
        signIn();
        openRoute("/home");
        logic = registerLogic();
        // Registration fills in the running build's version name, so this must come after it; the
        // expected body can then hold a fixed "1.0.3".
        logic->versionName.set("1.0.3");
        DialogUtils::showFeedbackDialog(root, FeedbackDialogWidget::factory(logic));
        flush();
        auto found = root->findChildren<FeedbackDialogWidget*>();
        ASSERT_EQ(found.size(), 1);
        body = found[0];
    }
    void fill(const QString& content, const QString& contact) {
        body->contentField()->setPlainText(content);
        body->contactField()->setText(contact);
    }
    void press() { click(body->findChild<CorvaneElevatedButton*>("submit")); }
    std::vector<nlohmann::ordered_json> sent() {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& r : sim().received())
            if (r.path == kFeedbackPath) out.push_back(nlohmann::ordered_json::parse(r.body));
        return out;
    }
    // Looks for the widget itself, so it stays true until a closed dialog has really been deleted;
    // tests wait or flush before expecting false.
    bool open() const { return !root->findChildren<FeedbackDialogWidget*>().isEmpty(); }

    SettingsLogic* logic = nullptr;
    QPointer<FeedbackDialogWidget> body;
};

TEST_F(FeedbackDialogTest, EveryTabStopShowsItsFocusAndEnterSubmits) {
    ModalDialog* d = ModalDialog::of(body);
    ASSERT_NE(d, nullptr);
    const std::vector<QWidget*> stops = OverlayLayer::tabStops(d);
    // At least four stops, so further focusable widgets such as chips may join without breaking
    // the test.
    ASSERT_GE(stops.size(), 4u) << "the two fields and the two buttons";
    for (QWidget* stop : stops) EXPECT_TRUE(paintsFocus(stop)) << stop->objectName().toStdString();
    // Enter in the one-line contact field submits; in the text it is a new line.
    fill("", "");
    body->contentField()->setFocus();
    QTest::keyClick(body->contentField(), Qt::Key_Return);
    flush();
    // The field was emptied before the key press, so the whole text is the single line break.
    EXPECT_EQ(body->contentField()->toPlainText(), "\n");
    EXPECT_TRUE(sent().empty());
    fill("它不转写了", "13800138000");
    body->contactField()->setFocus();
    QTest::keyClick(body->contactField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 1; }, 5000)) << "Enter runs the submit button";
}

// Each row breaks one rule and meets the others: empty content, empty contact, no network, then a
// number with a leading zero. Two blanks pass as content, which is why rows two to four get past
// the first check.
TEST_F(FeedbackDialogTest, TheChecksRunInOrderAndStopTheSubmission) {
    struct Step {
        const char* content;
        const char* contact;
        bool online;
        const char* toast;
    } steps[] = {
        {"", "13800138000", true, "请输入反馈内容"},
        {"  ", "", true, "请输入联系方式"},
        {"  ", "13800138000", false, "无网络，请检查网络后重试"},
        {"  ", "0123456", true, "请输入正确的联系方式"},
    };
    for (const Step& s : steps) {
        fill(s.content, s.contact);
        probe.online = s.online;
        press();
        EXPECT_TRUE(waitToast(s.toast, 3000)) << s.toast;
        EXPECT_TRUE(open());
        EXPECT_EQ(body->contentField()->toPlainText(), s.content);
        EXPECT_EQ(body->contactField()->text(), s.contact);
        settle(1100);  // the toast goes
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(FeedbackDialogTest, AnAcceptedFeedbackSendsTheThirteenFieldsAndCloses) {
    // The recorder is selected after the dialog has opened, so the body has to reflect the
    // selection at submission and not at opening.
    DeviceState::DeviceInfo device;
    device.path = "/dev/ttyOSTRA";
    device.sn = "OS1A0001";
    DeviceState::find()->updateDeviceList({device});
    DeviceState::find()->updateSelectedDevice(device);
    click(body->chip(2));
    click(body->chip(2));  // the chosen chip again: nothing
    // The address is recognised as an email despite its blanks, yet both texts must reach the
    // service untrimmed.
    fill("  blanks are content  ", "  user@example.com ");
    press();
    ASSERT_TRUE(waitToast("提交成功"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !open(); }, 2000));
    const auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    // An ordered_json object keeps insertion order and compares it too, so the fields must arrive
    // in exactly this order.
    const nlohmann::ordered_json expected = {
        {"content", "  blanks are content  "},
        {"email", "  user@example.com "},
        {"hardwareType", "OS1"},
        {"imei", ""},
        {"mergeParameters", ""},
        {"phone", ""},
        {"qq", ""},
        {"sn", "OS1A0001"},
        {"suggestType", "产品建议"},
        {"sysVersion", ""},
        {"userId", 0},
        {"username", ""},
        {"version", "1.0.3"},
    };
    EXPECT_EQ(bodies[0], expected) << bodies[0].dump();
    const auto events = usage->events();
    // One event for choosing the chip and one for submitting; had the second click on the same
    // chip counted, there would be three. They are sorted below because reports may arrive in any
    // order.
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::string> got{events[0].id, events[1].id};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"FD2508005002", "FD2508005003"}));
    for (const auto& e : events) {
        // The key ends in a colon and has to match literally.
        if (e.id == "FD2508005002") {
            EXPECT_EQ(e.udmap.value("questionType:", ""), "产品建议") << e.udmap.dump();
        }
    }
}

TEST_F(FeedbackDialogTest, PhoneAndQqGoToTheirFieldsWithoutARecorderTheSnIsEmpty) {
    fill("功能", "13800138000");
    press();
    ASSERT_TRUE(waitToast("提交成功"));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0]["phone"], "13800138000");
    EXPECT_EQ(sent()[0]["qq"], "");
    EXPECT_EQ(sent()[0]["sn"], "");
    // No chip was pressed, so this is the type of chip 0, which is selected from the start.
    EXPECT_EQ(sent()[0]["suggestType"], "功能问题");
}

TEST_F(FeedbackDialogTest, AnotherCodeKeepsEverythingForAnotherTry) {
    // The HTTP status is a success; only the code in the body makes this a failure.
    sim().setReply("POST", kFeedbackPath, {200, R"({"code":"100001","desc":"busy"})"});
    click(body->chip(1));
    fill("内容", "12345678");
    press();
    ASSERT_TRUE(waitToast("提交失败"));
    // Gives a dialog that closes by mistake time to do so before the checks.
    settle(100);
    ASSERT_TRUE(open());
    EXPECT_EQ(body->selectedIndex(), 1);
    EXPECT_EQ(body->contentField()->toPlainText(), "内容");
    EXPECT_EQ(body->contactField()->text(), "12345678");
    EXPECT_EQ(sent()[0]["qq"], "12345678");
    // Brings back the service's own answer, so a second press with the form unchanged succeeds.
    sim().clearReplies();
    press();
    EXPECT_TRUE(waitToast("提交成功"));
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(FeedbackDialogTest, AFailedRequestShowsNoToastAndKeepsTheDialog) {
    sim().setReply("POST", kFeedbackPath, {500, "down"});
    fill("内容", "12345678");
    press();
    // The simulator logs a request before the dialog has handled the reply, so the end of the
    // submission is awaited as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 1 && !body->isSubmitting(); }, 5000));
    settle(100);
    EXPECT_TRUE(open());
    EXPECT_TRUE(toasts().isEmpty()) << toasts().join("|").toStdString();
}

TEST_F(FeedbackDialogTest, ADoublePressSendsOnce) {
    // The 400 ms delay keeps the first request pending while the second press arrives; the 600 ms
    // settle below outlasts it, so a second request or toast would show.
    sim().setReply("POST", kFeedbackPath, {200, R"({"code":"000000"})", std::chrono::milliseconds(400)});
    fill("内容", "12345678");
    press();
    press();
    ASSERT_TRUE(waitToast("提交成功"));
    settle(600);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(toasts().filter("提交成功").size(), 1);
}

TEST_F(FeedbackDialogTest, ChipsAndFieldsShowTheirStates) {
    SelectableHoverItem* chip = body->chip(3);
    EXPECT_EQ(body->chip(0)->backgroundName(), ThemeColor::feedback_dialog_item_select_bg);
    EXPECT_EQ(chip->backgroundName(), ThemeColor::feedback_dialog_item_unselect_bg);
    enter(chip);
    EXPECT_EQ(chip->backgroundName(), ThemeColor::feedback_dialog_item_hover_bg);
    auto frames = body->findChildren<FeedbackFieldFrame*>();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[1]->borderName(), ThemeColor::auth_page_input_border);
    body->contactField()->setFocus();
    flush();
    EXPECT_EQ(frames[1]->borderName(), ThemeColor::auth_page_blue);
    // The glow is a solid 2-px band of "input_select_shadow" around the box.
    const QImage drawn = body->grab().toImage();
    const QRect box = frames[1]->geometry();
    // One and two pixels left of the box lie in the glow, three pixels left lies beyond it, and
    // three pixels to the right is inside the field.
    for (int outside : {1, 2})
        EXPECT_EQ(drawn.pixelColor(box.left() - outside, box.center().y()), QColor(0xCB, 0xE5, 0xFF)) << outside;
    EXPECT_NE(drawn.pixelColor(box.left() - 3, box.center().y()), QColor(0xCB, 0xE5, 0xFF));
    EXPECT_EQ(drawn.pixelColor(box.left() + 3, box.center().y()), QColor(Qt::white)) << "the field is drawn over it";
    click(body->findChild<CorvaneElevatedButton*>("cancel"));
    flush();
    EXPECT_FALSE(open());
    EXPECT_TRUE(sent().empty());
}

}  // namespace
