/*
 * Tests a font size panel that opens next to a button and is driven entirely through static calls,
 * so at most one panel is open at a time and its state is shared between tests. The fixture links
 * the overlay to a button, opens the panel with a callback that records the chosen modes, and
 * looks up the panel and its options by object name. The link has to be attached before the panel
 * is shown, because the panel takes its place from the linked button. Teardown hides the overlay,
 * since a panel left open would make the next show a no-op.
 */
#include "app/components/font_size_selector.h"
#include "app/framework/router.h"
#include "component_fixture.h"

namespace {

class FontSizeSelectorTest : public ComponentTest {
protected:
    void SetUp() override {
        // The base fixture goes first because the button needs its root.
        ComponentTest::SetUp();
        button = new QWidget(root);
        button->setGeometry(800, 50, 24, 24);
        button->show();
        // The link, not the button passed to show(), is what the position checks rely on: the
        // panel follows this widget and is not drawn once it is gone.
        FontSizeSelectorOverlay::layerLink().attach(button);
    }
    void TearDown() override {
        // Closes the panel while root and its widgets still exist, then lets the base fixture take
        // them down.
        FontSizeSelectorOverlay::hide();
        ComponentTest::TearDown();
    }
    // Null when no panel is open.
    QWidget* panel() const {
        QWidget* layer = FontSizeSelectorOverlay::openLayer();
        return layer ? layer->findChild<QWidget*>("fontSizePanel") : nullptr;
    }
    // The option's object name ends in the number of the enum value, so renumbering FontSizeMode
    // has to go together with the widget's names. The panel must be open, as it is dereferenced
    // unchecked.
    QWidget* option(FontSizeMode mode) const {
        return panel()->findChild<QWidget*>(QString("fontSizeOption%1").arg(int(mode)));
    }
    void open(FontSizeMode current) {
        // The callback writes into the fixture, so one vector shows how often and with which mode
        // it ran.
        FontSizeSelectorOverlay::show(button, current, [this](FontSizeMode m) { chosen.push_back(m); });
        flush();
    }

    QWidget* button = nullptr;
    std::vector<FontSizeMode> chosen;
};

TEST_F(FontSizeSelectorTest, OpensAnchoredToTheButtonWithTheCurrentModeMarked) {
    open(FontSizeMode::medium);
    ASSERT_TRUE(FontSizeSelectorOverlay::isOpen());
    ASSERT_TRUE(panel());
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->size(), QSize(283, 116));
    // 260 to the left of and 36 below the button's top-left corner.
    EXPECT_EQ(panel()->mapTo(root, QPoint(0, 0)), QPoint(800 - 260, 50 + 36));
    for (FontSizeMode mode : {FontSizeMode::small, FontSizeMode::medium, FontSizeMode::large}) {
        EXPECT_EQ(option(mode)->size(), QSize(74, 28));
        // A property that was never set reads as false here, so only the current mode has to carry
        // the mark.
        EXPECT_EQ(option(mode)->property("selected").toBool(), mode == FontSizeMode::medium);
    }
    // The panel follows its button.
    button->move(700, 80);
    // The button's move to (700, 80) must put the panel at (440, 116), from (540, 86) before.
    // Nothing is flushed in between, so the move has to be followed at once.
    EXPECT_EQ(panel()->mapTo(root, QPoint(0, 0)), QPoint(700 - 260, 80 + 36));
}

struct ChoiceCase {
    const char* name;
    FontSizeMode current;
    FontSizeMode clicked;
};

class FontSizeChoiceTest : public FontSizeSelectorTest, public ::testing::WithParamInterface<ChoiceCase> {};

