// Case-insensitive containment as the project search uses it.
#include <gtest/gtest.h>

#include "app/models/quarn/db/text_match.h"

namespace quarn {
namespace {

// The table test hands text and key to containsIgnoringCase and compares the answer with expected,
// so a new rule of the search needs only a new row. The name becomes the suffix of the test's
// name, which googletest accepts only when it is unique and made of letters, digits and
// underscores.
struct MatchCase {
    const char* name;
    const char* text;
    const char* key;
    bool expected;
};

class ContainsIgnoringCase : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ContainsIgnoringCase, Matches) {
    const auto& c = GetParam();
    // The two strings go into the failure message, since the row's name alone does not show which
    // characters met.
    EXPECT_EQ(containsIgnoringCase(c.text, c.key), c.expected) << c.text << " / " << c.key;
}

// Underscore and percent stand for themselves: "5_0" is found inside "2025_03_14" but not in
// "2025-03-14", where a wildcard would accept the hyphen. The letter rows need case folding rather
// than an ASCII or plain lower-case step: capital sigma has to meet the final form that ends the
// key, and U+212A has to meet "k". In the malformed row the byte \xff must match itself beside the
// folded "B".
INSTANTIATE_TEST_SUITE_P(Table, ContainsIgnoringCase,
                         ::testing::Values(MatchCase{"ascii_capitals", "meeting notes", "NOTES", true},
                                           MatchCase{"ascii_absent", "meeting notes", "memo", false},
                                           MatchCase{"empty_key", "anything", "", true},
                                           MatchCase{"empty_text", "", "a", false},
                                           MatchCase{"underscore_is_literal", "2025_03_14", "5_0", true},
                                           MatchCase{"underscore_not_wildcard", "2025-03-14", "5_0", false},
                                           MatchCase{"percent_not_wildcard", "abc", "a%c", false},
                                           MatchCase{"percent_literal", "100% done", "0% D", true},
                                           MatchCase{"latin_accent", "Réunion ÉTÉ", "été", true},
                                           MatchCase{"cyrillic", "Встреча", "ВСТРЕЧА", true},
                                           MatchCase{"greek_final_sigma", "ΟΔΟΣ", "οδος", true},
                                           MatchCase{"kelvin_sign_folds_to_k", "5 \u212A", "k", true},
                                           MatchCase{"long_s_folds_to_s", "Maſs", "MASS", true},
                                           MatchCase{"ascii_key_in_ideograph_text", "第3次周会 Budget", "budget", true},
                                           MatchCase{"digits_in_ideograph_text", "第2025次周会", "2025次", true},
                                           MatchCase{"ideographs", "2025_03_14_内录_会议模式", "会议", true},
                                           MatchCase{"ideographs_absent", "2025_03_14_内录_会议模式", "同声", false},
                                           MatchCase{"key_longer_than_text", "ab", "abc", false},
                                           MatchCase{"malformed_utf8_never_crashes", "ab\xff\xfe", "B\xff", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
