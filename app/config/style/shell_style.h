#pragma once
// The look of the window's frame (app/router) that is not a theme key.

#include <QColor>

namespace shell_style {

// The layer that dims the pages under a blocking overlay.
inline constexpr QColor kDimLayer(0x00, 0x0A, 0x16, 153);

}  // namespace shell_style
