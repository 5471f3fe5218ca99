// The library, the review and the settings as a keyboard and screen-reader
// user meets them, with the dialogs opened from there: the real sonvale
// under Xvfb, its accessibility bridge on a private AT-SPI bus. Setting up
// (signing in, one short recording) goes through the pointer; what is
// checked goes through real X key events only. On each screen and dialog
// the tree holds every control of its list (written from the screen) with
// a role and a name, no operable object lacks either, Tab visits the
// controls in reading order, and the keys do what a desktop user expects.

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/accessibility/signed_in_fixture.h"

// Named: the suite's files share one unity build.
namespace library_review_settings {

using atspi::Heard;
using atspi::Node;
using signed_in::inWindow;
using signed_in::kWaitMs;
using signed_in::kWindow;

class LibraryReviewSettings : public signed_in::SignedInReader {
protected:
    LibraryReviewSettings() : SignedInReader("accessibility_library_review_settings") {}
};

TEST_F(LibraryReviewSettings, TheLibraryNamesItsControlsAndRowsAndItsMenusAndDialogsAnswerKeys) {
    const QString project = recordOne();
    ASSERT_FALSE(project.isEmpty()) << m_road.diagnostics();

    // (The library speaks the interface's language, English here; the sort
    // field's options keep their Chinese.)
    const std::vector<Heard> library{{"radio button", "all"},
                                     {"radio button", "transcribe file"},
                                     {"radio button", "translation file"},
                                     {"text", "please input the filename"},
                                     {"check box", "Select all"},
                                     {"combo box", "Sort by"},
                                     {"push button", "Sort order"},
                                     {"list item", project}};
    reader().expectComplete("library", inWindow(library));
    expectTabOrder(reader().tabRound("all"),
                   {"all", "transcribe file", "translation file", "please input the filename", "Select all", "Sort by",
                    "Sort order", project},
                   "library");

    // The sort dropdown: Enter opens it, the arrows move, Escape closes it
    // and leaves the focus on it.
    ASSERT_TRUE(reader().moveTo("Sort by")) << focusNow();
    screen().shot("library_sort_focused");
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("sortListLayer")) << "Enter does not open the sort dropdown";
    screen().key("Escape");
    EXPECT_TRUE(screen().waitGone("sortListLayer")) << "Escape does not close the sort dropdown";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("Sort by"); }, 10000)) << focusNow();
    // Down and Enter choose the next field: the reader hears the new value.
    const auto sortField = reader().find({"combo box", "Sort by"});
    ASSERT_TRUE(sortField);
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("sortListLayer"));
    screen().key("Down");
    screen().key("Return");
    EXPECT_TRUE(screen().waitGone("sortListLayer")) << "Enter does not choose in the sort dropdown";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = reader().find({"combo box", "Sort by"});
            return now && !now->description.isEmpty() && now->description != sortField->description;
        },
        10000))
        << "the sort field's value did not change from \"" << sortField->description.toStdString() << "\"";

    // Space on the header's check box ticks every row, and the reader hears it.
    ASSERT_TRUE(reader().moveTo("Select all")) << focusNow();
    screen().shot("library_select_all_focused");
    screen().key("space");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto box = reader().find({"check box", "Select all"});
            return box && box->has(atspi::checked);
        },
        10000))
        << "Space does not tick every row";
    screen().key("space");
    EXPECT_TRUE(screen().waitGone("selection_bar")) << "Space again does not clear the selection";

    // The row's menu from the menu key; Escape closes it.
    ASSERT_TRUE(reader().moveTo(project)) << focusNow();
    screen().shot("library_row_focused");
    screen().key("shift+F10");
    ASSERT_TRUE(shows({"menu item", "重命名"})) << "the row menu does not open from the keyboard";
    const std::vector<Heard> rowMenu{
        {"menu item", "下载"}, {"menu item", "重命名"}, {"menu item", "音频导入录音笔"}, {"menu item", "删除"}};
    reader().expectComplete("library row menu", rowMenu);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("下载"); }, 10000))
        << "the menu opened from the keyboard does not take the keys: " << focusNow();
    EXPECT_TRUE(keyTo("Down", "重命名")) << focusNow();
    EXPECT_TRUE(keyTo("Up", "下载")) << focusNow();
    // The download entry's submenu opens towards the left, with the keys in it.
    screen().key("Left");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto f = reader().focus();
            return f && f->role == "menu item" && f->name.startsWith("音频");
        },
        10000))
        << "the download submenu does not open from the keyboard: " << focusNow();
    screen().shot("library_row_submenu_focus");
    // Escape in the submenu goes back to its entry, the menu still open;
    // Escape there closes the menu.
    screen().key("Escape");
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("下载"); }, 10000))
        << "Escape in the submenu does not go back to its entry: " << focusNow();
    EXPECT_TRUE(reader().find({"menu item", "重命名"})) << "Escape in the submenu closed the whole menu";
    screen().key("Escape");
    EXPECT_TRUE(shows({"menu item", "重命名"}, false)) << "Escape does not close the row menu";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs(project); }, 10000))
        << "the focus did not come back to the row: " << focusNow();

    // Rename: the field has the focus, Enter submits.
    ASSERT_TRUE(reader().moveTo(project)) << focusNow();
    screen().key("shift+F10");
    ASSERT_TRUE(shows({"menu item", "重命名"}));
    ASSERT_TRUE(reader().moveTo("重命名", "Down")) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("renameEdit")) << "the rename dialog did not open";
    reader().expectComplete("rename dialog", {{"text", "文件名称"}, {"push button", "取消"}, {"push button", "确定"}});
    screen().shot("rename_dialog_focus");
    screen().key("ctrl+a");
    screen().type("renamed by keys");
    screen().key("Return");
    EXPECT_TRUE(screen().waitGone("renameDialog")) << "Enter does not submit the rename";
    EXPECT_TRUE(screen().waitForLibraryRow("renamed by keys")) << "the row keeps its old name";

    // Delete: Escape closes the dialog; the focused button is the one Enter presses.
    ASSERT_TRUE(reader().moveTo("renamed by keys")) << focusNow();
    screen().key("shift+F10");
    ASSERT_TRUE(shows({"menu item", "删除"}));
    ASSERT_TRUE(reader().moveTo("删除", "Down")) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(shows({"push button", "删除"})) << "the delete dialog did not open";
    screen().key("Escape");
    EXPECT_TRUE(screen().waitGone("dialogButton_删除")) << "Escape does not close the delete dialog";
    EXPECT_TRUE(screen().waitForLibraryRow("renamed by keys")) << "Escape deleted the project";
}

