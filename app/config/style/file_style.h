#pragma once
// The look of the file library (app/pages/file) that is not a theme key:
// the header, the search box, the table's rows, the time dropdown, the row
// menus, the rename dialog, the selection bar and the download notice.
// Colours that stand inside a style sheet are kept as the sheet's own text.

#include <QColor>

namespace file_style {

inline constexpr QColor kWhite(0xFF, 0xFF, 0xFF);
inline constexpr QColor kBrand(0x05, 0x71, 0xE7);
inline constexpr QColor kInk(0x00, 0x04, 0x0A, 0xE6);

// The header above the table.
inline constexpr QColor kHeaderText = kInk;
inline constexpr QColor kSearchBoxBorder(0x00, 0x0A, 0x16, 40);
inline constexpr QColor kSearchBoxSurface = kWhite;
inline constexpr QColor kSortHoverTint(0x00, 0x0A, 0x16, 20);
inline constexpr QColor kSelectedCountText = kBrand;
inline constexpr QColor kEmptyText(0x00, 0x0A, 0x16, 100);

// The table's rows.
inline constexpr QColor kRowSelectedBackground(0xE8, 0xF4, 0xFF);
inline constexpr QColor kRowHoveredBackground(0xF5, 0xF6, 0xF9);
// Search matches in a name, the playing mark and the progress ring.
inline constexpr QColor kRowAccent = kBrand;
inline constexpr char kTableScrollHandleCss[] = "rgba(0, 10, 22, 50)";

// The time dropdown: its field (active while open) and its rows (active
// for the current one, idle under the pointer).
inline constexpr QColor kTimeActiveBackground(0xE8, 0xF4, 0xFF);
inline constexpr QColor kTimeIdleBackground(0xF5, 0xF6, 0xF9);
inline constexpr QColor kTimeActiveText = kBrand;
inline constexpr QColor kTimeItemText = kInk;
inline constexpr char kTimeScrollHandleCss[] = "rgba(0, 10, 22, 40)";

// The row menus.
inline constexpr QColor kMenuSurface = kWhite;
inline constexpr QColor kMenuShadow(0x00, 0x00, 0x00, 50);
inline constexpr QColor kMenuHoverTint(0xF5, 0xF6, 0xF9);
inline constexpr QColor kMenuText = kInk;

// The rename dialog's field.
inline constexpr QColor kRenameFieldSurface = kWhite;
inline constexpr QColor kRenameLabel = kInk;
inline constexpr QColor kRenameHint(0x00, 0x0A, 0x16, qRound(0.45 * 255));
inline constexpr QColor kRenameBorder(0xDC, 0xDC, 0xDC);
inline constexpr QColor kRenameFocusBorder(0x2F, 0x91, 0xEC);
inline constexpr QColor kRenameErrorBorder(0xE2, 0x4D, 0x51);

// The selection bar.
inline constexpr QColor kBarSurface(0xFF, 0xFF, 0xFF, qRound(0.72 * 255));
inline constexpr QColor kBarTopLine(0x00, 0x0A, 0x16, 20);
inline constexpr QColor kBarShadow(0x00, 0x00, 0x00, 30);
inline constexpr QColor kDownloadButtonBorder(0x00, 0x0A, 0x16, 60);
inline constexpr QColor kDownloadButtonText = kInk;
// The outlined buttons show the bar through them.
inline constexpr QColor kOutlinedButtonBackground(0x00, 0x00, 0x00, 0x00);

// The download notice.
inline constexpr QColor kNoticeSurface = kWhite;

}  // namespace file_style
