/*
 * Paints the title strip, its buttons and the application icon from fixed colours and proportions.
 * TitleStrip owns the three buttons as Qt children and passes the maximised state, the language
 * and the hover reset on to them. Each button stores its state and calls update() when something
 * visible changes; paintEvent then draws from that state alone. What a click does is not decided
 * here: the buttons just offer the signals of QAbstractButton.
 */
#include "runner/window/title_strip.h"

#include <QFocusEvent>
#include <QIcon>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "runner/window/hit_test.h"

using namespace window_metrics;

namespace {

// The host's own looks; the component's live in app/config/style/, which
// the host does not include.
constexpr QColor kGlyph(60, 66, 80);
constexpr QColor kGlyphHovered(30, 34, 44);
constexpr QColor kIconBackground(58, 102, 230);
constexpr QColor kIconCapsule(255, 255, 255);

// Leaves its own pen and brush set on the painter, so whatever is drawn afterwards must set both
// again.
void drawGlyph(QPainter& p, const QRectF& box, TitleButton::Glyph glyph, bool hovered) {
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(hovered ? kGlyphHovered : kGlyph);
    pen.setWidthF(1.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Takes 15 off the width and the height, so the box has to be larger than that.
    const QRectF inner = box.adjusted(7.5, 7.5, -7.5, -7.5);
    switch (glyph) {
        case TitleButton::Glyph::Minimise:
            p.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
            break;
        case TitleButton::Glyph::Maximise:
            p.drawRect(inner);
            break;
        case TitleButton::Glyph::Restore: {
            // Two overlapping squares, the rear one drawn only where the front one does not cover
            // it. With inner from (0,0) to (10,10), front runs from (0,2.5) to (7.5,10), and the
            // path goes (2.5,2.5), (2.5,0), (10,0), (10,7.5), (7.5,7.5).
            const QRectF front = inner.adjusted(0, 2.5, -2.5, 0);
            p.drawRect(front);
            QPainterPath back;
            back.moveTo(front.left() + 2.5, front.top());
            back.lineTo(front.left() + 2.5, inner.top());
            back.lineTo(inner.right(), inner.top());
            back.lineTo(inner.right(), front.bottom() - 2.5);
            back.lineTo(front.right(), front.bottom() - 2.5);
            p.drawPath(back);
            break;
        }
        case TitleButton::Glyph::Hide:
            p.drawLine(inner.topLeft(), inner.bottomRight());
            p.drawLine(inner.topRight(), inner.bottomLeft());
            break;
    }
}

QString glyphName(TitleButton::Glyph glyph, bool chinese) {
    switch (glyph) {
        case TitleButton::Glyph::Minimise:
            return chinese ? QStringLiteral("最小化") : QStringLiteral("Minimise");
        case TitleButton::Glyph::Maximise:
            return chinese ? QStringLiteral("最大化") : QStringLiteral("Maximise");
        case TitleButton::Glyph::Restore:
            return chinese ? QStringLiteral("还原") : QStringLiteral("Restore");
        // Leaves the switch for the return below, so the button drawn as a cross is announced as
        // Close.
        case TitleButton::Glyph::Hide:
            break;
    }
    return chinese ? QStringLiteral("关闭") : QStringLiteral("Close");
}

}  // namespace

TitleButton::TitleButton(Glyph glyph, QWidget* parent)
    : QAbstractButton(parent),
      m_glyph(glyph),
      // Until the component names its language, the system's (its default).
      m_chinese(QLocale::system().language() == QLocale::Chinese) {
    setFixedSize(kButtonSize, kButtonSize);
    // Tab reaches them; a press of the mouse takes no focus.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover, true);
    // Without tracking, moves arrive only while a mouse button is down, and the hover look could
    // not come back after clearHover.
    setMouseTracking(true);
    // The buttons have no text, so this is the name a screen reader gets.
    setAccessibleName(glyphName(m_glyph, m_chinese));
}

void TitleButton::setGlyph(Glyph glyph) {
    if (m_glyph == glyph) return;
    m_glyph = glyph;
    setAccessibleName(glyphName(m_glyph, m_chinese));
    update();
}

void TitleButton::setChinese(bool chinese) {
    // Nothing painted depends on the language, so no update() is needed.
    m_chinese = chinese;
    setAccessibleName(glyphName(m_glyph, m_chinese));
}

void TitleButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Remembered because paintEvent cannot ask how the focus came. Every focus-in sets it anew, so
    // a click or a window activation turns the ring off.
    m_keyboardFocus =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    update();
}

void TitleButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    // m_keyboardFocus may stay set, since paintEvent also tests hasFocus().
    update();
}