TEST_F(LibraryReviewSettings, TheReviewNamesItsPlaybackControlsAndPlaysFromTheKeyboard) {
    const QString project = recordOne();
    ASSERT_FALSE(project.isEmpty()) << m_road.diagnostics();
    ASSERT_TRUE(reader().moveTo(project)) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("detailTranscribePage", kWaitMs)) << m_road.diagnostics();

    const std::vector<Heard> review{{"push button", "返回"},     {"button menu", "下载"}, {"push button", "删除"},
                                    {"push button", "字体大小"}, {"slider", "播放进度"},  {"button menu", "倍速 1.0x"},
                                    {"push button", "快退"},     {"push button", "播放"}, {"push button", "快进"}};
    std::vector<Heard> withGlyphs(kWindow.begin(), kWindow.begin() + 3);
    withGlyphs.insert(withGlyphs.end(), review.begin(), review.end());
    reader().expectComplete("review", withGlyphs);
    expectTabOrder(reader().tabRound("返回"),
                   {"返回", "下载", "删除", "字体大小", "播放进度", "倍速 1.0x", "快退", "播放", "快进"}, "review");

    // The seek slider says where the playback is and moves with the arrows.
    ASSERT_TRUE(reader().moveTo("播放进度")) << focusNow();
    const auto slider = reader().find({"slider", "播放进度"});
    ASSERT_TRUE(slider);
    const auto before = atspi::ScreenReaderView::valueOf(slider->ref);
    ASSERT_TRUE(before) << "the seek slider has no value";
    screen().key("Right");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = atspi::ScreenReaderView::valueOf(slider->ref);
            return now && *now > *before;
        },
        10000))
        << "Right does not move the seek slider";

    // The speed menu: Enter opens it on the current rate, the arrows move,
    // Enter picks, Escape closes and gives the focus back.
    ASSERT_TRUE(reader().moveTo("倍速 1.0x")) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("speedMenu")) << "Enter does not open the speed menu";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("1.0x"); }, 10000)) << focusNow();
    screen().shot("review_speed_menu_focus");
    screen().key("Escape");
    EXPECT_TRUE(screen().waitGone("speedMenu")) << "Escape does not close the speed menu";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("倍速 1.0x"); }, 10000)) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("speedMenu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("1.0x"); }, 10000)) << focusNow();
    const auto rate = reader().pressAndRead("Up", reader().focus());
    ASSERT_TRUE(rate && rate->name != "1.0x") << "the arrows do not move in the speed menu: " << focusNow();
    const QString picked = rate->name;
    screen().key("Return");
    EXPECT_TRUE(screen().waitGone("speedMenu"));
    EXPECT_TRUE(shows({"button menu", "倍速 " + picked})) << "the speed button does not say the new rate";

    // Play and pause with Space; the keyboard stays on the swapped button.
    ASSERT_TRUE(reader().moveTo("播放")) << focusNow();
    screen().shot("review_play_focused");
    screen().key("space");
    ASSERT_TRUE(screen().waitFor("pauseButton", kWaitMs)) << "Space on play did not start the playback";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("暂停"); }, 10000)) << focusNow();
    screen().key("space");
    EXPECT_TRUE(screen().waitFor("playButton", kWaitMs)) << "Space on pause did not stop the playback";

    // The font size picker and the delete dialog close with Escape.
    ASSERT_TRUE(reader().moveTo("字体大小")) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(shows({"radio button", "标准"})) << "Enter does not open the font size picker";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("标准"); }, 10000))
        << "the picker does not take the keys at the current size: " << focusNow();
    EXPECT_TRUE(keyTo("Right", "大")) << "Right does not move in the picker: " << focusNow();
    screen().shot("review_font_size_focus");
    screen().key("Escape");
    EXPECT_TRUE(shows({"radio button", "标准"}, false)) << "Escape does not close the font size picker";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("字体大小"); }, 10000)) << focusNow();
    ASSERT_TRUE(reader().moveTo("删除")) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("dialogButton_删除")) << "Enter does not open the delete dialog";
    screen().key("Escape");
    EXPECT_TRUE(screen().waitGone("dialogButton_删除")) << "Escape does not close the delete dialog";
    EXPECT_TRUE(screen().find("detailTranscribePage")) << "Escape deleted the project";
}

