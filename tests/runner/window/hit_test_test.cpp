// Where each point of the frameless window falls, on a 1100 x 668 window.

#include <gtest/gtest.h>

#include "runner/window/hit_test.h"

namespace {

struct HitCase {
    const char* name;
    QPoint pos;
    HitZone zone;
};

// GoogleTest finds this by the type's namespace and prints the name of a failing case instead of
// its raw bytes.
void PrintTo(const HitCase& c, std::ostream* os) { *os << c.name; }

class HitTable : public ::testing::TestWithParam<HitCase> {};

// The last column is 1099 and the last row 667, the largest coordinates used below.
const QSize kSize(1100, 668);

}  // namespace

TEST_P(HitTable, FindsTheZone) { EXPECT_EQ(hitTest(GetParam().pos, kSize), GetParam().zone); }

// The points sit on both sides of each limit. On the left, x = 4 is still border and x = 5 is not;
// on the right, 1095 is inside and 1096 is border. The strip ends with row 31. At (1090, 1) the
// top border wins over the button below it, and x = 1036 falls between two buttons, so it drags.
INSTANTIATE_TEST_SUITE_P(
    Points, HitTable,
    ::testing::Values(
        HitCase{"top_left", {0, 0}, HitZone::TopLeft}, HitCase{"top_left_inner_edge", {4, 4}, HitZone::TopLeft},
        HitCase{"top_right", {1099, 2}, HitZone::TopRight}, HitCase{"bottom_left", {2, 667}, HitZone::BottomLeft},
        HitCase{"bottom_right", {1096, 664}, HitZone::BottomRight}, HitCase{"left", {0, 300}, HitZone::Left},
        HitCase{"right", {1099, 300}, HitZone::Right}, HitCase{"top_over_a_button", {1090, 1}, HitZone::Top},
        HitCase{"bottom", {500, 667}, HitZone::Bottom}, HitCase{"just_inside_left_border", {5, 300}, HitZone::Client},
        HitCase{"right_border_starts_past_right_minus_5", {1095, 300}, HitZone::Client},
        HitCase{"below_the_strip", {500, 32}, HitZone::Client}, HitCase{"strip_drags", {500, 10}, HitZone::Caption},
        HitCase{"strip_last_row", {500, 31}, HitZone::Caption}, HitCase{"minimise_button", {1020, 16}, HitZone::Client},
        HitCase{"maximise_button", {1050, 16}, HitZone::Client}, HitCase{"hide_button", {1080, 16}, HitZone::Client},
        HitCase{"left_of_the_buttons", {1000, 16}, HitZone::Caption},
        HitCase{"seam_between_buttons", {1036, 16}, HitZone::Caption}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HitZones, OnlyBordersResize) {
    // All eight edges and corners resize; the strip that drags the window does not.
    for (HitZone z : {HitZone::TopLeft, HitZone::TopRight, HitZone::BottomLeft, HitZone::BottomRight, HitZone::Left,
                      HitZone::Right, HitZone::Top, HitZone::Bottom})
        EXPECT_TRUE(isResizeZone(z));
    EXPECT_FALSE(isResizeZone(HitZone::Client));
    EXPECT_FALSE(isResizeZone(HitZone::Caption));
}
