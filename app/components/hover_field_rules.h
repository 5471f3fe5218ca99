#pragma once
// The validation state machine of HoverInputField and the border choice of
// HoverContainer, as pure functions over small structs; the input rules are
// CheckUtils'. Pure; any thread.

#include <QString>

#include "app/config/style/theme_colors.h"

enum class BorderLook { normal, hover, focus, error };

struct HoverFieldState {
    bool touched = false;
    bool invalid = false;
    QString errorText;
    bool operator==(const HoverFieldState&) const = default;
};

struct HoverFieldInput {
    bool focused = false;
    bool hovered = false;
    bool passwordMode = false;
    bool strictRules = false;
    QString text;
};

// Works out the border and updates `state` (touched, invalid, error text),
// as the field does every time it is drawn.
BorderLook evaluateHoverField(HoverFieldState& state, const HoverFieldInput& input);

// The border of a HoverContainer; becoming focused marks it touched.
BorderLook evaluateHoverContainer(bool& touched, bool focused, bool hovered, bool error);

// The border colours, in the order normal, hover, focus, error.
struct BorderColorNames {
    ThemeColor normal = ThemeColor::auth_page_input_border;
    ThemeColor hover = ThemeColor::settings_page_blue_border;
    ThemeColor focus = ThemeColor::auth_page_blue;
    ThemeColor error = ThemeColor::auth_page_input_error;
    ThemeColor pick(BorderLook look) const;
};
