/*
 * Chooses a border look from focus, hover and validity, in that order of precedence. The caller
 * keeps the touched flag between calls, so an error look can appear only after a first focus. For
 * the field, the same call also updates the error text, and pick() maps the resulting look to a
 * colour name.
 */
#include "app/components/hover_field_rules.h"

#include "app/utils/check_utils.h"

BorderLook evaluateHoverField(HoverFieldState& state, const HoverFieldInput& in) {
    const auto isInvalid = [&] {
        return in.passwordMode ? !CheckUtils::isValidPassword(in.text) : !CheckUtils::isPhoneNumber(in.text);
    };
    if (in.focused) {
        state.touched = true;
        // Focus drops the message while invalid goes on tracking the text; the message can return
        // once focus and hover are both gone.
        state.errorText.clear();
        state.invalid = isInvalid();
        return BorderLook::focus;
    }
    // Hover returns before validation, so the state, message included, stays as the previous call
    // left it.
    if (in.hovered) return BorderLook::hover;
    if (!state.touched) return BorderLook::normal;
    state.invalid = isInvalid();
    if (in.passwordMode) {
        if (in.text.isEmpty()) {
            state.errorText = in.strictRules ? QStringLiteral("请输入6-16位密码") : QStringLiteral("请输入密码");
        } else if (state.invalid && in.strictRules) {
            // An invalid text of accepted length must fail on its mix of characters, so the length
            // check picks the message.
            state.errorText = CheckUtils::isValidPasswordLength(in.text)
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

ThemeColor BorderColorNames::pick(BorderLook look) const {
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
