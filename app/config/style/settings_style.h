#pragma once
// The look of the settings page and its dialogs (app/pages/settings) that
// is not a theme key: the page's panel, the links, the feedback dialog's
// fields, the usage guide and the update prompt and window. Colours that
// stand inside a style sheet are kept as the sheet's own text.

#include <QColor>

namespace settings_style {

inline constexpr QColor kWhite(0xFF, 0xFF, 0xFF);

// The page's panel in the light and the dark theme.
inline constexpr QColor kPanel = kWhite;
inline constexpr QColor kPanelDark(0x12, 0x12, 0x12);
// The tick inside the round check mark.
inline constexpr QColor kCheckTick = kWhite;
// A link under the pointer.
inline constexpr QColor kLinkHover(0x2F, 0x91, 0xEC);

// The feedback dialog's text fields.
inline constexpr QColor kFeedbackFieldSurface = kWhite;

// The usage guide.
inline constexpr QColor kGuideTitle(0x00, 0x00, 0x00, qRound(0.87 * 255));
inline constexpr QColor kGuideBody(0x00, 0x00, 0x00, qRound(0.75 * 255));
inline constexpr char kGuideBackgroundCss[] = "white";

// The update prompt and the update window.
inline constexpr QColor kUpdateTitle(0x00, 0x04, 0x0A, 0xE6);
inline constexpr QColor kUpdateText(0x00, 0x0A, 0x16, qRound(0.6 * 255));
inline constexpr char kUpdateLogBackgroundCss[] = "white";
inline constexpr char kUpdateBandBackgroundCss[] = "white";
inline constexpr char kUpdateBandBorderCss[] = "#E5E8EF";
inline constexpr QColor kProgressTrack(0xE5, 0xE8, 0xEF);
inline constexpr QColor kProgressFill(0x05, 0x71, 0xE7);

}  // namespace settings_style
