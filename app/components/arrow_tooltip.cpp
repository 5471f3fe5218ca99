/*
 * Wraps a child widget and shows a text bubble with an arrow beside it once the pointer has rested
 * on it for a delay. pointerMoved() starts the show timer, showBubble() measures the child's place
 * and puts a Bubble in the overlay layer, and a second timer takes it away again. placeBubble()
 * sizes the bubble through tooltipGeometry(), whose result also drives the painting. Leaving,
 * pressing, hiding and destroying all end in hideBubble(), which also cancels a bubble that is
 * still waiting. After a press, m_tapped holds further bubbles back until the pointer leaves.
 */
#include "app/components/arrow_tooltip.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"

namespace {

constexpr int kArrowLong = 12;
constexpr int kArrowDeep = 6;
constexpr int kGapVertical = 6;
constexpr int kGapHorizontal = 8;
constexpr int kTooltipPadX = 8;
constexpr int kTooltipPadY = 5;
constexpr int kTooltipRadius = 6;

// Paints the rounded box, the arrow and the text from a TooltipGeometry. The widget covers the
// whole frame, and the bubble and arrow rectangles are relative to its own corner.
class Bubble : public QWidget {
public:
    Bubble(ArrowDirection direction, const ArrowTooltip::Options& options, std::function<void()> onTap)
        : m_direction(direction), m_options(options), m_onTap(std::move(onTap)) {
        setObjectName("tooltipBubble");
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setContent(const QString& text, const TooltipGeometry& geometry) {
        m_text = text;
        m_geometry = geometry;
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_options.backgroundColor);
        p.drawRoundedRect(m_geometry.bubble, kTooltipRadius, kTooltipRadius);
        const QRectF arrow = m_geometry.arrow;
        p.drawPolygon(arrowTriangle(m_direction, arrow.width(), arrow.height()).translated(arrow.topLeft()));
        p.setPen(m_options.textColor);
        p.setFont(ComponentStyle::appFont(m_options.textPixelSize));
        p.drawText(m_geometry.bubble.adjusted(kTooltipPadX, kTooltipPadY, -kTooltipPadX, -kTooltipPadY),
                   Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Accepting the press keeps Qt from passing it on to the parent widget.
        event->accept();
        if (m_onTap) m_onTap();
    }

private:
    ArrowDirection m_direction;
    ArrowTooltip::Options m_options;
    std::function<void()> m_onTap;
    QString m_text;
    TooltipGeometry m_geometry;
};

}  // namespace

// The direction is the side of the box the bubble sits on, with the arrow pointing back at the
// box. The frame uses the coordinates of the box; bubble and arrow are relative to the frame. For
// top, a box at (100, 50) of 40 x 20 and a text of 44 x 14 give w = 60 and h = 24. The frame is
// then at (90, 14), 60 x 30, and the arrow at (24, 24). The frame ends at y = 44, 6 pixels above
// the box.
TooltipGeometry tooltipGeometry(ArrowDirection direction, const QRect& box, QSize textSize) {
    const int w = textSize.width() + 2 * kTooltipPadX;
    const int h = textSize.height() + 2 * kTooltipPadY;
    const int x = box.x(), y = box.y(), cw = box.width(), ch = box.height();
    TooltipGeometry g;
    switch (direction) {
        case ArrowDirection::top:
            g.frame = QRect(x + (cw - w) / 2, y - h - kGapVertical - kArrowDeep, w, h + kArrowDeep);
            g.bubble = QRect(0, 0, w, h);
            g.arrow = QRect((w - kArrowLong) / 2, h, kArrowLong, kArrowDeep);
            break;
        case ArrowDirection::bottom:
            g.frame = QRect(x + (cw - w) / 2, y + ch + kGapVertical, w, h + kArrowDeep);
            g.arrow = QRect((w - kArrowLong) / 2, 0, kArrowLong, kArrowDeep);
            g.bubble = QRect(0, kArrowDeep, w, h);
            break;
        case ArrowDirection::right:
            // At the sides the arrow lies on its edge, so the frame grows in width instead of
            // height and the arrow's long and deep measures swap.
            g.frame = QRect(x + cw + kGapHorizontal, y + (ch - h) / 2, w + kArrowDeep, h);
            g.arrow = QRect(0, (h - kArrowLong) / 2, kArrowDeep, kArrowLong);
            g.bubble = QRect(kArrowDeep, 0, w, h);
            break;
        case ArrowDirection::left:
            g.frame = QRect(x - w - kArrowDeep - kGapHorizontal, y + (ch - h) / 2, w + kArrowDeep, h);
            g.bubble = QRect(0, 0, w, h);
            g.arrow = QRect(w, (h - kArrowLong) / 2, kArrowDeep, kArrowLong);
            break;
    }
    return g;
}

// The tip points towards the box, opposite to the named side: for top, a 12 x 6 arrow has its tip
// at (6, 6), pointing down. Points are relative to the arrow rectangle's corner, and paintEvent()
// moves them into place.
QPolygonF arrowTriangle(ArrowDirection direction, qreal w, qreal h) {
    switch (direction) {
        case ArrowDirection::top:
            return QPolygonF({{0, 0}, {w, 0}, {w / 2, h}});
        case ArrowDirection::bottom:
            return QPolygonF({{w / 2, 0}, {0, h}, {w, h}});
        case ArrowDirection::left:
            return QPolygonF({{0, 0}, {w, h / 2}, {0, h}});
        case ArrowDirection::right:
            return QPolygonF({{w, 0}, {0, h / 2}, {w, h}});
    }
    return {};
}

ArrowTooltip::ArrowTooltip(ArrowDirection direction, QWidget* child, const QString& message, Options options,
                           QWidget* parent)
    : QWidget(parent),
      m_direction(direction),
      m_message(message),
      m_options(std::move(options)),
      m_pointer(this, {.onHover = [this](bool over) { pointerMoved(over); }, .pointingCursor = true}) {
    auto layout = new QVBoxLayout(this);
    // Without margins the tooltip is as large as its child, so the size() that showBubble()
    // measures is the child's box.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

// The bubble is made without this widget as its parent, so it has to be removed here explicitly.
ArrowTooltip::~ArrowTooltip() { hideBubble(); }

void ArrowTooltip::setMessage(const QString& message) {
    m_message = message;
    // A visible bubble is resized for the new text around the box measured when it was shown; the
    // child is not measured again.
    if (m_bubble) placeBubble();
}

void ArrowTooltip::pointerMoved(bool over) {
    if (!over) {
        if (m_options.onHoverEnd) m_options.onHoverEnd();
        m_tapped = false;
        hideBubble();
        return;
    }
    // After a press, neither onHoverStart nor the bubble comes again until the pointer has left,
    // which clears the flag above.
    if (m_tapped) return;
    if (m_options.onHoverStart) m_options.onHoverStart();
    m_showTimer = fw::Clock::instance().createTimer();
    QPointer<ArrowTooltip> self(this);
    m_showTimer->start(kShowDelayMs, false, [self] {
        // Visibility is tested when the delay has run out, as the widget may have been hidden or
        // destroyed meanwhile.
        if (self && self->isVisible()) self->showBubble();
    });
}

void ArrowTooltip::mousePressEvent(QMouseEvent* event) {
    // Reached only by taps the element does not take itself.
    event->accept();
    // Also stops a show timer that is still running, so a press during the delay prevents the
    // bubble.
    hideBubble();
    m_tapped = true;
    if (m_options.onTap) m_options.onTap();
}

void ArrowTooltip::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The bubble lives in the overlay layer and would not disappear together with this widget.
    hideBubble();
}

void ArrowTooltip::stopTimers() {
    if (m_showTimer) m_showTimer->stop();
    if (m_hideTimer) m_hideTimer->stop();
}

void ArrowTooltip::hideBubble() {
    // Runs before the null test: during the show delay there is a timer to stop but no bubble yet.
    stopTimers();
    if (!m_bubble) return;
    // Later: the tap that hides it may still be inside the bubble's handler.
    m_bubble->hide();
    m_bubble->deleteLater();
    // Cleared at once, although deletion waits for the event loop, so that showBubble() can
    // already make a new bubble.
    m_bubble = nullptr;
}

void ArrowTooltip::showBubble() {
    if (m_bubble) return;
    OverlayLayer* layer = OverlayLayer::of(this);
    // mapTo() needs an ancestor of the widget, so both widgets must share one window before the
    // mapping below is valid.
    if (!layer || !layer->rootWidget() || !isVisible() || window() != layer->rootWidget()->window()) return;
    QWidget* root = layer->rootWidget();
    // Both corners are mapped to the window and subtracted, which gives the box relative to the
    // root widget. A child at (300, 200) with the root at (0, 40) yields (300, 160).
    m_box = QRect(mapTo(root->window(), QPoint(0, 0)) - root->mapTo(root->window(), QPoint(0, 0)), size());
    QPointer<ArrowTooltip> self(this);
    auto bubble = new Bubble(m_direction, m_options, [self] {
        if (self) self->hideBubble();
    });
    // Must be set before placeBubble(), which reads the bubble from m_bubble.
    m_bubble = bubble;
    placeBubble();
    layer->insert(bubble, OverlayLayer::Kind::popup);
    m_hideTimer = fw::Clock::instance().createTimer();
    m_hideTimer->start(kShowTimeMs, false, [self] {
        if (self) self->hideBubble();
    });
}

// Requires a live m_bubble; both callers ensure it. The text is measured as one line in the same
// font and pixel size that Bubble paints with, so the frame fits what is drawn.
void ArrowTooltip::placeBubble() {
    auto bubble = static_cast<Bubble*>(m_bubble.data());
    const QFontMetrics metrics(ComponentStyle::appFont(m_options.textPixelSize));
    const QSize text(metrics.horizontalAdvance(m_message), metrics.height());
    const TooltipGeometry g = tooltipGeometry(m_direction, m_box, text);
    bubble->setContent(m_message, g);
    bubble->setGeometry(g.frame);
}

#include "moc_arrow_tooltip.cpp"
