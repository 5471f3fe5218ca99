#pragma once
// The look of the live waveform (app/services/audio/waveform_painter): the
// bars already heard, the bars still to come and the playhead.

#include <QColor>

#include "app/config/style/theme_colors.h"

namespace waveform_style {

inline constexpr QRgb kPastBar = 0x990571E7;
inline constexpr QColor kUpcomingBar = theme_table::rgb(0x0571E7, 0.3f);
inline constexpr QColor kPlayhead(0xE2, 0x4D, 0x51);

}  // namespace waveform_style
