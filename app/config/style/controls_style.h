#pragma once
// The look of the shared controls and dialogs of app/components that is not
// a theme key: dialogs, popups, dropdown rows, the selection field, the
// language pickers, toasts, the tooltip and the font-size picker. Colours
// that stand inside a style sheet are kept as the sheet's own text.

#include <QColor>

namespace controls_style {

inline constexpr QColor kWhite(0xFF, 0xFF, 0xFF);

// Dialogs.
inline constexpr QColor kDialogSurface = kWhite;
inline constexpr QColor kDialogTitle(0x00, 0x04, 0x0A, 0xE6);
// The message under a confirm dialog's title and the plain parts of a text.
inline constexpr QColor kDialogMessage(0x00, 0x0A, 0x16, qRound(0.6 * 255));
inline constexpr QColor kLogoutMessage(0x00, 0x00, 0x00, qRound(0.87 * 255));
inline constexpr QColor kForeDialogMessage(0x00, 0x04, 0x0A, 0xE6);
inline constexpr QColor kConfirmDialogBorder(0xDC, 0xDC, 0xDC);
inline constexpr QColor kDialogShadow(0x00, 0x00, 0x00, 50);
inline constexpr QColor kDialogBarrier(0x00, 0x00, 0x00, 138);

// Popups (menus and dropdown panels): white, optionally outlined.
inline constexpr QColor kPopupSurface = kWhite;
inline constexpr QColor kPopupOutline(0xDC, 0xDC, 0xDC);
inline constexpr QColor kDropdownShadow(0x00, 0x00, 0x00, 30);

// The rows of a dropdown list.
inline constexpr QColor kRowBackground = kWhite;
inline constexpr QColor kRowHoveredBackground(0xF5, 0xF6, 0xF9);
inline constexpr QColor kRowSelectedBackground(0xE8, 0xF4, 0xFF);
inline constexpr QColor kRowText(0x00, 0x00, 0x00, qRound(0.87 * 255));
inline constexpr QColor kRowSelectedText(0x05, 0x71, 0xE7);
inline constexpr char kDropdownScrollHandleCss[] = "rgba(0, 10, 22, 66)";

// The box of a selection field (the dropdowns).
inline constexpr QColor kFieldSurface = kWhite;
inline constexpr QColor kFieldBorder(0x00, 0x0A, 0x16, qRound(0.26 * 255));
inline constexpr QColor kFieldText(0x00, 0x00, 0x00, qRound(0.87 * 255));

// The language pickers of the home cards.
inline constexpr QColor kPickerTabActive(0x05, 0x71, 0xE7, qRound(0.9 * 255));
inline constexpr QColor kPickerTabIdle(0x00, 0x04, 0x0A, qRound(0.6 * 255));
inline constexpr QColor kPickerTabBar(0x05, 0x71, 0xE7);
inline constexpr QColor kPickerRowText(0x00, 0x04, 0x0A, qRound(0.9 * 255));
inline constexpr char kPickerScrollHandleCss[] = "#E0E3E8";
inline constexpr QColor kPickerShadow(0x00, 0x00, 0x00, qRound(0.12 * 255));

// Toasts and the message bar.
inline constexpr QColor kToastSurface = kWhite;
inline constexpr QColor kToastShadow(0x00, 0x00, 0x00, qRound(0.26 * 255));
inline constexpr char kMessageBarBackgroundCss[] = "#303030";
inline constexpr QColor kMessageBarText = kWhite;

// The arrow tooltip.
inline constexpr QColor kTooltipBackground(0x00, 0x04, 0x0A, 0xE6);
inline constexpr QColor kTooltipText = kWhite;

// The font-size picker.
inline constexpr QColor kFontSizeTrack(0xF3, 0xF5, 0xF9);
inline constexpr QColor kFontSizeShadow(0x00, 0x00, 0x00, 40);
inline constexpr QColor kFontSizeSelectedSurface = kWhite;
inline constexpr QColor kFontSizeSelectedText(0x00, 0x04, 0x0A, 0xE6);
inline constexpr QColor kFontSizeText(0x00, 0x0A, 0x16, 0x99);
inline constexpr QColor kFontSizeTitle = kDialogTitle;

// The scroll bar beside a transcript column.
inline constexpr char kTranscriptScrollHandleCss[] = "#E0E3E8";

// What a window's backdrop picture starts from when the widget is not a
// window (it is painted over completely).
inline constexpr QColor kBackdropFill(0x00, 0x00, 0x00);

}  // namespace controls_style
