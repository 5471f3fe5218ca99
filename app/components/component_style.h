#pragma once
// The look shared by every control: the application font ("misans", falling
// back to the installed CJK font) and named colours. UI thread only.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;

namespace ComponentStyle {

// The application font at `pixelSize` and `weight` (without "misans", a
// semi-bold weight is drawn bold: the fallback font has no semi-bold).
QFont appFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// "#AARRGGBB" for style sheets.
QString css(const QColor& color);
// A label for text from outside: always plain text, the application font.
QLabel* plainLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent,
                   QFont::Weight weight = QFont::Normal);

}  // namespace ComponentStyle