TEST_F(LibraryReviewSettings, TheSettingsNameTheirSwitchesAndLinksAndTheirDialogsAnswerKeys) {
    ASSERT_TRUE(screen().clickWidget("nav_settings"));
    ASSERT_TRUE(screen().waitFor("settingsPage", kWaitMs));
    // The column top to bottom, then the section navigator on the right.
    const std::vector<QString> column{"权益对比",     "退出登录", "录音实时传输文件", "Ostra使用说明", "意见反馈",
                                      "自动安装更新", "服务协议", "隐私协议",         "开源软件申明"};
    std::vector<Heard> settings{
        {"link", "权益对比"},      {"push button", "退出登录"}, {"check box", "录音实时传输文件"},
        {"link", "Ostra使用说明"}, {"link", "意见反馈"},        {"check box", "自动安装更新"},
        {"link", "服务协议"},      {"link", "隐私协议"},        {"link", "开源软件申明"}};
    for (const char* section : {"我的账号", "传输设置", "使用帮助", "信息反馈", "软件更新", "关于我们"})
        settings.push_back({"link", section});
    reader().expectComplete("settings", inWindow(settings));
    std::vector<QString> order = column;
    order.push_back("我的账号");
    order.push_back("关于我们");
    expectTabOrder(reader().tabRound("权益对比"), order, "settings");

    // A switch says its state, and Space flips it.
    ASSERT_TRUE(reader().moveTo("自动安装更新")) << focusNow();
    screen().shot("settings_switch_focused");
    const auto box = reader().find({"check box", "自动安装更新"});
    ASSERT_TRUE(box);
    const bool wasOn = box->has(atspi::checked);
    screen().key("space");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = reader().find({"check box", "自动安装更新"});
            return now && now->has(atspi::checked) != wasOn;
        },
        10000))
        << "Space does not flip the switch, or the reader does not hear it";

    // Each link's dialog opens with Enter and closes with Escape, the
    // focus back on the link.
    struct LinkDialog {
        const char* link;
        const char* dialog;
    };
    for (const LinkDialog& c : {LinkDialog{"Ostra使用说明", "userGuideDialog"},
                                LinkDialog{"意见反馈", "feedbackDialog"}, LinkDialog{"服务协议", "policyDialog"}}) {
        SCOPED_TRACE(c.link);
        ASSERT_TRUE(reader().moveTo(c.link)) << focusNow();
        screen().key("Return");
        ASSERT_TRUE(screen().waitFor(c.dialog)) << "Enter does not open the dialog";
        if (QString(c.dialog) == "feedbackDialog") {
            reader().expectComplete("feedback dialog", {{"text", "反馈内容"},
                                                        {"text", "联系方式（手机/QQ/邮箱）"},
                                                        {"push button", "取消"},
                                                        {"push button", "提交"}});
            // The question types are reached by Tab.
            const auto firstChip = firstOf("radio button");
            ASSERT_TRUE(firstChip) << "the question types are not in the tree";
            EXPECT_TRUE(reader().moveTo(firstChip->name)) << "Tab never reaches the question types: " << focusNow();
            screen().shot("feedback_chip_focused");
        }
        screen().key("Escape");
        EXPECT_TRUE(screen().waitGone(c.dialog)) << "Escape does not close the dialog";
        EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs(c.link); }, 10000))
            << "the focus did not come back to the link: " << focusNow();
    }

    // Sign-out: Escape keeps the session; the focused button is the one Enter presses.
    ASSERT_TRUE(reader().moveTo("退出登录")) << focusNow();
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("dialogButton_退出登录")) << "Enter does not open the sign-out dialog";
    screen().shot("sign_out_dialog_focus");
    screen().key("Escape");
    EXPECT_TRUE(screen().waitGone("dialogButton_取消")) << "Escape does not close the sign-out dialog";
    EXPECT_TRUE(screen().find("settingsPage")) << "Escape signed out";
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("dialogButton_退出登录"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader().focusIs("退出登录") || reader().focusIs("取消"); }, 10000))
        << "no dialog button has the focus: " << focusNow();
    const bool signsOut = reader().focusIs("退出登录");
    screen().key("Return");
    if (signsOut)
        EXPECT_TRUE(screen().waitFor("authPage", kWaitMs)) << "Enter did not press the focused sign-out button";
    else
        EXPECT_TRUE(screen().waitGone("dialogButton_退出登录") && screen().find("settingsPage"))
            << "Enter did not press the focused cancel button";
}

}  // namespace library_review_settings
