/*
 * Checks how the buttons, the switch, the check box and the icon widgets choose their colours and
 * images and run their callbacks. Button colours are tested in two stages: first the mapping from
 * type, plain and hover to theme names, which needs no window, then the real colours of a button
 * under the fixture's built theme. The other tests put widgets on the fixture's root and drive
 * them with its synthetic enter, leave and click events. The widgets are locals whose parent is
 * root, so they are destroyed and leave root before TearDown deletes the window.
 */
#include <QAbstractButton>

#include "app/components/buttons.h"
#include "component_fixture.h"

namespace {

using Type = CorvaneElevatedButtonType;

struct NamesCase {
    Type type;
    bool plain;
    bool hovered;
    ButtonColorNames names;
};

class ButtonColorNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ButtonColorNamesTest, PicksTheNamedTriple) {
    const auto& c = GetParam();
    EXPECT_EQ(buttonColorNames(c.type, c.plain, c.hovered), c.names);
}

// The four rows take each combination of plain and hovered once, spread over three types. The
// triple's order is background, border, text.
INSTANTIATE_TEST_SUITE_P(
    Table, ButtonColorNamesTest,
    ::testing::Values(NamesCase{Type::primary,
                                false,
                                false,
                                {ThemeColor::button_primary_background, ThemeColor::button_primary_border,
                                 ThemeColor::button_primary_text}},
                      NamesCase{Type::info,
                                false,
                                true,
                                {ThemeColor::button_info_hover_background, ThemeColor::button_info_hover_border,
                                 ThemeColor::button_info_hover_text}},
                      NamesCase{Type::danger,
                                true,
                                false,
                                {ThemeColor::button_danger_plain_background, ThemeColor::button_danger_plain_border,
                                 ThemeColor::button_danger_plain_text}},
                      NamesCase{
                          Type::danger,
                          true,
                          true,
                          {ThemeColor::button_danger_hover_plain_background,
                           ThemeColor::button_danger_hover_plain_border, ThemeColor::button_danger_hover_plain_text}}));

// The expected colours stand in the order background, border, text. An option left unset falls
// back to the theme's colour for that state.
struct ColorCase {
    const char* name;
    CorvaneElevatedButtonOptions options;
    bool hovered;
    ButtonColors expected;
};

// Two colours that differ from the theme colours expected below, so an override that shows in the
// wrong state or place fails its row.
const QColor kOwn(0x12, 0x34, 0x56);
const QColor kOwnHover(0x65, 0x43, 0x21);

class ButtonColorsTest : public ComponentTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ButtonColorsTest, HoverIsTheOnlyStateThatChangesColours) {
    const auto& c = GetParam();
    CorvaneElevatedButton button(
        "确定", [] {}, c.options, root);
    button.show();
    // The event is sent synchronously, so the hover has taken effect when colors() is read on the
    // next line.
    if (c.hovered) enter(&button);
    EXPECT_EQ(button.colors(), c.expected);
    // Pressing or disabling never changes them.
    button.setDown(true);
    button.setEnabled(false);
    // For a hovered case this also means that disabling keeps the hover look: primaryHover still
    // expects kHoverBlue.
    EXPECT_EQ(button.colors(), c.expected);
}

// The overrides go by position, so a row fills the earlier ones with {} to reach a later one:
// opts(Type::primary, false, {}, {}, kOwnHover) sets the hover border alone.
CorvaneElevatedButtonOptions opts(Type type, bool plain = false, std::optional<QColor> bg = {},
                                  std::optional<QColor> hoverBg = {}, std::optional<QColor> hoverBorder = {}) {
    CorvaneElevatedButtonOptions o;
    o.type = type;
    o.plain = plain;
    o.backgroundColor = bg;
    o.hoverBackgroundColor = hoverBg;
    o.hoverBorderColor = hoverBorder;
    return o;
}

// Written as numbers instead of being looked up by name, so a changed value in the built theme
// fails the table.
const QColor kBlue(0x05, 0x71, 0xE7);
const QColor kHoverBlue(0x2F, 0x91, 0xEC);
const QColor kRed(0xE2, 0x4D, 0x51);

