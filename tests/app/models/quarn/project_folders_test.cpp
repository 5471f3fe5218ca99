// The folder name cleaning that rename uses.
#include <gtest/gtest.h>

#include "app/models/quarn/project_folders.h"

namespace quarn {
namespace {

// Runs sanitizeFileName over a table of UTF-8 names: ASCII letters, digits, underscore, dot,
// hyphen and ideographs from U+4E00 to U+9FA5 stay, and other characters become underscores.
struct SanitizeCase {
    const char* name;
    const char* input;
    const char* expected;
};

class SanitizeFileName : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeFileName, ReplacesEachDisallowedCharacterByOneUnderscore) {
    EXPECT_EQ(ProjectFolders::sanitizeFileName(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

// U+9FA6 and U+4DFF lie just outside the range and give two underscores, so runs are not merged.
// U+1F600 takes two UTF-16 units in a QString yet must give one.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeFileName,
    ::testing::Values(SanitizeCase{"allowed_kept", "Ab_9.-会议", "Ab_9.-会议"},
                      SanitizeCase{"date_time_and_word", "2025_03_14 09:05内录", "2025_03_14_09_05内录"},
                      SanitizeCase{"separators_and_reserved", "a/b\\c<d>e:f\"g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
                      SanitizeCase{"ideograph_range_ends", "\u4E00\u9FA5\u9FA6\u4DFF", "\u4E00\u9FA5__"},
                      SanitizeCase{"outside_the_bmp_is_one_character", "x\U0001F600y", "x_y"},
                      SanitizeCase{"accented_letters", "Réunion", "R_union"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
