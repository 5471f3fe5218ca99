#include "app/components/clickable.h"

#include <QEvent>
#include <QMouseEvent>

Clickable::Clickable(QWidget* widget, std::function<void()> onClick, Options options)
    : Clickable(widget, std::move(options)) {
    m_clicks = true;
    m_onClick = std::move(onClick);
}

Clickable::Clickable(QWidget* widget, Options options) : m_widget(widget), m_options(std::move(options)) {
    if (!m_widget) return;
    m_widget->setAttribute(Qt::WA_Hover);
    if (m_options.pointingCursor) m_widget->setCursor(Qt::PointingHandCursor);
    m_widget->installEventFilter(this);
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
            pointerMoved(false);
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return press(event);
        case QEvent::MouseButtonRelease:
            return release(event);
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
        const QRect area = m_options.clickArea ? m_options.clickArea() : m_widget->rect();
        clicked = m_down && area.contains(mouse->position().toPoint());
        if (m_down) {
            m_down = false;
            m_widget->update();
        }
    }
    if (!m_clicks) return false;
    event->accept();
    if (clicked && m_onClick) {
        const auto onClick = m_onClick;  // it may delete the widget, and this with it
        onClick();
    }
    return true;
}

void Clickable::pointerMoved(bool over) {
    if (over != m_over) {
        m_over = over;
        m_widget->update();
    }
    if (m_options.onHover) m_options.onHover(over);
}
