#pragma once
// The look of the development page (app/pages/development).

#include <QColor>

namespace development_style {

inline constexpr QColor kText(0x00, 0x04, 0x0A, 230);
inline constexpr QColor kHint(0x00, 0x0A, 0x16, 153);
inline constexpr QColor kPanel(0xFF, 0xFF, 0xFF);
inline constexpr QColor kPanelDark(0x12, 0x12, 0x12);

}  // namespace development_style
