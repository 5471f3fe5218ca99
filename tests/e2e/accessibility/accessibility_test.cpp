// The program as a keyboard and screen-reader user meets it: the real
// sonvale under Xvfb with the accessibility bridge on, on a private AT-SPI
// bus, driven by X key events only (xdotool key). On each screen the tree is
// listed: every control a user operates has a role and a name, and every
// control of the screen's list (written from the screen) is there; Tab
// from the first control visits them in reading order. The road: sign in,
// start a live transcription, end it, open it in the library, play it.

#include "tests/e2e/accessibility/accessibility_fixture.h"

namespace {

const std::vector<Control> kSignIn = with({{"page tab", "验证码登录"},
                                           {"page tab", "密码登录"},
                                           {"text", "请输入手机号"},
                                           {"text", "请输入验证码"},
                                           {"push button", "发送验证码"},
                                           {"push button", "登录"},
                                           {"link", "注册账号"},
                                           {"check box", "我已阅读并同意 平台协议 和 隐私协议"},
                                           {"link", "平台协议"},
                                           {"link", "隐私协议"}});

TEST_F(Accessibility, TheSignInPageNamesEveryControlAndTabReadsItInOrder) {
    checkScreen("sign-in", kSignIn);
    // From the first field round to it again. (The send button is off until
    // the number is whole: no Tab stop yet. The tab bar's current tab keeps
    // saying it has the focus while the title glyphs have it, so the round
    // starts below them.)
    const auto visited = tabRound("请输入手机号");
    expectInOrder(visited,
                  {"请输入手机号", "请输入验证码", "登录", "注册账号", "我已阅读并同意 平台协议 和 隐私协议",
                   "平台协议", "隐私协议"},
                  "sign-in");
    ASSERT_TRUE(tabTo("我已阅读并同意 平台协议 和 隐私协议"));
    screen().shot("sign-in_agreement_focused");
    screen().key("space");
    const auto ticked = treeWhen([](const auto& shown) {
        return std::any_of(shown.begin(), shown.end(),
                           [](const atspi::Node& n) { return n.role == "check box" && n.has(atspi::checked); });
    });
    EXPECT_TRUE(std::any_of(ticked.begin(), ticked.end(), [](const atspi::Node& n) {
        return n.role == "check box" && n.has(atspi::checked);
    })) << "Space ticks the agreement and the reader hears it checked";
}

// Signing in without the agreement ticked asks for it in a dialog: walked
// by keys, then Enter on its focused button agrees, which ticks the box.
TEST_F(Accessibility, TheAgreementDialogAnswersKeysAndItsFocusedButtonAgrees) {
    ASSERT_TRUE(fillPasswordSignIn(kPassword, false));
    screen().key("Return");
    m_view->expectDialog("agreement dialog", "agreementDialog",
                         {{"push button", "Close"}, {"push button", "取消"}, {"push button", "同意"}}, "请输入密码");
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("agreementDialog", kWaitMs)) << "Enter in the field does not ask again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view->focusIs("同意"); }, 10000))
        << "the dialog's focus does not start on the button Enter presses";
    screen().key("Return");
    EXPECT_TRUE(screen().waitGone("agreementDialog")) << "Enter does not press the focused button";
    const auto ticked = treeWhen([](const auto& shown) {
        return std::any_of(shown.begin(), shown.end(),
                           [](const atspi::Node& n) { return n.role == "check box" && n.has(atspi::checked); });
    });
    EXPECT_TRUE(std::any_of(ticked.begin(), ticked.end(), [](const atspi::Node& n) {
        return n.role == "check box" && n.has(atspi::checked);
    })) << "agreeing does not tick the agreement";
}

// The main road by keys alone: sign in, a live transcription started and
// ended, opened from the library and played. (The screens' trees and Tab
// rounds have cases of their own.)
TEST_F(Accessibility, TheMainRoadByKeyboardAlone) {
    // Sign in: the password tab, both fields, the agreement, Enter.
    ASSERT_TRUE(fillPasswordSignIn(kPassword));
    screen().shot("01_sign_in_by_keys");
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("homePage", kWaitMs)) << m_road.diagnostics();

    // A live transcription, started and ended from the keyboard.
    ASSERT_TRUE(tabTo("action transcribe"));
    screen().shot("02_home_start_focused");
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("recordTranscribePage", kWaitMs)) << m_road.diagnostics();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_road.sim().speech().openNow() > 0; }, kWaitMs))
        << "no speech session opened";
    ASSERT_TRUE(tabTo("结束录音"));
    screen().shot("03_live_end_focused");
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("homePage", kWaitMs)) << m_road.diagnostics();

    // The library: Enter on the new recording.
    ASSERT_TRUE(tabTo("文件"));
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("filePage", kWaitMs));
    ASSERT_TRUE(screen().waitFor("fileTable"));
    const auto rows = treeWhen([](const auto& shown) {
        return std::any_of(shown.begin(), shown.end(), [](const atspi::Node& n) { return n.role == "list item"; });
    });
    ASSERT_TRUE(std::any_of(rows.begin(), rows.end(), [](const atspi::Node& n) { return n.role == "list item"; }))
        << "the library's rows are not in the tree";
    ASSERT_TRUE(tabTo("Files"));
    screen().shot("04_library_row_focused");
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("detailTranscribePage", kWaitMs)) << m_road.diagnostics();

    // The review: play it from the keyboard.
    ASSERT_TRUE(tabTo("播放"));
    screen().shot("05_review_play_focused");
    screen().key("space");
    ASSERT_TRUE(screen().waitFor("pauseButton", kWaitMs)) << "Space on play did not start the playback";
    // The bridge tells of the focus on the swapped button after the button shows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusIs("暂停"); }, 5000)) << "the keyboard stays on the swapped button";
}

}  // namespace
