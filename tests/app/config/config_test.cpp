/*
 * Checks two pieces of application state: the log switch kept in a JSON flag file, and the static
 * colour and theme tables. The flag tests write a file, ask for the switch, then compare the bytes
 * left on disk, so both the answer and the rewrite are covered. The colour tests look up entries
 * in a table built once for their suite. The last test resets that shared table, checks the
 * defaults, and rebuilds it before testing theme selection.
 */
#include <QFile>

#include <nlohmann/json.hpp>

#include "app/config/config.h"
#include "app/config/theme_util.h"
#include "tests/support/temp_home.h"

namespace {

struct FlagCase {
    const char* name;
    std::optional<QByteArray> content;  // nullopt: no file
    bool expectedOn;
    std::optional<QByteArray> expectedFile;  // nullopt: unchanged
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class FlagFileTest : public TempSupport, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagFileTest, LogSwitchReadsAndRepairsTheFlagFile) {
    const auto& c = GetParam();
    const QString flag = FileUtil::getFlagFilePath();
    if (c.content) write(flag, *c.content);
    EXPECT_EQ(Config::logEnable(), c.expectedOn);
    // Read the file only after logEnable(), since that call does the rewriting. With no expected
    // content, the original bytes must survive; for "one", the file stays on a single line.
    EXPECT_EQ(readAll(flag), c.expectedFile.value_or(c.content.value_or(QByteArray())));
}

// The comparison is byte for byte, so the two-space indent and the lack of a final newline are
// part of the expectation.
const QByteArray kZero = "{\n  \"log_enable\": 0\n}";

// Only the integers 0 and 1 are left as written. The value 2, the text "1" and true all read as
// off and become 0. In the last case 5 becomes 0 while the other keys survive, reformatted with
// the indent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagFileTest,
    ::testing::Values(FlagCase{"missing", std::nullopt, false, kZero}, FlagCase{"one", "{\"log_enable\": 1}", true, {}},
                      FlagCase{"zero", "{\"log_enable\": 0}", false, {}},
                      FlagCase{"two", "{\"log_enable\": 2}", false, kZero},
                      FlagCase{"text one", "{\"log_enable\": \"1\"}", false, kZero},
                      FlagCase{"boolean", "{\"log_enable\": true}", false, kZero},
                      FlagCase{"no key", "{}", false, kZero}, FlagCase{"empty file", "", false, kZero},
                      FlagCase{"not json", "log_enable=1", false, kZero}, FlagCase{"array", "[1]", false, kZero},
                      FlagCase{"other keys kept", "{\"debug\": \"x\", \"log_enable\": 5, \"n\": [1]}", false,
                               "{\n  \"debug\": \"x\",\n  \"log_enable\": 0,\n  \"n\": [\n    1\n  ]\n}"}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "text
        // one" becomes "text_one".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

struct ThemeColorCase {
    ThemeColor key;
    QColor expected;
};

void PrintTo(const ThemeColorCase& c, std::ostream* os) { *os << int(c.key); }

class ThemeColorTest : public ::testing::TestWithParam<ThemeColorCase> {
protected:
    static void SetUpTestSuite() { ThemeUtil::buildTheme(); }
};

TEST_P(ThemeColorTest, NamedColourTable) {
    // rgba() compares 8-bit channels, so an alpha of 0.6 is matched as 153 out of 255.
    EXPECT_EQ(ThemeUtil::getColor(GetParam().key).rgba(), GetParam().expected.rgba()) << int(GetParam().key);
}

QColor withAlpha(const char* hex, double alpha) {
    QColor c(hex);
    c.setAlphaF(float(alpha));
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ThemeColorTest,
    ::testing::Values(ThemeColorCase{ThemeColor::input_select_shadow, QColor("#CBE5FF")},
                      ThemeColorCase{ThemeColor::white, QColor("#FFFFFF")},
                      ThemeColorCase{ThemeColor::file_header_tip_total_front, withAlpha("#000A16", 0.6)},
                      ThemeColorCase{ThemeColor::auth_page_hint, withAlpha("#000A16", 0.4)},
                      ThemeColorCase{ThemeColor::button_primary_hover_plain_border, QColor("#2F91EC")},
                      ThemeColorCase{ThemeColor::button_primary_hover_plain_background, withAlpha("#0571E7", 0.08)},
                      ThemeColorCase{ThemeColor::button_info_plain_border, withAlpha("#000A16", 0.26)},
                      ThemeColorCase{ThemeColor::button_danger_hover_text, QColor("#FFFFFF")}));

TEST(ThemeUtilTest, TablesAndThemesAfterBuilding) {
    // An earlier suite in the same process may have built the tables already, so clear them before
    // checking the unbuilt state.
    ThemeUtil::resetForTesting();
    EXPECT_EQ(ThemeUtil::getColor(ThemeColor::white).alpha(), 0) << "nothing is known before buildTheme";
    const auto [defaultLight, defaultDark] = ThemeUtil::getThemeData();
    EXPECT_FALSE(defaultLight.built);
    EXPECT_TRUE(defaultDark.dark);
    ThemeUtil::buildTheme();
    EXPECT_EQ(ThemeUtil::colorCount(), 94u);
    const auto [light, dark] = ThemeUtil::getThemeData();
    EXPECT_EQ(light.primary, QColor("#B8C0D2"));
    EXPECT_EQ(dark.scaffoldBackground, QColor("#0F131D"));
    EXPECT_FALSE(dark.dark) << "both themes keep light brightness";
    EXPECT_EQ(light.fontFamily, "misans");

    struct ModeCase {
        int mode;
        bool systemDark;
        QColor primary;
    };
    // Mode 1 gives light even on a dark system, 2 gives dark even on a light one, and 0 follows
    // the system. Mode 7 on a dark system gives light, so an unknown mode does not act like 0.
    for (const ModeCase& c :
         {ModeCase{1, true, light.primary}, ModeCase{2, false, dark.primary}, ModeCase{0, true, dark.primary},
          ModeCase{0, false, light.primary}, ModeCase{7, true, light.primary}}) {
        EXPECT_EQ(ThemeUtil::themeFor(c.mode, c.systemDark).primary, c.primary) << c.mode << " " << c.systemDark;
    }
}

}  // namespace
