#pragma once
// Where a point of the frameless window falls: a resize border, the title
// strip (drags the window) or client area. Pure; any thread.

#include <QPoint>
#include <QSize>

namespace window_metrics {
constexpr int kTitleHeight = 32;  // the title strip
constexpr int kButtonSize = 32;   // each title button is square
constexpr int kResizeBorder = 5;  // the grip on every side
constexpr int kButtonCount = 3;   // minimise, maximise/restore, hide
constexpr int kIconSize = 25;     // glyph box inside a button
}  // namespace window_metrics

enum class HitZone { TopLeft, TopRight, BottomLeft, BottomRight, Left, Right, Top, Bottom, Client, Caption };

// pos is in window coordinates, size the window's client size (logical
// pixels). The first matching rule wins: corners, sides, below the strip,
// the title buttons, then the strip itself.
HitZone hitTest(QPoint pos, QSize size);

// True for the eight resize zones.
bool isResizeZone(HitZone zone);
