#include "app/components/component_style.h"

#include "app/components/accessible.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QThreadPool>
#include <QWidget>

#include <atomic>

#include "app/config/style/controls_style.h"
#include "app/config/theme_util.h"

namespace ComponentStyle {

namespace {
const QString kAppFamily = QStringLiteral("misans");
const QStringList kCjkFamilies{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")};
std::atomic<bool> g_fontsWarmedUp{false};
QStringList& cjkOrder() {
    static QStringList order = kCjkFamilies;
    return order;
}
}  // namespace

void warmUpFonts() {
    QThreadPool::globalInstance()->start([] {
        // The list first: it waits for a reading of the font configuration
        // already under way (the host starts one) instead of starting a
        // second beside it, as the family check alone would.
        QFontDatabase::families();
        // Then one letter and one ideograph resolve the fallback families of
        // Latin and Chinese text, which every thread shares; the fonts and
        // their glyphs are per thread, so more text would only cost time.
        QFontMetrics(appFont(14)).horizontalAdvance(QStringLiteral("S\u767b"));
        g_fontsWarmedUp.store(true, std::memory_order_release);
    });
}

bool fontsWarmedUp() { return g_fontsWarmedUp.load(std::memory_order_acquire); }

QFont appFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    // Asked for first; the CJK fonts carry the Chinese texts when it is absent.
    font.setFamilies(QStringList{kAppFamily} + cjkOrder());
    font.setPixelSize(pixelSize);
    // The fallback CJK font has a single weight and Qt only synthesises bold
    // from 700 on, so semi-bold titles would come out regular without it.
    // Asked of the family list, not hasFamily(): that resolves the name
    // through fontconfig outside Qt's font database lock, so while the
    // pooled warm-up still reads the font configuration a second reading of
    // it began on this thread. The list waits for the one under way.
    static const bool haveAppFamily = QFontDatabase::families().contains(kAppFamily, Qt::CaseInsensitive);
    if (!haveAppFamily && weight >= QFont::DemiBold && weight < QFont::Bold) weight = QFont::Bold;
    font.setWeight(weight);
    return font;
}

void preferCjkFamily(const QString& family) {
    QStringList order = kCjkFamilies;
    if (!family.isEmpty()) {
        order.removeAll(family);
        order.prepend(family);
    }
    cjkOrder() = order;
}

int lineHeight(int pixelSize) { return qRound(pixelSize * 1.16); }

namespace {

// A one-line label drawn on the design's baseline, 0.2 em above its box's
// bottom, whatever the font's own line: Noto's deeper descent would
// otherwise lift its glyphs past the box's top (QLabel can only align the
// font's whole line box, and takes no negative margins).
class FittedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const int baseline = property("lineBaseline").toInt();
        const QRect box = contentsRect();
        const int width = QFontMetrics(font()).horizontalAdvance(text());
        const int x = (alignment() & Qt::AlignRight)     ? box.right() + 1 - width
                      : (alignment() & Qt::AlignHCenter) ? box.left() + (box.width() - width) / 2
                                                         : box.left();
        p.drawText(x, baseline, text());
    }
};

// Plain text in the application font and the given colour.
void dressPlain(QLabel* label, const QString& text, int pixelSize, const QColor& color, QFont::Weight weight) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(appFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

QLabel* lineLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent, int height,
                  QFont::Weight weight) {
    auto label = new FittedLabel(parent);
    dressPlain(label, text, pixelSize, color, weight);
    label->setFixedHeight(height);
    label->setProperty("lineBaseline", height - qRound(pixelSize * 0.2));
    return label;
}

QString css(const QColor& color) { return color.name(QColor::HexArgb); }

QLabel* plainLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent, QFont::Weight weight) {
    auto label = new QLabel(parent);
    dressPlain(label, text, pixelSize, color, weight);
    return label;
}

QString thinScrollAreaSheet(const QString& thumb, int barWidth, const QString& margin) {
    return QStringLiteral(
               "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
               "QScrollBar:vertical { width: %1px; margin: %2; background: transparent; }"
               "QScrollBar::handle:vertical { background: %3; border-radius: 2px; min-height: 16px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(barWidth)
        .arg(margin, thumb);
}

void paintFocusRing(QPainter& p, const QWidget* widget, const QRectF& box, const QColor& color, qreal radius,
                    qreal inset) {
    if (!Accessible::showsFocus(widget)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor ring = color;
    ring.setAlphaF(0.8 * color.alphaF());
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    const qreal edge = inset + 0.75;
    p.drawRoundedRect(box.adjusted(edge, edge, -edge, -edge), radius, radius);
    p.restore();
}

void paintSelectionField(QPainter& p, const QRectF& box, bool open, bool hovered, qreal glow) {
    p.setRenderHint(QPainter::Antialiasing);
    if (open) {
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::input_select_shadow));
        p.drawRoundedRect(box.adjusted(-glow, -glow, glow, glow), 3 + glow, 3 + glow);
    }
    p.setPen(
        QPen(hovered || open ? ThemeUtil::getColor(ThemeColor::input_hover_border) : controls_style::kFieldBorder, 1));
    p.setBrush(controls_style::kFieldSurface);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

}  // namespace ComponentStyle
