/*
 * Tests tooltips in three stages. The first checks the pure placement function and the arrow's
 * corners with plain numbers and no window. The second plays lists of mouse steps and clock
 * advances against a real tooltip and checks after each step whether a bubble exists, then how
 * often the callbacks ran. The third shows a bubble for a nested element and measures where it
 * lands in the root, also after its message has changed.
 */
#include <QLabel>

#include "app/components/arrow_tooltip.h"
#include "component_fixture.h"

namespace {

// --- placement, as a pure function -----------------------------------------

struct PlacementCase {
    const char* name;
    ArrowDirection direction;
    QRect element;
    // The frame is in the element's coordinates, while bubble and arrow are relative to the frame.
    // The frame encloses both.
    TooltipGeometry expected;
};

class TooltipPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(TooltipPlacementTest, PlacesBubbleAndArrowBesideTheElement) {
    const auto& c = GetParam();
    // A message of 40 × 20 gives a bubble of 56 × 30.
    const TooltipGeometry g = tooltipGeometry(c.direction, c.element, QSize(40, 20));
    EXPECT_EQ(g.frame, c.expected.frame);
    EXPECT_EQ(g.bubble, c.expected.bubble);
    EXPECT_EQ(g.arrow, c.expected.arrow);
}

// For "top" the element's middle is x 116, so a bubble 56 wide starts at 116 - 28 = 88; the frame
// is 30 + 6 = 36 high and ends 6 above 200, so it starts at 158. For "right" it starts at 132 + 8
// = 140, and its y is 216 - 15 = 201.
INSTANTIATE_TEST_SUITE_P(
    Table, TooltipPlacementTest,
    ::testing::Values(
        // Arrow tip 6 above the element, bubble centred over it.
        PlacementCase{
            "top", ArrowDirection::top, {100, 200, 32, 32}, {{88, 158, 56, 36}, {0, 0, 56, 30}, {22, 30, 12, 6}}},
        PlacementCase{
            "bottom", ArrowDirection::bottom, {100, 200, 32, 32}, {{88, 238, 56, 36}, {0, 6, 56, 30}, {22, 0, 12, 6}}},
        // Arrow tip 8 beside the element, bubble centred on its height.
        PlacementCase{
            "right", ArrowDirection::right, {100, 200, 32, 32}, {{140, 201, 62, 30}, {6, 0, 56, 30}, {0, 9, 6, 12}}},
        PlacementCase{
            "left", ArrowDirection::left, {100, 200, 32, 32}, {{30, 201, 62, 30}, {0, 0, 56, 30}, {56, 9, 6, 12}}},
        // Not kept inside the window: an element at the top puts a `top`
        // bubble above the window's edge.
        PlacementCase{"topAtWindowEdge",
                      ArrowDirection::top,
                      {0, 0, 16, 16},
                      {{-20, -42, 56, 36}, {0, 0, 56, 30}, {22, 30, 12, 6}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArrowTriangleTest, PointsAtTheElement) {
    struct Case {
        ArrowDirection direction;
        QPolygonF corners;
    };
    // Corners are compared in order, so a triangle of the same shape listed from another corner
    // would fail. For top the tip (6, 6) is at the lower edge, because the bubble lies above the
    // element.
    for (const Case& c : {Case{ArrowDirection::top, QPolygonF({{0, 0}, {12, 0}, {6, 6}})},
                          Case{ArrowDirection::bottom, QPolygonF({{6, 0}, {0, 6}, {12, 6}})},
                          Case{ArrowDirection::left, QPolygonF({{0, 0}, {6, 6}, {0, 12}})},
                          Case{ArrowDirection::right, QPolygonF({{6, 0}, {0, 6}, {6, 12}})}}) {
        // The arrow is 12 along the bubble's side and 6 deep, so width and height change places
        // for left and right.
        const bool horizontal = c.direction == ArrowDirection::top || c.direction == ArrowDirection::bottom;
        EXPECT_EQ(arrowTriangle(c.direction, horizontal ? 12 : 6, horizontal ? 6 : 12), c.corners) << int(c.direction);
    }
}

// --- the delay state machine, on the fake clock ---------------------------

enum class Step { enter, leave, tapElement, tapBubble, hideElement, advance };

// Steps that leave out the last value expect no bubble, so in the table only the moments with a
// bubble carry a true.
struct Action {
    Step step;
    int ms = 0;
    bool shownAfter = false;  // whether the bubble is shown after this step
};

struct TimelineCase {
    const char* name;
    std::vector<Action> actions;
    // These are totals for the whole run, checked once at the end, not after each step.
    int hoverStarts;
    int hoverEnds;
    int taps;
};

class TooltipTimelineTest : public ComponentTest, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(TooltipTimelineTest, FollowsTheMouseAndTheClock) {
    const auto& c = GetParam();
    int starts = 0, ends = 0, taps = 0;
    ArrowTooltip::Options options;
    // The callbacks hold references to the local counters, so the tooltip must be deleted before
    // this function returns.
    options.onHoverStart = [&] { ++starts; };
    options.onHoverEnd = [&] { ++ends; };
    options.onTap = [&] { ++taps; };
    auto tip = new ArrowTooltip(ArrowDirection::bottom, new QLabel("icon"), "字体大小", options, root);
    tip->setGeometry(200, 200, 40, 24);
    tip->show();
    int index = 0;
    for (const Action& a : c.actions) {
        switch (a.step) {
            case Step::enter:
                enter(tip);
                break;
            case Step::leave:
                leave(tip);
                break;
            case Step::tapElement:
                // Only a press is sent, without a release: the tap already counts on the press.
                QTest::mousePress(tip, Qt::LeftButton, {}, QPoint(5, 5));
                break;
            case Step::tapBubble:
                // A step on a bubble that is not there would press on null, so a table row that
                // expects one too early stops here.
                ASSERT_TRUE(tip->bubble());
                QTest::mousePress(tip->bubble(), Qt::LeftButton, {}, tip->bubble()->rect().center());
                break;
            case Step::hideElement:
                tip->hide();
                break;
            case Step::advance:
                clock.advance(a.ms);
                break;
        }
        flush();
        // The bubble exists only while it is shown, so its presence is the whole check. The index
        // in the message tells which step of the row failed.
        EXPECT_EQ(tip->bubble() != nullptr, a.shownAfter) << "after step " << index;
        ++index;
    }
    EXPECT_EQ(starts, c.hoverStarts);
    EXPECT_EQ(ends, c.hoverEnds);
    EXPECT_EQ(taps, c.taps);
    // No bubble outlives its tooltip.
    delete tip;
    flush();
    // Looks through the whole root by name, since the bubble is a child of the root and would not
    // go with the tooltip through Qt's ownership.
    EXPECT_TRUE(root->findChildren<QWidget*>("tooltipBubble").isEmpty());
}

using S = Step;

// In "reenteringRestartsTheWait" 600 ms have passed since the first entry with nothing shown; the
// bubble comes 500 ms after the second. Entering again without leaving counts as a second hover
// start. After a tap it does not: in "tapKeepsItAwayUntilTheMouseReturns" the middle entry adds
// nothing, so the starts are 2. Hiding the element or letting the bubble time out ends no hover,
// so hoverEnds stays 0 there.
INSTANTIATE_TEST_SUITE_P(
    Table, TooltipTimelineTest,
    ::testing::Values(
        TimelineCase{
            "inAndOutWithinTheDelay", {{S::enter}, {S::advance, 499}, {S::leave}, {S::advance, 2000}}, 1, 1, 0},
        // Shown at 500 ms, gone at 3.5 s, and not back while the mouse rests.
        TimelineCase{"restingShowsThenTimesOut",
                     {{S::enter},
                      {S::advance, 499},
                      {S::advance, 1, true},
                      {S::advance, 2999, true},
                      {S::advance, 1},
                      {S::advance, 10000}},
                     1,
                     0,
                     0},
        TimelineCase{"leavingHidesAtOnce", {{S::enter}, {S::advance, 500, true}, {S::leave}}, 1, 1, 0},
        // A second entry before the delay ends starts the wait again.
        TimelineCase{"reenteringRestartsTheWait",
                     {{S::enter}, {S::advance, 300}, {S::enter}, {S::advance, 300}, {S::advance, 200, true}},
                     2,
                     0,
                     0},
        // A tap hides it and keeps it away until the mouse has left and come back.
        TimelineCase{"tapKeepsItAwayUntilTheMouseReturns",
                     {{S::enter},
                      {S::advance, 500, true},
                      {S::tapElement},
                      {S::enter},
                      {S::advance, 1000},
                      {S::leave},
                      {S::enter},
                      {S::advance, 500, true}},
                     2,
                     1,
                     1},
        TimelineCase{"tapBeforeTheDelayCancelsIt", {{S::enter}, {S::tapElement}, {S::advance, 1000}}, 1, 0, 1},
        TimelineCase{"tapOnTheBubbleHidesIt", {{S::enter}, {S::advance, 500, true}, {S::tapBubble}}, 1, 0, 0},
        // Off screen when the delay ends: nothing shows.
        TimelineCase{"hiddenElementShowsNothing", {{S::enter}, {S::hideElement}, {S::advance, 500}}, 1, 0, 0},
        TimelineCase{"leavingTheScreenRemovesTheBubble",
                     {{S::enter}, {S::advance, 500, true}, {S::hideElement}, {S::advance, 3000}},
                     1,
                     0,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- where the shown bubble lands -----------------------------------------

// Centres as exact halves: integer rounding may move a bubble by half a pixel.
double midX(const QRect& r) { return r.left() + r.width() / 2.0; }
// QRect::center() would round to whole pixels; dividing by 2.0 keeps the half, so a tolerance of
// 0.5 is enough.
double midY(const QRect& r) { return r.top() + r.height() / 2.0; }

class TooltipBubbleTest : public ComponentTest, public ::testing::WithParamInterface<ArrowDirection> {};

TEST_P(TooltipBubbleTest, SitsOnItsSideOfTheElementInWindowCoordinates) {
    const ArrowDirection direction = GetParam();
    // Nested and offset, so the element's box must be mapped to the root.
    auto holder = new QWidget(root);
    holder->setGeometry(300, 200, 400, 300);
    auto tip = new ArrowTooltip(direction, new QLabel("x"), "返回", {}, holder);
    tip->setGeometry(50, 60, 24, 24);
    holder->show();
    tip->show();
    enter(tip);
    clock.advance(ArrowTooltip::kShowDelayMs);
    ASSERT_TRUE(tip->bubble());
    // As a child of the root, the bubble's geometry() is already in root coordinates and can be
    // compared with the element's box directly.
    EXPECT_EQ(tip->bubble()->parentWidget(), root);
    // The holder's offset plus the tooltip's own: 300 + 50 = 350 and 200 + 60 = 260.
    const QRect element(350, 260, 24, 24);
    const QRect frame = tip->bubble()->geometry();
    switch (direction) {
        case ArrowDirection::top:
            // Above and below the gap is 6, to the sides it is 8. The + 1 turns QRect's inclusive
            // bottom and right into edges.
            EXPECT_EQ(frame.bottom() + 1, element.top() - 6);
            EXPECT_NEAR(midX(frame), midX(element), 0.5);
            break;
        case ArrowDirection::bottom:
            EXPECT_EQ(frame.top(), element.bottom() + 1 + 6);
            EXPECT_NEAR(midX(frame), midX(element), 0.5);
            break;
        case ArrowDirection::left:
            EXPECT_EQ(frame.right() + 1, element.left() - 8);
            EXPECT_NEAR(midY(frame), midY(element), 0.5);
            break;
        case ArrowDirection::right:
            EXPECT_EQ(frame.left(), element.right() + 1 + 8);
            EXPECT_NEAR(midY(frame), midY(element), 0.5);
            break;
    }
    // A new message is measured and placed again against the same box.
    const int oldWidth = frame.width();
    // frame is a copy from before the change, so the geometry has to be read again. The side
    // facing the element must stay where it was: a wider left bubble grows to the left, and one
    // above or below grows evenly to both sides.
    tip->setMessage("一条长得多的提示文字");
    ASSERT_TRUE(tip->bubble());
    EXPECT_GT(tip->bubble()->width(), oldWidth);
    if (direction == ArrowDirection::top || direction == ArrowDirection::bottom)
        EXPECT_NEAR(midX(tip->bubble()->geometry()), midX(element), 0.5);
    else if (direction == ArrowDirection::right)
        EXPECT_EQ(tip->bubble()->geometry().left(), element.right() + 1 + 8);
    else
        EXPECT_EQ(tip->bubble()->geometry().right() + 1, element.left() - 8);
}

INSTANTIATE_TEST_SUITE_P(Directions, TooltipBubbleTest,
                         ::testing::Values(ArrowDirection::top, ArrowDirection::bottom, ArrowDirection::left,
                                           ArrowDirection::right));

}  // namespace
