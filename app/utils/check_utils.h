#pragma once
// The input rules of the account screens, the hover input field and the
// feedback contact check. Every pattern must match the whole text (anchored,
// so a final "\n" never passes) and nothing is trimmed; digits and word
// characters are ASCII only; lengths count UTF-16 code units. Pure; any
// thread.

#include <QString>

class CheckUtils {
public:
    // 11 ASCII digits of a mainland mobile number: 1, an allowed second and
    // third digit, eight more.
    static bool isPhoneNumber(const QString& text);
    // 6 to 16 UTF-16 code units, no line break.
    static bool isValidPasswordLength(const QString& text);
    // At least two of: an ASCII letter, an ASCII digit, one of the 32 symbols.
    static bool isPasswordContainTwoTypes(const QString& text);
    static bool isValidPassword(const QString& text);
    // 5 to 12 ASCII digits, not starting with 0.
    static bool isQQ(const QString& text);
    // ASCII letters, digits, "_", "." or "-", then "@", the same, a dot and
    // at least one letter, digit or "_".
    static bool isEmail(const QString& text);
};