// A choice is passed on exactly once and takes the whole layer out of root, not just out of sight.
TEST_P(FontSizeChoiceTest, AChoiceCallsBackThenCloses) {
    const auto& c = GetParam();
    open(c.current);
    tapAt(centreIn(option(c.clicked), root));
    EXPECT_EQ(chosen, std::vector<FontSizeMode>{c.clicked});
    EXPECT_FALSE(FontSizeSelectorOverlay::isOpen());
    EXPECT_TRUE(root->findChildren<QWidget*>("fontSizeLayer").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, FontSizeChoiceTest,
                         ::testing::Values(ChoiceCase{"small", FontSizeMode::medium, FontSizeMode::small},
                                           ChoiceCase{"large", FontSizeMode::small, FontSizeMode::large},
                                           // The option already selected still calls back.
                                           ChoiceCase{"sameAgain", FontSizeMode::medium, FontSizeMode::medium}),
                         [](const auto& info) { return std::string(info.param.name); });

// The point is computed from the open panel, so a case can aim at a child of it wherever the panel
// was placed.
struct DismissCase {
    const char* name;
    std::function<QPoint(QWidget* panel)> where;  // in root coordinates
    bool closes;
};

class FontSizeDismissTest : public FontSizeSelectorTest, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(FontSizeDismissTest, ClosesWithoutAChoiceOnlyFromOutsideOrTheCloseIcon) {
    const auto& c = GetParam();
    open(FontSizeMode::small);
    // The panel is looked up before the tap, while it is certain to exist.
    tapAt(c.where(panel()));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(FontSizeSelectorOverlay::isOpen(), !c.closes);
}

// The panel covers x 540 to 822 and y 86 to 201. The outside point (100, 600) is clear of it,
// while (100, 10) inside the panel maps to (640, 96).
INSTANTIATE_TEST_SUITE_P(
    Table, FontSizeDismissTest,
    ::testing::Values(
        DismissCase{"closeIcon",
                    [](QWidget* panel) { return centreIn(panel->findChild<QWidget*>("closeIcon"), panel->window()); },
                    true},
        DismissCase{"outside", [](QWidget*) { return QPoint(100, 600); }, true},
        // The title area of the panel takes the tap and does nothing.
        DismissCase{"onThePanel", [](QWidget* panel) { return panel->mapTo(panel->window(), QPoint(100, 10)); },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontSizeSelectorTest, ASecondShowWhileOpenIsIgnored) {
    open(FontSizeMode::small);
    bool secondCalled = false;
    // Calls show() directly instead of open(), so that the second request has its own callback and
    // can be told from the first.
    FontSizeSelectorOverlay::show(button, FontSizeMode::large, [&](FontSizeMode) { secondCalled = true; });
    flush();
    EXPECT_EQ(root->findChildren<QWidget*>("fontSizeLayer").size(), 1);
    EXPECT_TRUE(option(FontSizeMode::small)->property("selected").toBool());
    // The ignored request must not swap in its callback either: the tap has to reach the one given
    // first.
    tapAt(centreIn(option(FontSizeMode::large), root));
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(chosen, std::vector<FontSizeMode>{FontSizeMode::large});
}

TEST_F(FontSizeSelectorTest, WithoutItsAnchorThePanelIsNotDrawnAndTheFirstTapCloses) {
    open(FontSizeMode::small);
    // The button pointer dangles from here on. Teardown does not touch it, as it only hides the
    // overlay.
    delete button;
    flush();
    // Losing the anchor hides the panel but leaves the layer open, so something still has to take
    // the closing tap.
    ASSERT_TRUE(FontSizeSelectorOverlay::isOpen());
    EXPECT_FALSE(panel()->isVisible());
    tapAt(QPoint(800, 60));  // where the panel used to be
    EXPECT_FALSE(FontSizeSelectorOverlay::isOpen());
    EXPECT_TRUE(chosen.empty());
}

TEST_F(FontSizeSelectorTest, HideClosesAndAllowsANewPanel) {
    open(FontSizeMode::small);
    FontSizeSelectorOverlay::hide();
    EXPECT_FALSE(FontSizeSelectorOverlay::isOpen());
    // This show would be ignored if the hide had left the first panel registered as open.
    open(FontSizeMode::large);
    ASSERT_TRUE(FontSizeSelectorOverlay::isOpen());
    EXPECT_TRUE(option(FontSizeMode::large)->property("selected").toBool());
}

// A route reset takes the panel with it; the next show opens a fresh one at once.
TEST_F(FontSizeSelectorTest, ARouteResetClosesItAndANewOneCanOpenRightAway) {
    open(FontSizeMode::small);
    fw::Router::instance().replaceAll("/home");
    // Checked without a flush: the overlay must count as closed as soon as the route reset
    // returns, or the next show would be ignored.
    EXPECT_FALSE(FontSizeSelectorOverlay::isOpen());
    open(FontSizeMode::medium);
    EXPECT_TRUE(FontSizeSelectorOverlay::isOpen());
    // Another round of events, so that late cleanup of the first panel would be noticed if it took
    // the new one with it.
    flush();
    ASSERT_TRUE(panel());
    EXPECT_TRUE(option(FontSizeMode::medium)->property("selected").toBool());
}

}  // namespace
