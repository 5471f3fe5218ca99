#pragma once
// The look of the review pages (app/pages/detail_transcribe and
// app/pages/detail_translation) that is not a theme key: the rules and
// notices of the page and the playback toolbar with its slider and speed
// menu. Colours that stand inside a style sheet are kept as the sheet's own
// text.

#include <QColor>

#include "app/config/style/theme_colors.h"

namespace review_style {

inline constexpr char kRuleCss[] = "#E0E3E8";
inline constexpr char kNoticeTextCss[] = "rgba(0, 10, 22, 40%)";
inline constexpr char kColumnSeparatorCss[] = "#DCDCDC";

// The playback toolbar.
inline constexpr char kTimeTextCss[] = "rgba(0, 10, 22, 60%)";
inline constexpr QColor kSliderTrack(0xE0, 0xE0, 0xE0);
inline constexpr QColor kSliderPlayed(0x00, 0x00, 0x00);
inline constexpr QColor kSliderKnob = theme_table::rgb(0x00040A, 0.9f);
inline constexpr char kSpeedButtonHoverCss[] = "#F5F6F9";

// The speed menu and its rows.
inline constexpr char kSpeedMenuBackgroundCss[] = "white";
inline constexpr char kSpeedMenuBorderCss[] = "#DCDCDC";
inline constexpr QColor kSpeedMenuShadow(0x00, 0x00, 0x00, 31);
inline constexpr QColor kSpeedRowBackground(0xFF, 0xFF, 0xFF);
inline constexpr QColor kSpeedRowHovered(0xF5, 0xF6, 0xF9);
inline constexpr QColor kSpeedRowSelected(0xEC, 0xF2, 0xFE);
inline constexpr QColor kSpeedRowText = theme_table::rgb(0x00040A, 0.9f);
inline constexpr QColor kSpeedRowSelectedText(0x05, 0x71, 0xE7);

}  // namespace review_style