// Each override touches one part only. In ownBackground the background becomes kOwn while the
// border stays kBlue; in hoverOverrides the background is kOwn, the border kOwnHover, and the text
// keeps the theme's white.
INSTANTIATE_TEST_SUITE_P(
    Table, ButtonColorsTest,
    ::testing::Values(
        ColorCase{"primary", opts(Type::primary), false, {kBlue, kBlue, Qt::white}},
        ColorCase{"primaryHover", opts(Type::primary), true, {kHoverBlue, kHoverBlue, Qt::white}},
        ColorCase{"dangerPlain", opts(Type::danger, true), false, {Qt::white, kRed, kRed}},
        // Own background only while not hovered; the hover look keeps its name.
        ColorCase{"ownBackground", opts(Type::primary, false, kOwn), false, {kOwn, kBlue, Qt::white}},
        ColorCase{"ownBackgroundHovered", opts(Type::primary, false, kOwn), true, {kHoverBlue, kHoverBlue, Qt::white}},
        // A hover border override leaves the normal border alone.
        ColorCase{
            "hoverBorderNotHovered", opts(Type::primary, false, {}, {}, kOwnHover), false, {kBlue, kBlue, Qt::white}},
        ColorCase{
            "hoverOverrides", opts(Type::primary, false, {}, kOwn, kOwnHover), true, {kOwn, kOwnHover, Qt::white}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComponentTest, UnknownColourNamesDrawTransparent) {
    // Drops the theme that SetUp built before the button exists, so the button cannot have taken
    // colours from it.
    ThemeUtil::resetForTesting();
    CorvaneElevatedButton button("x", {}, {}, root);
    EXPECT_EQ(button.colors().background.alpha(), 0);
    EXPECT_EQ(button.colors().text.alpha(), 0);
    // The theme lives outside the fixture object, so it is put back for whatever runs next. The
    // checks above are expectations, not assertions, so this line is reached even when they fail.
    ThemeUtil::buildTheme();
}

TEST_F(ComponentTest, ButtonRunsItsActionOnClickAndStyleOnlyGivesSize) {
    int clicks = 0;
    CorvaneElevatedButtonOptions o;
    // The style carries just a size here; the button must take it exactly, whatever its label
    // would need.
    o.style.fixedSize = QSize(120, 40);
    CorvaneElevatedButton button(
        "保存", [&] { ++clicks; }, o, root);
    button.show();
    click(&button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button.size(), QSize(120, 40));
    CorvaneElevatedButton inert("保存", {}, {}, root);
    inert.show();
    click(&inert);  // no action: nothing happens, nothing crashes
}

// A fixed size narrower than label plus padding: the label runs into the
// padding instead of being cut (the home page's English "Usage Guide").
TEST_F(ComponentTest, ALongLabelIsDrawnIntoThePaddingNotCut) {
    CorvaneElevatedButtonOptions o;
    o.type = CorvaneElevatedButtonType::primary;
    o.plain = true;
    o.style.fixedSize = QSize(88, 32);
    CorvaneElevatedButton button("Usage Guide", {}, o, root);
    button.show();
    const QImage image = button.grab().toImage();
    // The grabbed image is in device pixels, so each coordinate below is scaled: at a ratio of 2,
    // x = 44 is read at 88.
    const int dpr = int(image.devicePixelRatio());
    const QColor paper(image.pixel(44 * dpr, 3 * dpr));  // inside the border, above the label
    // Tells whether any pixel in columns x0 up to, but not including, x1 stands out from the paper
    // colour. The differences of the three channels are summed and must exceed 120: 40 in each is
    // still paper, 41 in each (123) is ink, so faint edge smoothing does not count. Rows 8 to 23
    // of the 32 keep the top and bottom borders out.
    auto inkIn = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            for (int y = 8 * dpr; y < 24 * dpr; ++y) {
                const QColor c(image.pixel(x, y));
                if (std::abs(c.red() - paper.red()) + std::abs(c.green() - paper.green()) +
                        std::abs(c.blue() - paper.blue()) >
                    120)
                    return true;
            }
        return false;
    };
    // The two bands mirror each other in the width of 88: 88 - 16 = 72 and 88 - 3 = 85. The outer
    // 3 pixels are left out so that the border is not taken for ink.
    EXPECT_TRUE(inkIn(3 * dpr, 16 * dpr)) << "left padding holds the label's start";
    EXPECT_TRUE(inkIn(72 * dpr, 85 * dpr)) << "right padding holds the label's end";
}

// Switch and check box keep no value: an owner that ignores the callback
// hears the same new value on every click.
TEST_F(ComponentTest, SwitchAndCheckboxReportTheNegatedValueWithoutChanging) {
    std::vector<bool> reported;
    CommonSwitch sw(
        true, [&](bool v) { reported.push_back(v); }, root);
    ImageCheckbox box(
        false, [&](bool v) { reported.push_back(v); }, {}, root);
    sw.show();
    box.show();
    // The second round is the real test: a widget that had stored its new value would report the
    // opposite this time, giving true for the switch and false for the box.
    for (int i = 0; i < 2; ++i) {
        click(&sw);
        click(&box);
    }
    EXPECT_EQ(reported, (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(sw.value());
    EXPECT_EQ(sw.image(), "assets/icons/common/switch-on.svg");
    // The owner's setValue is what changes the value, and the image follows it.
    sw.setValue(false);
    EXPECT_EQ(sw.image(), "assets/icons/common/switch-off.svg");
    EXPECT_EQ(sw.size(), QSize(36, 20));
}

TEST_F(ComponentTest, CheckboxShowsTheHoverImageOnlyWhenUnchecked) {
    struct Case {
        bool value;
        bool hovered;
        const char* image;
    };
    for (const Case& c :
         {Case{true, true, "assets/images/auth/checked.svg"}, Case{true, false, "assets/images/auth/checked.svg"},
          Case{false, true, "assets/images/auth/hovercheck.svg"},
          Case{false, false, "assets/images/auth/uncheck.svg"}}) {
        // A new box for each case, so no hover is carried over from the case before.
        ImageCheckbox box(c.value, {}, {}, root);
        box.show();
        if (c.hovered) enter(&box);
        // The two flags print as digits, so a failure marked 01 is the unchecked, hovered case.
        EXPECT_EQ(box.image(), c.image) << c.value << c.hovered;
    }
}

TEST_F(ComponentTest, ClickableSvgSwapsImageUnderTheMouseAndRunsItsTap) {
    int taps = 0;
    // Designated initialisers must keep the order in which the options struct declares its
    // members.
    ClickableSvgWidget icon({.image = "assets/icons/common/icon_close.png",
                             .hoverImage = "assets/icons/home/check.svg",
                             .width = 24,
                             .height = 24,
                             .onTap = [&] { ++taps; },
                             .tooltip = "关闭",
                             .direction = ArrowDirection::bottom},
                            root);
    icon.show();
    // Hover and tap are handled on the inner image, so the events go to that child, while the
    // resulting image name is read from the outer widget.
    auto image = icon.findChild<AssetImage*>();
    enter(image);
    EXPECT_EQ(icon.image(), "assets/icons/home/check.svg");
    click(image);
    EXPECT_EQ(taps, 1);
    leave(image);
    EXPECT_EQ(icon.image(), "assets/icons/common/icon_close.png");
    EXPECT_EQ(icon.size(), QSize(24, 24));
}

TEST_F(ComponentTest, IconButtonRunsItsActionAndIsSixteenSquare) {
    int clicks = 0;
    CorvaneIconButton button(
        ArrowDirection::top, "check", [&] { ++clicks; }, "确认", root);
    button.show();
    // The size and the click are checked on the inner button, which button() exposes, not on the
    // widget around it.
    EXPECT_EQ(button.button()->size(), QSize(16, 16));
    click(button.button());
    EXPECT_EQ(clicks, 1);
}

}  // namespace
