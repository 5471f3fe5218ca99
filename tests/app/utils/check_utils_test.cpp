// CheckUtils: the input rules of the account screens, the hover field and
// the feedback contact, as tables of texts.

#include <gtest/gtest.h>

#include "app/utils/check_utils.h"

namespace {

// --- the input checks ------------------------------------------------------

struct RuleCase {
    // The rows fill this struct by position, text first and verdict second, so the order of the
    // two fields is fixed by the tables below.
    QString text;
    bool expected;
};

class PhoneRuleTest : public ::testing::TestWithParam<RuleCase> {};
TEST_P(PhoneRuleTest, AcceptsOnlyMainlandMobileNumbers) {
    // Both sides of the comparison are plain bools, so a failure alone would show only true
    // against false. The streamed text tells which row it was, as the rows have no names, just
    // their index in the table.
    EXPECT_EQ(CheckUtils::isPhoneNumber(GetParam().text), GetParam().expected) << GetParam().text.toStdString();
}
// The third digit decides within a prefix: 145 passes and 146 fails, 162 passes and 161 fails, 199
// passes and 194 fails. The length must be exactly eleven, so the rows with ten and twelve digits
// fail although they begin with the accepted 138. A leading space fails too, which means the check
// does not trim its input.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneRuleTest,
    ::testing::Values(RuleCase{"13812345678", true}, RuleCase{"14512345678", true}, RuleCase{"14612345678", false},
                      RuleCase{"16212345678", true}, RuleCase{"16112345678", false}, RuleCase{"19412345678", false},
                      RuleCase{"19912345678", true}, RuleCase{"12812345678", false}, RuleCase{"1381234567", false},
                      RuleCase{"138123456789", false}, RuleCase{"1381234567a", false}, RuleCase{"12012345678", false},
                      RuleCase{"14612345678", false},
                      // Digits of other scripts, full-width digits and a final
                      // line break are not a number.
                      RuleCase{QString::fromUtf8("1381234567٣"), false},
                      RuleCase{QString::fromUtf8("１３８１２３４５６７８"), false},
                      RuleCase{QString::fromUtf8("1381234567８"), false}, RuleCase{"13812345678\n", false},
                      RuleCase{" 13812345678", false}, RuleCase{"", false}));

class PasswordLengthRuleTest : public ::testing::TestWithParam<RuleCase> {};
// The length is that of the QString, counted in UTF-16 code units and not in visible characters.
// The kinds of characters do not matter here, so "123456" passes.
TEST_P(PasswordLengthRuleTest, SixToSixteenCodeUnitsWithoutALineBreak) {
    EXPECT_EQ(CheckUtils::isValidPasswordLength(GetParam().text), GetParam().expected) << GetParam().text.toStdString();
}
// The rows sit on both edges: 5 fails, 6 and 16 pass, 17 fails. The texts with a line break inside
// are 7 units long, so the break alone rejects them, and U+2028 counts as one just as \n and \r
// do. With emoji, "ab😀c" is 2 + 2 + 1 = 5 units and too short, while fifteen letters and an emoji
// are 15 + 2 = 17 and too long.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordLengthRuleTest,
    ::testing::Values(RuleCase{"12345", false}, RuleCase{"123456", true}, RuleCase{QString(16, 'a'), true},
                      RuleCase{QString(17, 'a'), false}, RuleCase{"abc\ndef", false}, RuleCase{"abc\rdef", false},
                      RuleCase{QString("abc") + QChar(0x2028) + "def", false}, RuleCase{"abc123\n", false},
                      // Three emoji are six UTF-16 code units (a surrogate pair
                      // counts two); nine are eighteen.
                      RuleCase{QString::fromUtf8("😀😀😀"), true}, RuleCase{QString::fromUtf8("ab😀c"), false},
                      RuleCase{QString::fromUtf8("abcdefghijklmno😀"), false}));

