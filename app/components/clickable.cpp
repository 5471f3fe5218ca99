/*
 * Turns the raw events of one watched widget into hover, press, click and key callbacks, and draws
 * a focus ring over the widget's own picture. Everything enters through the event filter, where
 * returning true keeps an event from the widget and false lets it carry on. A press sets the down
 * flag, and the next left release clears it and decides whether the two make a click. The press,
 * click and key callbacks may delete the widget and this object with it, so they run from local
 * copies and no member is touched after them.
 */
#include "app/components/clickable.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/components/accessible.h"
#include "app/components/component_style.h"
#include "app/config/theme_util.h"

Clickable::Clickable(QWidget* widget, std::function<void()> onClick, Options options)
    : Clickable(widget, std::move(options)) {
    m_clicks = true;
    m_onClick = std::move(onClick);
    // The delegated constructor has already done this if there is an onPress or onKey; the
    // m_keyboard check makes the second call do nothing.
    takeKeyboard();
}

Clickable::Clickable(QWidget* widget, Options options) : m_widget(widget), m_options(std::move(options)) {
    if (!m_widget) return;
    m_widget->setAttribute(Qt::WA_Hover);
    if (m_options.pointingCursor) m_widget->setCursor(Qt::PointingHandCursor);
    m_widget->installEventFilter(this);
    if (m_options.onPress || m_options.onKey) takeKeyboard();
}

void Clickable::takeKeyboard() {
    if (!m_widget || !m_options.keyboard || m_keyboard) return;
    m_keyboard = true;
    // Only a widget that takes no focus gets a new policy; one that the control has already chosen
    // stays.
    if (m_widget->focusPolicy() == Qt::NoFocus) m_widget->setFocusPolicy(Qt::TabFocus);
}

Clickable::~Clickable() {
    if (m_widget) m_widget->removeEventFilter(this);
}

bool Clickable::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_widget) return false;
    switch (event->type()) {
        case QEvent::Enter:
            if (m_widget->isEnabled()) pointerMoved(true);
            return false;
        case QEvent::Leave:
            // Unlike Enter, this does not ask whether the widget is enabled, so a widget disabled
            // under the pointer still stops being over once the pointer leaves.
            pointerMoved(false);
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return press(event);
        case QEvent::MouseButtonRelease:
            return release(event);
        case QEvent::KeyPress:
            return key(event);
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (m_keyboard) m_widget->update();
            return false;
        case QEvent::Paint:
            return paintWithFocus(event);
        case QEvent::Hide:
            // Its release goes elsewhere now (and the window's guard drops it).
            m_down = false;
            return false;
        default:
            return false;
    }
}

bool Clickable::press(QEvent* event) {
    // A disabled widget's mouse events go on to Qt, which drops them.
    if (!m_widget->isEnabled()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return takePress(event);
    if (!m_down) {
        m_down = true;
        m_widget->update();
    }
    // A double click arrives as press, release, double click, release. Both presses set m_down, so
    // the two releases can make two clicks, but onPress runs for the first press only.
    if (m_options.onPress && event->type() == QEvent::MouseButtonPress) {
        event->accept();
        const auto onPress = m_options.onPress;  // it may delete the widget, and this with it
        onPress();
        return true;
    }
    return takePress(event);
}

bool Clickable::takePress(QEvent* event) {
    if (!m_options.takesPress) return false;
    event->accept();
    return true;
}

bool Clickable::release(QEvent* event) {
    if (!m_widget->isEnabled()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    bool clicked = false;
    if (mouse->button() == Qt::LeftButton) {
        // The area is asked for at the release, not at the press, so it follows a layout that
        // changed in between.
        const QRect area = m_options.clickArea ? m_options.clickArea() : m_widget->rect();
        // The position is rounded to whole pixels first: in a widget 20 wide the columns are 0 to
        // 19, so a release at x 19.6 becomes 20 and falls outside.
        clicked = m_down && area.contains(mouse->position().toPoint());
        if (m_down) {
            m_down = false;
            m_widget->update();
        }
    }
    // A clicking widget takes the release of every button, even one that makes no click; otherwise
    // the widget handles it itself.
    if (!m_clicks) return false;
    event->accept();
    if (clicked && m_onClick) {
        const auto onClick = m_onClick;  // it may delete the widget, and this with it
        onClick();
    }
    return true;
}

bool Clickable::key(QEvent* event) {
    if (!m_keyboard || !m_widget->isEnabled()) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    // The Enter key of the number pad arrives with the keypad modifier, which must not count as a
    // held Ctrl or Shift.
    const Qt::KeyboardModifiers mods = keyEvent->modifiers() & ~Qt::KeypadModifier;
    const int k = keyEvent->key();
    if (mods != Qt::NoModifier || (k != Qt::Key_Space && k != Qt::Key_Return && k != Qt::Key_Enter)) return false;
    event->accept();
    // The repeats are still taken, so that they do not travel on to a parent.
    if (keyEvent->isAutoRepeat()) return true;  // a held key presses once
    // Either may delete the widget, and this with it.
    if (m_options.onKey) {
        const auto onKey = m_options.onKey;
        onKey();
    } else if (m_clicks && m_onClick) {
        const auto onClick = m_onClick;
        onClick();
    } else if (m_options.onPress) {
        const auto onPress = m_options.onPress;
        onPress();
    }
    return true;
}

bool Clickable::paintWithFocus(QEvent* event) {
    if (!m_keyboard || m_painting || !Accessible::showsFocus(m_widget)) return false;
    // The widget paints itself first (the event is delivered to it here,
    // inside its paint), then the ring goes over its picture.
    m_painting = true;
    // QWidget::event is protected but QObject::event is public and virtual, so the cast reaches
    // the widget's own override. A direct call also skips the event filters, this one included.
    static_cast<QObject*>(m_widget.data())->event(event);
    m_painting = false;
    QPainter p(m_widget);
    const QColor color = m_options.focusColor.value_or(ThemeUtil::getColor(ThemeColor::input_hover_border));
    ComponentStyle::paintFocusRing(p, m_widget, QRectF(m_widget->rect()), color, m_options.focusRadius,
                                   m_options.focusInset);
    // The widget has painted already; passing the event on would paint it again and cover the
    // ring.
    return true;
}

void Clickable::pointerMoved(bool over) {
    if (over != m_over) {
        m_over = over;
        m_widget->update();
    }
    if (m_options.onHover) m_options.onHover(over);
}
