/*
 * Validates account input: phone, QQ and email texts each go through one anchored pattern,
 * passwords through loops over their code units. Each pattern is a function static, built on the
 * first call and reused afterwards.
 */
#include "app/utils/check_utils.h"

#include <QRegularExpression>

namespace {

// Qt matches \d and \w against all of Unicode, and "$" also before a final
// line break: the patterns spell out their ASCII classes and are anchored.
bool matchesWhole(const QRegularExpression& pattern, const QString& text) { return pattern.match(text).hasMatch(); }

QRegularExpression anchored(const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
}

}  // namespace

bool CheckUtils::isPhoneNumber(const QString& text) {
    // 13912345678 passes as 1, 39 and eight digits; a number starting 154 fails, since 5[0-35-9]
    // leaves out 4.
    static const QRegularExpression pattern =
        anchored("1(3[0-9]|4[579]|5[0-35-9]|6[2567]|7[0-8]|8[0-9]|9[0-35-9])[0-9]{8}");
    return matchesWhole(pattern, text);
}

bool CheckUtils::isValidPasswordLength(const QString& text) {
    if (text.size() < 6 || text.size() > 16) return false;
    for (QChar c : text)
        if (c == '\n' || c == '\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85)) return false;
    return true;
}

bool CheckUtils::isPasswordContainTwoTypes(const QString& text) {
    static const QString symbols = QStringLiteral("!@#$%^&*(),.?:{}|<>_-+=\\/[];'~\"`");
    bool letter = false, digit = false, symbol = false;
    // A character of no class, such as a space or an accented letter, is neither refused nor
    // counted: "abc 12" reaches 2 and passes, "abc é" stays at 1.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            letter = true;
        else if (u >= '0' && u <= '9')
            digit = true;
        else if (symbols.contains(c))
            symbol = true;
    }
    return int(letter) + int(digit) + int(symbol) >= 2;
}

bool CheckUtils::isValidPassword(const QString& text) {
    return isValidPasswordLength(text) && isPasswordContainTwoTypes(text);
}

bool CheckUtils::isQQ(const QString& text) {
    static const QRegularExpression pattern = anchored("[1-9][0-9]{4,11}");
    return matchesWhole(pattern, text);
}

bool CheckUtils::isEmail(const QString& text) {
    static const QRegularExpression pattern = anchored("[A-Za-z0-9_.-]+@[A-Za-z0-9_.-]+\\.[A-Za-z0-9_]+");
    return matchesWhole(pattern, text);
}