void TitleButton::setZoomed(bool zoomed) {
    if (m_zoomed == zoomed) return;
    m_zoomed = zoomed;
    update();
}

void TitleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_hovered ? title_colors::kHover : title_colors::kStrip);
    const int x = (width() - kIconSize) / 2;
    // Whole-number division: a height of 33 and an icon of 16 would give 8, or 11 when zoomed.
    const int y = (height() - kIconSize) / 2 + (m_zoomed ? 3 : 0);
    drawGlyph(p, QRectF(x, y, kIconSize, kIconSize), m_glyph, m_hovered);
    if (hasFocus() && m_keyboardFocus) {
        QPen ring(kGlyph);
        ring.setWidthF(1.5);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // The inset puts the 1.5 px line between 2 and 3.5 px from the edge, clear of the button's
        // border.
        p.drawRoundedRect(QRectF(rect()).adjusted(2.75, 2.75, -2.75, -2.75), 3, 3);
    }
}

void TitleButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void TitleButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

// While a mouse button is held, moves also arrive from outside the widget, hence the position
// test. A move only turns hover on; leaveEvent and clearHover turn it off.
void TitleButton::mouseMoveEvent(QMouseEvent* event) {
    QAbstractButton::mouseMoveEvent(event);
    // After clearHover Qt sends no new enter while it thinks the pointer stayed.
    if (rect().contains(event->position().toPoint())) setHovered(true);
}

void TitleButton::clearHover() { setHovered(false); }

void TitleButton::setHovered(bool hovered) {
    // Moves come in quick succession; an unchanged state costs no repaint.
    if (m_hovered == hovered) return;
    m_hovered = hovered;
    update();
}

TitleStrip::TitleStrip(QWidget* parent)
    : QWidget(parent),
      m_minimise(new TitleButton(TitleButton::Glyph::Minimise, this)),
      m_maximise(new TitleButton(TitleButton::Glyph::Maximise, this)),
      m_hide(new TitleButton(TitleButton::Glyph::Hide, this)) {
    // The probe in ui_probe.cpp skips widgets without an object name and reports the others under
    // it.
    setObjectName("titleStrip");
    setFixedHeight(kTitleHeight);
    m_minimise->setObjectName("minimiseButton");
    m_maximise->setObjectName("maximiseButton");
    m_hide->setObjectName("hideButton");
}

void TitleStrip::setMaximised(bool maximised) {
    m_maximise->setGlyph(maximised ? TitleButton::Glyph::Restore : TitleButton::Glyph::Maximise);
    // All three shift together, so the glyphs stay on one line.
    for (TitleButton* b : {m_minimise, m_maximise, m_hide}) b->setZoomed(maximised);
}

void TitleStrip::setInterfaceLanguage(const QString& code) {
    // QLocale also takes codes with a territory, such as "zh_CN". One it does not know becomes the
    // C locale, which gives English.
    const bool chinese = QLocale(code).language() == QLocale::Chinese;
    for (TitleButton* b : {m_minimise, m_maximise, m_hide}) b->setChinese(chinese);
}

void TitleStrip::clearHover() {
    for (TitleButton* b : {m_minimise, m_maximise, m_hide}) b->clearHover();
}

void TitleStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), title_colors::kStrip);
}

void TitleStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int right = width();
    // Placed by hand from the right edge, with no layout. If kButtonSize were 40, a strip 800 wide
    // would put them at 680, 720 and 760.
    m_minimise->move(right - 3 * kButtonSize, 0);
    m_maximise->move(right - 2 * kButtonSize, 0);
    m_hide->move(right - kButtonSize, 0);
}

QIcon applicationIcon() {
    QIcon icon;
    // Several sizes let the desktop pick a near one instead of scaling. All measures below are
    // fractions of the size, so the drawing keeps its shape.
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined contents; this also keeps the area outside the rounded
        // corners clear.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(kIconBackground);
        p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        // A recorder's microphone capsule.
        p.setBrush(kIconCapsule);
        // A corner radius of half the width makes the ends round. At size 32 the capsule is 8.96
        // wide and ends at 20.48, and the stem starts at 21.12, leaving a thin gap.
        const qreal w = size * 0.28;
        p.drawRoundedRect(QRectF((size - w) / 2, size * 0.18, w, size * 0.46), w / 2, w / 2);
        p.drawRect(QRectF(size * 0.47, size * 0.66, size * 0.06, size * 0.14));
        icon.addPixmap(pixmap);
    }
    return icon;
}

#include "moc_title_strip.cpp"
