/*
 * Opens every kind of dialog and popup at once and checks what the shared layer does with them.
 * The fixture records each action and usage report in vectors, so a test can prove that closing
 * ran none of them. Simple entries show the stacking order and the fit to the window. The large
 * test then resets the route and expects dialogs, tooltip bubble, dropdown and font overlay to be
 * gone, pending answers to be false and the toast to remain. The router and the usage reporter
 * outlive a single test, so the fixture sets them up anew each time.
 */
#include <QLabel>

#include "app/components/arrow_tooltip.h"
#include "app/components/common_dropdown.h"
#include "app/components/dialog_layouts.h"
#include "app/components/dialog_utils.h"
#include "app/components/font_size_selector.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/framework/router.h"
#include "component_fixture.h"

// The overlay layer as a whole: z-order, fill-window entries, and a route
// reset that closes every dialog and popup so that nothing awaiting a
// dialog hangs.

namespace {

class OverlayLayerTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        // The reporter captures this fixture, so TearDown() has to replace it with an empty one
        // before the fixture is gone.
        DialogUtils::setUsageReporter([this](const QString& id) { reports.push_back(id); });
        // Gives every test the same starting route, whatever the test before left on the stack.
        // The flush finishes that reset before anything is opened.
        fw::Router::instance().replaceAll("/home");
        flush();
    }
    void TearDown() override {
        DialogUtils::setUsageReporter({});
        // The font size overlay is reached through static functions, so one left open by a failed
        // test has to be hidden here, while the base fixture is still up.
        FontSizeSelectorOverlay::hide();
        ComponentTest::TearDown();
    }
    // The action only notes its name. The big test expects the list to stay empty, so a name in it
    // tells which button's action ran by mistake.
    DialogUtils::Action ran(const char* name) {
        return [this, name] { actions.push_back(name); };
    }
    int live(const char* objectName) const { return int(root->findChildren<QWidget*>(objectName).size()); }

    std::vector<QString> actions;
    std::vector<QString> reports;
};

TEST_F(OverlayLayerTest, InstallIsOncePerRootAndFindsTheLayerOfAWidget) {
    EXPECT_EQ(OverlayLayer::install(root), layer);
    EXPECT_EQ(OverlayLayer::rootLayer(), layer);
    auto deep = new QWidget(new QWidget(root));
    EXPECT_EQ(OverlayLayer::of(deep), layer);
    // A null widget is accepted and gives the root's layer, which lets callers without a page
    // still find it.
    EXPECT_EQ(OverlayLayer::of(nullptr), layer);
}

TEST_F(OverlayLayerTest, NewestEntryLiesUppermostAndFillEntriesFollowTheWindowSize) {
    auto a = new QWidget;
    auto b = new QWidget;
    layer->insert(a, OverlayLayer::Kind::popup, true);
    layer->insert(b, OverlayLayer::Kind::dialog, true);
    EXPECT_EQ(layer->entries(), (std::vector<QWidget*>{a, b}));
    // Qt draws later children above earlier ones, so the index among the root's children is the
    // z-order.
    EXPECT_GT(root->children().indexOf(b), root->children().indexOf(a));
    root->resize(1300, 800);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 1300, 800));
    EXPECT_EQ(b->geometry(), QRect(0, 0, 1300, 800));
    // Deleting a widget directly is enough: its entry leaves the layer without a separate call.
    delete a;
    EXPECT_EQ(layer->entries(), std::vector<QWidget*>{b});
}

