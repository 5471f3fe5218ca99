/*
 * Tests a dropdown field by tapping at points in the test window and reading the result back from
 * both the field's accessors and the widget tree. A test builds a field under the fixture's root,
 * taps the centre of its box to open the list, then finds the panel and its rows by object name
 * inside the list layer. Values passed to the field's callback collect in one vector, so a test
 * can tell a choice from a mere close. The panel and row lookups have something to find only while
 * the list is open. Where a hide, a deletion or a route reset removes the list, the tests flush
 * before they look.
 */
#include <QScrollArea>
#include <QScrollBar>

#include "app/components/common_dropdown.h"
#include "app/framework/router.h"
#include "component_fixture.h"

namespace {

const DropdownItem kMeeting{"meeting", "会议模式", "assets/icons/home/check.svg", "assets/icons/home/check.svg"};
const DropdownItem kMedia{"media", "音视频模式", "assets/icons/home/down.svg", "assets/icons/home/check.svg"};
// Needed only for the height table, where a third row pushes the list past its height limit.
const DropdownItem kThird{"third", "第三项", "assets/icons/home/down.svg", "assets/icons/home/check.svg"};

class DropdownTest : public ComponentTest {
public:  // the case tables reach the helpers
    // The field is a child of root, so Qt's parent tree owns it and tests keep a plain pointer.
    // The callback stores only the value of the chosen item, in call order.
    CommonDropdown* make(std::vector<DropdownItem> items, const QString& initial) {
        auto dropdown = new CommonDropdown(
            std::move(items), initial, [this](const DropdownItem& item) { chosen.push_back(item.value); }, root);
        dropdown->move(300, 200);
        // A child added to a parent that is already visible stays hidden until it is shown itself.
        dropdown->show();
        return dropdown;
    }
    // The 220 × 32 box inside the field widget (which keeps room for the glow).
    static QRect box(CommonDropdown* d) {
        // The result is in window coordinates, while some checks map the panel to root. The two
        // can be compared as long as root sits at the window's origin.
        return QRect(d->mapTo(d->window(), QPoint(2, 2)), CommonDropdown::kFieldSize);
    }
    // Gives null while the list is closed, which is why tests assert on it before using the panel.
    QWidget* panel(CommonDropdown* d) const {
        return d->listLayer() ? d->listLayer()->findChild<QWidget*>("dropdownPanel") : nullptr;
    }
    // Dereferences the panel without a check, so call it only with the list open.
    QWidget* row(CommonDropdown* d, const QString& value) const {
        return panel(d)->findChild<QWidget*>("dropdownRow_" + value);
    }

