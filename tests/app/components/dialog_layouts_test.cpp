/*
 * Shows the three layouts through the fixture's showDialog and checks what a user sees and what a
 * tap sets off. A test builds a layout, hands it over with that layout's look and a flag for
 * closing on an outside tap, then finds widgets by object name and taps their centres in root
 * coordinates. Callbacks and the closed signal append to one shared trace, so a comparison of that
 * list checks their order as well as their number. The order differs between layouts: CommonDialog
 * runs its close action before closing, ConfirmDialog after.
 */
#include <QLabel>

#include "app/components/buttons.h"
#include "app/components/dialog_layouts.h"
#include "app/components/modal_dialog.h"
#include "component_fixture.h"

// The three layouts as screens show them directly.

namespace {

using Type = CorvaneElevatedButtonType;

class DialogLayoutTest : public ComponentTest {
protected:
    // Finds a button by object name, which is "dialogButton_" followed by its visible text. A
    // changed label therefore makes this return null, and callers that use the result directly
    // would dereference it.
    static CorvaneElevatedButton* button(QWidget* in, const QString& text) {
        return in->findChild<CorvaneElevatedButton*>("dialogButton_" + text);
    }
    std::vector<QString> trace;
};

struct IconCase {
    const char* name;
    DialogIconType icon;
    Type primaryType;
    // Expected left contents margin of the message label, not its position: 32 beside an icon, 0
    // without one.
    int messageIndent;
    bool hasIcon;
};

class CommonDialogIconTest : public DialogLayoutTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(CommonDialogIconTest, IconDecidesThePrimaryColourAndTheIndent) {
    const auto& c = GetParam();
    // Only the second button is marked as the primary one, so "取消" must stay info in each row
    // while the colour of "删除" follows the icon.
    auto content = new CommonDialog("删除文件", "确定删除吗？", c.icon, {{"取消", {}, false}, {"删除", {}, true}});
    ModalDialog* d = showDialog(root, content, commonDialogLook(), false);
    ASSERT_TRUE(d);
    EXPECT_EQ(button(d, "删除")->options().type, c.primaryType);
    EXPECT_EQ(button(d, "取消")->options().type, Type::info);
    EXPECT_EQ(d->findChild<QLabel*>("dialogMessage")->contentsMargins().left(), c.messageIndent);
    EXPECT_EQ(d->findChild<QWidget*>("dialogIcon") != nullptr, c.hasIcon);
    if (c.hasIcon) {
        EXPECT_EQ(d->findChild<QWidget*>("dialogIcon")->size(), QSize(24, 24));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CommonDialogIconTest,
                         ::testing::Values(IconCase{"info", DialogIconType::info, Type::primary, 32, true},
                                           IconCase{"warn", DialogIconType::warn, Type::primary, 32, true},
                                           IconCase{"none", DialogIconType::none, Type::danger, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogLayoutTest, CommonDialogCloseIconSitsTwentyFromTheCornerAndRunsTheCloseActionFirst) {
    auto content =
        new CommonDialog("提示", "x", DialogIconType::info, {{"好", [this] { trace.push_back("ok"); }, true}},
                         DialogActionAlign::right, [this] { trace.push_back("onClose"); });
    ModalDialog* d = showDialog(root, content, commonDialogLook(), false);
    // Connected before the tap, so that the signal lands in the same trace as the close action and
    // their order can be compared.
    QObject::connect(d, &ModalDialog::closed, d, [this] { trace.push_back("closed"); });
    auto close = content->findChild<QWidget*>("closeIcon");
    ASSERT_TRUE(close);
    // A 24 × 24 area around the 16 × 16 icon: the icon 20 from the top and the right.
    EXPECT_EQ(close->size(), QSize(24, 24));
    // Works out to (368, 16) in the 408 wide content. The 4 is the margin between the area and its
    // icon: the icon spans x 372 to 388, which leaves 20 to the right edge, and starts at y 20.
    EXPECT_EQ(close->geometry().topLeft(), QPoint(408 - 20 - 16 - 4, 20 - 4));
    tapAt(centreIn(close, root));
    EXPECT_EQ(trace, (std::vector<QString>{"onClose", "closed"}));
}

TEST_F(DialogLayoutTest, CommonDialogWithoutCloseActionJustCloses) {
    // Neither buttons nor a close action are given, so the close icon is the one control left and
    // must still complete the result with false.
    auto content = new CommonDialog("提示", "x", DialogIconType::none, {});
    ModalDialog* d = showDialog(root, content, commonDialogLook(), false);
    auto result = answerOf(d->result());
    tapAt(centreIn(content->findChild<QWidget*>("closeIcon"), root));
    EXPECT_EQ(*result, false);
}

TEST_F(DialogLayoutTest, ConfirmDialogLetsTheCallersButtonsAnswer) {
    // The button's callback needs the dialog, but the button must exist before the dialog is built
    // around it. The callback therefore captures this pointer by reference and reads it at the
    // tap, after showDialog has filled it.
    QPointer<ModalDialog> dialog;
    auto ok = new CorvaneElevatedButton("确定", [&] { ModalDialog::closeFrom(dialog, true); }, {});
    auto content = new ConfirmDialog(ConfirmDialogType::error, "删除", "确定删除吗？", {ok}, true,
                                     [this] { trace.push_back("onClose"); });
    dialog = showDialog(root, content, confirmDialogLook(), true);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->card()->width(), 450);
    auto icon = content->findChild<AssetImage*>("dialogIcon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->asset(), "assets/icons/common/icon_error.png");
    auto result = answerOf(dialog->result());
    tapAt(centreIn(ok, root));
    EXPECT_EQ(*result, true);
    // The caller's button closes the dialog itself, so the close action, which belongs to the
    // close icon, must not run.
    EXPECT_TRUE(trace.empty());
}

struct ConfirmCloseCase {
    const char* name;
    bool viaBarrier;
    // The expected order; the fixture's member of the same name collects the actual one.
    std::vector<QString> trace;
};

class ConfirmDialogCloseTest : public DialogLayoutTest, public ::testing::WithParamInterface<ConfirmCloseCase> {};

TEST_P(ConfirmDialogCloseTest, AnswersFalse) {
    const auto& c = GetParam();
    auto content = new ConfirmDialog(ConfirmDialogType::info, "退出录音", "确定退出录音吗？", {}, true,
                                     [this] { trace.push_back("onClose"); });
    // Shown the standard way, a tap outside closes it with no result.
    ModalDialog* d = showDialog(root, content, confirmDialogLook(), true);
    QObject::connect(d, &ModalDialog::closed, d, [this] { trace.push_back("closed"); });
    // Given the trace, answerOf also appends "answer" when the result arrives, which lets the
    // table place it after the close and the close action.
    auto result = answerOf(d->result(), &trace);
    if (c.viaBarrier) {
        tapAt(QPoint(5, 5));
    } else {
        auto close = content->findChild<QWidget*>("closeIcon");
        // 12 beyond the title row's top-right corner (32 in, 28 down).
        EXPECT_EQ(close->geometry().topRight(), QPoint(450 - 32 + 12 - 1, 28 - 12));
        tapAt(centreIn(close, root));
    }
    EXPECT_EQ(*result, false);
    EXPECT_EQ(trace, c.trace);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfirmDialogCloseTest,
                         ::testing::Values(
                             // The close icon closes first, then runs the close action,
                             // and the answer comes last.
                             ConfirmCloseCase{"closeIcon", false, {"closed", "onClose", "answer"}},
                             ConfirmCloseCase{"barrier", true, {"closed", "answer"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogLayoutTest, ForeDialogStaysOpenAfterInstall) {
    int installs = 0;
    auto content = new ForeDialog([&] { ++installs; });
    ModalDialog* d = showDialog(root, content, foreDialogLook(), false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->card()->width(), 360);
    EXPECT_FALSE(content->findChild<QWidget*>("closeIcon"));
    EXPECT_EQ(content->findChild<QLabel*>("dialogTitle")->text(), "升级提示");
    EXPECT_EQ(content->findChild<QLabel*>("dialogMessage")->text(), "为不影响功能正常使用");
    EXPECT_EQ(content->findChild<QWidget*>("dialogIcon")->size(), QSize(20, 20));
    auto install = content->findChild<QWidget*>("dialogButton_安装");
    ASSERT_TRUE(install);
    tapAt(centreIn(install, root));
    // The second tap must reach the same button, which proves that the first one neither closed
    // the dialog nor disabled the install action.
    tapAt(centreIn(install, root));
    tapAt(QPoint(5, 5));  // nor does a tap outside close it
    EXPECT_EQ(installs, 2);
    EXPECT_FALSE(d->isClosed());
}

}  // namespace
