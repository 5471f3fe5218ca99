#include "app/components/hover_field_rules.h"

#include <QRegularExpression>

namespace InputRules {

bool isPhoneNumber(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^1(3[0-9]|4[579]|5[0-35-9]|6[2567]|7[0-8]|8[0-9]|9[0-35-9])\\d{8}$"));
    // \d would also take other scripts' digits; the number is ASCII only.
    for (QChar c : text)
        if (c.unicode() > 0x7F) return false;
    return pattern.match(text).hasMatch();
}

bool isValidPasswordLength(const QString& text) {
    if (text.size() < 6 || text.size() > 16) return false;
    for (QChar c : text)
        if (c == '\n' || c == '\r' || c == QChar(0x2028) || c == QChar(0x2029)) return false;
    return true;
}

bool isPasswordContainTwoTypes(const QString& text) {
    static const QString symbols = QStringLiteral("!#$%^&*(),.?:{}|<>_-+=\\/[];'~\"`@");
    bool letter = false, digit = false, symbol = false;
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

bool isValidPassword(const QString& text) { return isValidPasswordLength(text) && isPasswordContainTwoTypes(text); }

}  // namespace InputRules

BorderLook evaluateHoverField(HoverFieldState& state, const HoverFieldInput& in) {
    const auto isInvalid = [&] {
        return in.passwordMode ? !InputRules::isValidPassword(in.text) : !InputRules::isPhoneNumber(in.text);
    };
    if (in.focused) {
        state.touched = true;
        state.errorText.clear();
        state.invalid = isInvalid();
        return BorderLook::focus;
    }
    if (in.hovered) return BorderLook::hover;
    if (!state.touched) return BorderLook::normal;
    state.invalid = isInvalid();
    if (in.passwordMode) {
        if (in.text.isEmpty()) {
            state.errorText = in.strictRules ? QStringLiteral("请输入6-16位密码") : QStringLiteral("请输入密码");
        } else if (state.invalid && in.strictRules) {
            state.errorText = InputRules::isValidPasswordLength(in.text)
                                  ? QStringLiteral("密码需满足“包含字母、数字、特殊字符的2种”")
                                  : QStringLiteral("请输入6-16位密码");
        } else if (state.invalid) {
            state.errorText.clear();
        }
    } else {
        if (in.text.isEmpty())
            state.errorText = QStringLiteral("请输入手机号");
        else if (state.invalid)
            state.errorText = QStringLiteral("手机号格式不正确，请重新输入");
    }
    return state.invalid ? BorderLook::error : BorderLook::normal;
}

BorderLook evaluateHoverContainer(bool& touched, bool focused, bool hovered, bool error) {
    if (focused) {
        touched = true;
        return BorderLook::focus;
    }
    if (hovered) return BorderLook::hover;
    if (touched && error) return BorderLook::error;
    return BorderLook::normal;
}

QString BorderColorNames::pick(BorderLook look) const {
    switch (look) {
        case BorderLook::hover:
            return hover;
        case BorderLook::focus:
            return focus;
        case BorderLook::error:
            return error;
        case BorderLook::normal:
            break;
    }
    return normal;
}
