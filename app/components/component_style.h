#pragma once
// The look shared by every control: the application font ("misans", falling
// back to the installed CJK font) and named colours. UI thread only, but for
// warmUpFonts, which only starts a task, and fontsWarmedUp.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QLabel;
class QPainter;

namespace ComponentStyle {

// Starts, on a pooled thread, waiting for Qt's font list (read once, by
// whichever thread asks first) and resolving the application font's
// fallback families, so that the first page's first font finds that work
// done or under way instead of doing it all. Qt's font database may be used
// from any thread; the result is not changed by it.
void warmUpFonts();
// Whether that warm-up has ended (any thread): a font asked for before then
// waits for it.
bool fontsWarmedUp();
// The application font at `pixelSize` and `weight` (without "misans", a
// semi-bold weight is drawn bold: the fallback font has no semi-bold).
QFont appFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// Puts `family` first among the CJK fallbacks, so the fonts built afterwards
// use it where both are installed (the tests and the gallery look at the
// layouts with each); an empty family restores the default order.
void preferCjkFamily(const QString& family);
// The line height that fixed layouts give one line of text at `pixelSize`:
// 1.16 em. The CJK fonts a desktop may have differ widely in their own
// (WenQuanYi Micro Hei 1.17 em, Noto Sans CJK 1.45 em), so a layout sized
// by the font's would grow with Noto past the boxes it is meant to fill.
int lineHeight(int pixelSize);
// A plainLabel of one line in a box `height` high, drawn on the design's
// baseline 0.2 em above the box's bottom (its "lineBaseline" property): a
// font with a taller line (Noto) loses only the empty space above and below
// its glyphs, which stay inside the box.
QLabel* lineLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent, int height,
                  QFont::Weight weight = QFont::Normal);
// "#AARRGGBB" for style sheets.
QString css(const QColor& color);
// A label for text from outside: always plain text, the application font.
QLabel* plainLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent,
                   QFont::Weight weight = QFont::Normal);

// The style sheet of a transparent scroll area whose vertical bar is a
// thin rounded thumb without arrows or track; `margin` is the bar's CSS
// margin ("top right bottom left").
QString thinScrollAreaSheet(const QString& thumb, int barWidth, const QString& margin);

// Keyboard focus on a control that draws itself: a ring in `color` (the
// control's own text colour, which stands out on its background in either
// theme) `inset` px inside `box`, drawn only while `widget` has the focus
// and the keyboard is in use (not after a mouse press).
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box, const QColor& color, qreal radius,
                    qreal inset = 2);

// The box of a selection field (the dropdowns): white, 3 px corners, a 1 px
// border in "input_hover_border" while hovered or open (#000A16 at 26 %
// otherwise) and, while open, a glow of `glow` px around it.
void paintSelectionField(QPainter& painter, const QRectF& box, bool open, bool hovered, qreal glow);

}  // namespace ComponentStyle