TEST_F(OverlayLayerTest, ReplacingAllRoutesClosesEveryDialogAndPopupButNotToasts) {
    // Everything the layer can hold, at once.
    auto page = new QWidget(root);
    page->setGeometry(root->rect());
    page->show();
    auto tip = new ArrowTooltip(ArrowDirection::top, new QLabel("i"), "提示", {}, page);
    tip->setGeometry(500, 300, 24, 24);
    tip->show();
    enter(tip);
    // The bubble only appears after the delay, so the fake clock has to pass it while the mouse is
    // still on the element.
    clock.advance(ArrowTooltip::kShowDelayMs);
    auto dropdown = new CommonDropdown(
        {{"a", "A", {}, {}}}, "a", [this](const DropdownItem&) { actions.push_back("chosen"); }, page);
    dropdown->move(100, 100);
    dropdown->show();
    click(dropdown);
    auto fontButton = new QWidget(page);
    fontButton->setGeometry(900, 40, 24, 24);
    fontButton->show();
    FontSizeSelectorOverlay::layerLink().attach(fontButton);
    FontSizeSelectorOverlay::show(page, FontSizeMode::small, [this](FontSizeMode) { actions.push_back("font"); });
    // Two seconds on the fake clock, which is not moved again, so the toast cannot run out before
    // the final count.
    ToastUtil::showWarning("请先连接设备", std::chrono::seconds(2));

    DialogUtils::showUsbBreakDialog(page, ran("usbConfirm"));
    DialogUtils::showLogoutDialog(page, ran("logout"));
    DialogUtils::showAgreementDialog(page, ran("agree"));
    auto clash = answerOf(DialogUtils::showCommonDialog("x", ran("cancel"), ran("keepBoth"), ran("replace")));
    auto exit = answerOf(DialogUtils::showAppExitWhenTransFileDialog(page));
    DialogUtils::showTransferExpire(page, ran("quit"), ran("continue"));
    DialogUtils::showMembershipBenefitsExpire(page, ran("pressed"));
    DialogUtils::showNoVipDialog(page, ran("pressed"));
    DialogUtils::showClaimMembershipBenefits(page, ran("claim"));
    fw::startTask(DialogUtils::openUpdateWindow([] { return new QWidget; }), "test");
    DialogUtils::showFeedbackDialog(page, [] { return new QWidget; });
    DialogUtils::showEquityComparisonDialog([] { return new QWidget; });
    DialogUtils::showUserGuideDialog([] { return new QWidget; });
    auto confirm =
        showDialog(page, new ConfirmDialog(ConfirmDialogType::info, "t", "m", {}), confirmDialogLook(), true);
    auto confirmResult = answerOf(confirm->result());
    flush();

    ASSERT_TRUE(tip->bubble());
    ASSERT_TRUE(dropdown->isOpen());
    ASSERT_TRUE(FontSizeSelectorOverlay::isOpen());
    // Thirteen dialogs come from DialogUtils and one from showDialog(). Tooltip, dropdown, font
    // overlay and toast are no ModalDialog, so they have their own checks.
    ASSERT_EQ(root->findChildren<ModalDialog*>().size(), 14);
    // A push on top of the stack is no reset.
    fw::Router::instance().push("/settings");
    flush();
    EXPECT_EQ(root->findChildren<ModalDialog*>().size(), 14);

    fw::Router::instance().replaceAll("/auth");
    flush();
    EXPECT_TRUE(root->findChildren<ModalDialog*>().isEmpty());
    EXPECT_FALSE(tip->bubble());
    EXPECT_FALSE(dropdown->isOpen());
    EXPECT_FALSE(FontSizeSelectorOverlay::isOpen());
    EXPECT_EQ(live("toast"), 1);
    // The one entry left is the toast, so no closed dialog or popup stays behind in the layer's
    // list.
    EXPECT_EQ(layer->entries().size(), 1u);
    // Every awaiting question completed with false, and no action ran.
    EXPECT_EQ(*clash, false);
    EXPECT_EQ(*exit, false);
    EXPECT_EQ(*confirmResult, false);
    // "cancel" is among the recorded actions, so an empty list also shows that closing by reset is
    // not treated as pressing the cancel button.
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(reports.empty());
    // The page below is untouched.
    EXPECT_TRUE(page->isVisible());
}

}  // namespace