class PasswordKindsRuleTest : public ::testing::TestWithParam<RuleCase> {};
// This check ignores length: a letter and a quote, two characters in all, already pass. A
// character outside the three kinds adds nothing to the count but does not spoil it either.
TEST_P(PasswordKindsRuleTest, NeedsTwoOfLetterDigitSymbol) {
    EXPECT_EQ(CheckUtils::isPasswordContainTwoTypes(GetParam().text), GetParam().expected)
        << GetParam().text.toStdString();
}
// The quote, the backtick and the backslash have rows of their own because they are easily lost
// when a symbol set is written as an escaped literal or pattern.
INSTANTIATE_TEST_SUITE_P(Table, PasswordKindsRuleTest,
                         ::testing::Values(RuleCase{"abcdef", false}, RuleCase{"123456", false},
                                           RuleCase{"!!!!!!", false}, RuleCase{"abc123", true}, RuleCase{"abc!", true},
                                           RuleCase{"123@", true}, RuleCase{"a\"", true}, RuleCase{"1`", true},
                                           RuleCase{"a\\", true},
                                           // Neither Chinese nor a space is one of the kinds.
                                           RuleCase{QString::fromUtf8("abc中文"), false}, RuleCase{"1 ", false},
                                           // Full-width letters and digits are neither kind.
                                           RuleCase{QString::fromUtf8("ａｂｃ１２３"), false}));

class ValidPasswordRuleTest : public ::testing::TestWithParam<RuleCase> {};
// Both rules must hold at once, so the false rows break one of them while keeping the other
// wherever possible.
TEST_P(ValidPasswordRuleTest, LengthAndTwoKindsTogether) {
    EXPECT_EQ(CheckUtils::isValidPassword(GetParam().text), GetParam().expected) << GetParam().text.toStdString();
}
// "abcdef" has a good length but a single kind, and "ab_12" mixes kinds but has only 5 units.
// Sixteen units pass and seventeen fail, both with letters and digits. "abc123\n" has two kinds
// and 7 units, so only its line break rejects it.
INSTANTIATE_TEST_SUITE_P(Table, ValidPasswordRuleTest,
                         ::testing::Values(RuleCase{"abcdef", false}, RuleCase{"abc123", true},
                                           RuleCase{"abcdefgh12345678", true}, RuleCase{"abcdefgh123456789", false},
                                           RuleCase{"______", false}, RuleCase{"ab_12", false},
                                           RuleCase{"abc123\n", false}));

class QQRuleTest : public ::testing::TestWithParam<RuleCase> {};
TEST_P(QQRuleTest, FiveToTwelveDigitsNotStartingWithZero) {
    EXPECT_EQ(CheckUtils::isQQ(GetParam().text), GetParam().expected) << GetParam().text.toStdString();
}
// Five and twelve digits are the accepted edges, four and thirteen the rejected ones. "012345" has
// a permitted length and fails for its leading zero alone. The row ending in \n matters because in
// a QRegularExpression a closing $ also matches just before a final line break.
INSTANTIATE_TEST_SUITE_P(Table, QQRuleTest,
                         ::testing::Values(RuleCase{"10000", true}, RuleCase{"123456789012", true},
                                           RuleCase{"1234", false}, RuleCase{"1234567890123", false},
                                           RuleCase{"012345", false}, RuleCase{"12345\n", false},
                                           RuleCase{QString::fromUtf8("１２３４５"), false}, RuleCase{"12a45", false},
                                           RuleCase{"", false}));

class EmailRuleTest : public ::testing::TestWithParam<RuleCase> {};
TEST_P(EmailRuleTest, AsciiWordCharactersAroundTheAtAndADot) {
    EXPECT_EQ(CheckUtils::isEmail(GetParam().text), GetParam().expected) << GetParam().text.toStdString();
}
INSTANTIATE_TEST_SUITE_P(Table, EmailRuleTest,
                         ::testing::Values(RuleCase{"a.b-c_d@mail.example.cn", true}, RuleCase{"x@y.z", true},
                                           RuleCase{"x@y.z\n", false}, RuleCase{"x@y", false}, RuleCase{"@y.z", false},
                                           RuleCase{"x@.z", false}, RuleCase{"x y@z.cn", false},
                                           RuleCase{"x@y.", false},
                                           RuleCase{QString::fromUtf8("名字@例子.中国"), false},
                                           RuleCase{QString::fromUtf8("x@y.ｃｎ"), false}, RuleCase{"x@@y.z", false},
                                           RuleCase{"", false}));

}  // namespace
