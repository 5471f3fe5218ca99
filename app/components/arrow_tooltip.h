#pragma once
// ArrowTooltip wraps a widget and, after the mouse has rested on it for
// 500 ms, shows a dark bubble with an arrow pointing at it in the window's
// overlay; the bubble goes after 3 s, when the mouse leaves, on a tap, or
// when the wrapper leaves the screen. A tap on the element hides the bubble
// until the mouse has left and come back. Timers come from fw::Clock. UI
// thread only; never blocks. A wrapper with no window shows nothing.

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/components/clickable.h"
#include "app/config/style/controls_style.h"
#include "app/framework/clock.h"

enum class ArrowDirection { top, bottom, left, right };

// Where the bubble and its arrow go, in window coordinates: `frame` holds
// both; `bubble` and `arrow` are relative to the frame.
struct TooltipGeometry {
    QRect frame;
    QRect bubble;
    QRect arrow;
};
TooltipGeometry tooltipGeometry(ArrowDirection direction, const QRect& elementBox, QSize textSize);
// The triangle's corners inside an arrow box of w × h.
QPolygonF arrowTriangle(ArrowDirection direction, qreal w, qreal h);

struct ArrowTooltipOptions {
    QColor backgroundColor = controls_style::kTooltipBackground;
    QColor textColor = controls_style::kTooltipText;
    int textPixelSize = 14;
    std::function<void()> onTap;
    std::function<void()> onHoverStart;
    std::function<void()> onHoverEnd;
};

class ArrowTooltip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShowDelayMs = 500;
    static constexpr int kShowTimeMs = 3000;

    using Options = ArrowTooltipOptions;

    // Takes `child` into the wrapper.
    ArrowTooltip(ArrowDirection direction, QWidget* child, const QString& message, Options options = {},
                 QWidget* parent = nullptr);
    ~ArrowTooltip() override;

    void setMessage(const QString& message);
    QString message() const { return m_message; }
    ArrowDirection direction() const { return m_direction; }
    // The bubble while shown, else null.
    QWidget* bubble() const { return m_bubble; }

    void hideBubble();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void pointerMoved(bool over);
    void showBubble();
    void placeBubble();
    void stopTimers();

    ArrowDirection m_direction;
    QString m_message;
    Options m_options;
    std::unique_ptr<fw::ClockTimer> m_showTimer;
    std::unique_ptr<fw::ClockTimer> m_hideTimer;
    QPointer<QWidget> m_bubble;
    QRect m_box;  // the element's box when the bubble was shown
    bool m_tapped = false;
    Clickable m_pointer;
};
