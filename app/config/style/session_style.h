#pragma once
// The look of the live session pages (app/pages/record_session and the
// recording pages built on it) that is not a theme key: the panel, the
// title and mode chip, the small waveform box and the dividers. Colours
// that stand inside a style sheet are kept as the sheet's own text.

#include <QColor>

namespace session_style {

inline constexpr char kPanelCss[] = "white";
inline constexpr char kTitleTextCss[] = "#00040A";
inline constexpr char kModeChipTextCss[] = "#5C6370";
inline constexpr char kWaveformBoxBackgroundCss[] = "white";
inline constexpr char kWaveformBoxBorderCss[] = "#E5E6EB";
inline constexpr QColor kWaveformBoxBackdrop(0xFF, 0xFF, 0xFF);
inline constexpr char kDividerCss[] = "#E5E6EB";

// The translation page: the source language box and the column rules.
inline constexpr char kSourceLanguageBorderCss[] = "rgba(0, 4, 10, 66)";
inline constexpr char kColumnSeparatorCss[] = "#F3F5F9";
inline constexpr char kColumnLineCss[] = "#DCDCDC";

}  // namespace session_style
