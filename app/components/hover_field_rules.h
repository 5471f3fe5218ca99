#pragma once
// The validation state machine of HoverInputField and the border choice of
// HoverContainer, as pure functions over small structs; the input rules are
// CheckUtils'. Pure; any thread.

#include <QString>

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

// The border colour names, in the order normal, hover, focus, error.
struct BorderColorNames {
    QString normal = "auth_page_input_border";
    QString hover = "settings_page_blue_border";
    QString focus = "auth_page_blue";
    QString error = "auth_page_input_error";
    QString pick(BorderLook look) const;
};
