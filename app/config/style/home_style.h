#pragma once
// The look of the home page (app/pages/home) that is not a theme key: the
// notice, the session cards and their chips, and the device views (the
// device card, its details, the device list and its dialog). Colours that
// stand inside a style sheet are kept as the sheet's own text.

#include <QColor>

namespace home_style {

inline constexpr QColor kWhite(0xFF, 0xFF, 0xFF);

// The notice on the scaffold: these inks on a light scaffold, white at
// their alpha on a dark one.
inline constexpr QColor kNoticeTitle(0x00, 0x04, 0x0A);
inline constexpr QColor kNoticeText(0x00, 0x0A, 0x16, 153);
inline constexpr QColor kNoticeDarkInk = kWhite;
inline constexpr char kCardRowScrollHandleCss[] = "#C1C1C1";

// The session cards.
inline constexpr QColor kCardFace = kWhite;
inline constexpr QColor kCardSelectedFrame(0x05, 0x71, 0xE7);
inline constexpr QColor kCardIdleFrame(0x00, 0x00, 0x00, qRound(0.1 * 255));
inline constexpr QColor kStartButton(0x05, 0x71, 0xE7);
inline constexpr QColor kStartButtonHover(0x2F, 0x91, 0xEC);
inline constexpr QColor kStartButtonText = kWhite;
inline constexpr char kCardScrollHandleCss[] = "#E0E3E8";
inline constexpr QColor kChipBackground(0xCB, 0xE5, 0xFF);
inline constexpr QColor kChipText(0x00, 0x0A, 0x16, qRound(0.6 * 255));

// The device views.
inline constexpr QColor kDeviceGreen(0x26, 0xBB, 0x4E);
inline constexpr QColor kDeviceOrange(0xED, 0x91, 0x2F);
inline constexpr QColor kDeviceRed(0xE2, 0x4D, 0x51);
inline constexpr QColor kDeviceBlue(0x05, 0x71, 0xE7);
inline constexpr QColor kDeviceTrack(0xE7, 0xE7, 0xE7);
inline constexpr QColor kDeviceBorder(0xDC, 0xDC, 0xDC);
inline constexpr QColor kDevicePanel(0xF5, 0xF6, 0xF9);
inline constexpr QColor kDeviceCardSurface = kWhite;
inline constexpr QColor kDeviceListFrame = kWhite;
inline constexpr QColor kDeviceCardShadow(0x00, 0x00, 0x00, 40);
// #00040A at 90 %: the rows' text.
inline constexpr QColor kDeviceInk(0x00, 0x04, 0x0A, 230);
inline constexpr QColor kDeviceCaption(0x00, 0x0A, 0x16, 153);
inline constexpr QColor kDevicePale(0x00, 0x0A, 0x16, 66);
inline constexpr QColor kDeviceSwitchDisabled(0x9E, 0x9E, 0x9E, 128);
inline constexpr char kDeviceListScrollHandleCss[] = "#C1C1C1";

// The rows of the device list.
inline constexpr QColor kDeviceRowBackground = kWhite;
inline constexpr QColor kDeviceRowHovered(0xF5, 0xF6, 0xF9);
inline constexpr QColor kDeviceRowSelected(0xE8, 0xF4, 0xFF);
inline constexpr QColor kDeviceRowSelectedText(0x05, 0x71, 0xE7);
inline constexpr QColor kDeviceRowText(0x00, 0x04, 0x0A, 230);

}  // namespace home_style