    std::vector<QString> chosen;
};

// The offset of 38 is the field height of 32 plus the gap of 6. A field at (300, 200) has its box
// at (302, 202), so the panel must start at (302, 240).
TEST_F(DropdownTest, ClickOpensTheListSixBelowTheFieldAndItFollowsTheField) {
    auto d = make({kMeeting, kMedia}, "media");
    EXPECT_EQ(d->arrowImage(), "assets/icons/home/down.svg");
    tapAt(box(d).center());
    ASSERT_TRUE(d->isOpen());
    ASSERT_TRUE(panel(d));
    EXPECT_EQ(d->arrowImage(), "assets/images/settings/arrow_up.png");
    EXPECT_EQ(panel(d)->mapTo(root, QPoint(0, 0)), box(d).topLeft() + QPoint(0, 38));
    EXPECT_EQ(panel(d)->width(), 220);
    d->move(320, 260);
    // box(d) is worked out again after the move, giving (322, 262) and a panel at (322, 300).
    // There is no flush in between, so the panel has to follow within the move itself.
    EXPECT_EQ(panel(d)->mapTo(root, QPoint(0, 0)), box(d).topLeft() + QPoint(0, 38));
}

struct HeightCase {
    const char* name;
    std::vector<DropdownItem> items;
    int height;
    bool scrolls;
};

class DropdownHeightTest : public DropdownTest, public ::testing::WithParamInterface<HeightCase> {};

// Rows of 28 with gaps of 2 inside a margin of 6, at most 72 high: two rows
// fit, a third scrolls.
TEST_P(DropdownHeightTest, ListIsAtMostSeventyTwoHighAndScrollsBeyondTwoRows) {
    const auto& c = GetParam();
    // Starts on the first item so that the field has a match; the item list must not be empty.
    auto d = make(c.items, c.items.front().value);
    tapAt(box(d).center());
    ASSERT_TRUE(panel(d));
    EXPECT_EQ(panel(d)->height(), c.height);
    auto scroll = panel(d)->findChild<QScrollArea*>("dropdownScroll");
    ASSERT_TRUE(scroll);
    // A scroll bar's maximum stays at 0 while the content fits its viewport, so a positive maximum
    // means there is something to scroll.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
    if (c.scrolls) {
        // The last row can be scrolled into view.
        scroll->ensureWidgetVisible(row(d, c.items.back().value));
        // The list opens on its first item, so a value above 0 shows that reaching the last row
        // really moved the content.
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    }
}

// One row needs 6 + 28 + 6 = 40 and two need 6 + 28 + 2 + 28 + 6 = 70. Three would need 6 + 84 + 4
// + 6 = 100, so the panel stops at 72 and scrolls.
INSTANTIATE_TEST_SUITE_P(Table, DropdownHeightTest,
                         ::testing::Values(HeightCase{"oneRow", {kMeeting}, 40, false},
                                           HeightCase{"twoRows", {kMeeting, kMedia}, 70, false},
                                           HeightCase{"threeRows", {kMeeting, kMedia, kThird}, 72, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChooseCase {
    const char* name;
    QString initial;
    QString clicked;
};

class DropdownChooseTest : public DropdownTest, public ::testing::WithParamInterface<ChooseCase> {};

TEST_P(DropdownChooseTest, ARowSelectsCallsBackAndCloses) {
    const auto& c = GetParam();
    auto d = make({kMeeting, kMedia}, c.initial);
    tapAt(box(d).center());
    tapAt(centreIn(row(d, c.clicked), root));
    // Comparing the whole vector also catches a callback that fires twice for one tap.
    EXPECT_EQ(chosen, std::vector<QString>{c.clicked});
    EXPECT_EQ(d->selectedValue(), c.clicked);
    // Guards the dereference on the next line, since selectedItem() can be null.
    ASSERT_TRUE(d->selectedItem());
    EXPECT_EQ(d->selectedItem()->label, c.clicked == "media" ? kMedia.label : kMeeting.label);
    EXPECT_FALSE(d->isOpen());
    EXPECT_FALSE(d->listLayer());
    EXPECT_EQ(d->arrowImage(), "assets/icons/home/down.svg");
    // Searches the tree as well as asking the field, so a layer that the field forgot but left
    // under root would still fail.
    EXPECT_TRUE(root->findChildren<QWidget*>("dropdownLayer").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, DropdownChooseTest,
                         ::testing::Values(ChooseCase{"another", "meeting", "media"},
                                           // Choosing the selected item still calls back.
                                           ChooseCase{"sameAgain", "media", "media"},
                                           ChooseCase{"fromNoMatch", "unknown", "meeting"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tap point is a function because it depends on live geometry. It is called after the list has
// opened, when the panel exists and has its final place.
struct DropdownDismissCase {
    const char* name;
    std::function<QPoint(DropdownTest*, CommonDropdown*)> where;
    bool closes;
};

class DropdownDismissTest : public DropdownTest, public ::testing::WithParamInterface<DropdownDismissCase> {};

// A tap that closes the list must neither choose an item nor change the selection, and the same
// holds for a tap the panel absorbs.
TEST_P(DropdownDismissTest, OnlyTheFieldAndTheOutsideClose) {
    const auto& c = GetParam();
    auto d = make({kMeeting}, "meeting");
    tapAt(box(d).center());
    ASSERT_TRUE(d->isOpen());
    tapAt(c.where(this, d));
    EXPECT_EQ(d->isOpen(), !c.closes);
    // isOpen() and listLayer() have to agree: a layer exists exactly when the list is open.
    EXPECT_EQ(d->listLayer() != nullptr, !c.closes);
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(d->selectedValue(), "meeting");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DropdownDismissTest,
    ::testing::Values(DropdownDismissCase{"theFieldAgain",
                                  [](DropdownTest*, CommonDropdown* d) { return DropdownTest::box(d).center(); }, true},
                      DropdownDismissCase{"outside", [](DropdownTest*, CommonDropdown*) { return QPoint(900, 600); }, true},
                      // The panel's margin below the only row.
                      DropdownDismissCase{"panelOutsideTheRows",
                                  [](DropdownTest* t, CommonDropdown* d) {
                                      QWidget* p = t->panel(d);
                                      // With one row the panel is 40 high and the row covers y 6
                                      // to 33. Here y is 40 - 3 = 37, inside the bottom margin,
                                      // and x = 110 is the middle of the 220 width.
                                      return p->mapTo(p->window(), QPoint(110, p->height() - 3));
                                  },
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropdownTest, AnInitialValueThatMatchesNoItemShowsAnEmptyField) {
    auto d = make({kMeeting, kMedia}, "unknown");
    EXPECT_FALSE(d->selectedItem());
    // Nothing drawn between the border and the arrow: no icon, no label.
    const QImage image = d->grab().toImage();
    // The box starts at 2 in the widget and the rectangle stays 4 further in, covering x 6 to 193
    // and y 6 to 29. Image pixels match these widget coordinates at a device pixel ratio of 1.
    const QRect inner(2 + 4, 2 + 4, 220 - 6 - 16 - 10, 32 - 8);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
    // The same field with a match does draw there.
    auto matched = make({kMeeting, kMedia}, "meeting");
    // This is the control for the blank check above: if the rectangle missed the content area,
    // both fields would look empty there. The two fields overlap in root, but grab() renders just
    // the one widget.
    const QImage drawn = matched->grab().toImage();
    bool anyInk = false;
    for (int y = inner.top(); y <= inner.bottom() && !anyInk; ++y)
        for (int x = inner.left(); x <= inner.right() && !anyInk; ++x) anyInk = drawn.pixelColor(x, y) != Qt::white;
    EXPECT_TRUE(anyInk);
}

TEST_F(DropdownTest, RowsTrackTheHoveredItem) {
    auto d = make({kMeeting, kMedia}, "meeting");
    tapAt(box(d).center());
    enter(row(d, "media"));
    EXPECT_EQ(d->hoveredValue(), "media");
    leave(row(d, "media"));
    // Leaving a row clears the hovered value instead of keeping the last row.
    EXPECT_EQ(d->hoveredValue(), "");
}

// Covers two ways for a field to go while its list is open, being hidden and being deleted. The
// list must not stay behind in either case.
TEST_F(DropdownTest, TheListGoesWithTheField) {
    auto d = make({kMeeting, kMedia}, "meeting");
    tapAt(box(d).center());
    d->hide();
    flush();
    EXPECT_FALSE(d->isOpen());
    EXPECT_TRUE(root->findChildren<QWidget*>("dropdownLayer").isEmpty());
    d->show();
    tapAt(box(d).center());
    // Deleting a child also takes it out of its parent, so root will not delete it again. The
    // pointer is dead from here on, so the last check asks root alone.
    delete d;
    flush();
    EXPECT_TRUE(root->findChildren<QWidget*>("dropdownLayer").isEmpty());
}

// A route reset removes the list; the field must not keep drawing itself open.
TEST_F(DropdownTest, ARouteResetClosesTheListAndTheField) {
    auto d = make({kMeeting, kMedia}, "meeting");
    tapAt(box(d).center());
    ASSERT_TRUE(d->isOpen());
    fw::Router::instance().replaceAll("/home");
    flush();
    // The field must notice that its layer was removed from outside, not by its own close.
    EXPECT_FALSE(d->listLayer());
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(d->arrowImage(), "assets/icons/home/down.svg");
    // One click opens it again.
    tapAt(box(d).center());
    // A field that still believed itself open would spend this click on closing.
    EXPECT_TRUE(d->isOpen());
}

}  // namespace
