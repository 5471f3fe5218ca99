#pragma once
// The look of the gallery's own stage around the scenes: the window's
// background is the light theme's scaffold, as in the app.

#include <QColor>

#include "app/config/style/theme_colors.h"

namespace gallery_style {

inline constexpr QColor kStage = theme_table::kLightScaffoldBackground;
inline constexpr QColor kCaption(0x00, 0x0A, 0x16, 153);
// The boxes the live waveform is drawn in.
inline constexpr QColor kWaveformBox(0xFF, 0xFF, 0xFF);
inline constexpr QColor kWaveformBoxBorder(0x00, 0x0A, 0x16, 30);

}  // namespace gallery_style
