/*
 * Sees the application's events before their receivers and swallows a left-button event by
 * returning true from the filter. eventFilter narrows them to the root's window and judges each
 * event once; drops then decides, carrying the press target and two flags from press to release.
 */
#include "app/components/click_guard.h"

#include <QApplication>
#include <QMouseEvent>

ClickGuard::ClickGuard(QWidget* root, QObject* parent) : QObject(parent), m_root(root) {
    qApp->installEventFilter(this);
}

ClickGuard::~ClickGuard() { qApp->removeEventFilter(this); }

bool ClickGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return false;
    auto* receiver = qobject_cast<QWidget*>(watched);
    // m_root becomes null once the root is deleted, and from then on everything passes.
    if (!receiver || !m_root || receiver->window() != m_root->window()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // Qt hands an event that a widget ignored on to its parent: the same
    // event again, already judged when it reached the widget.
    const bool passedOn = type == m_lastType && mouse->timestamp() == m_lastTime && m_lastReceiver &&
                          receiver->isAncestorOf(m_lastReceiver);
    // Returns before the record below changes, so further parents are still compared with the
    // first receiver.
    if (passedOn) return false;
    m_lastReceiver = receiver;
    m_lastType = type;
    m_lastTime = mouse->timestamp();
    return drops(receiver, type);
}

bool ClickGuard::drops(QWidget* receiver, QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
            m_pressTarget = receiver;
            m_down = true;
            m_dropRelease = false;
            return false;
        case QEvent::MouseButtonDblClick:
            // If the first click closed a dialog, this press reaches another widget: it is
            // swallowed, and m_dropRelease makes its release follow.
            if (m_pressTarget == receiver) {
                m_down = true;
                m_dropRelease = false;
                return false;
            }
            m_pressTarget = nullptr;
            m_down = false;
            m_dropRelease = true;
            return true;
        default: {
            const bool wasDown = m_down;
            const bool dropRelease = m_dropRelease;
            m_down = false;
            m_dropRelease = false;
            if (dropRelease) return true;
            // A release with no press seen (sent on its own) is left alone.
            if (!wasDown) return false;
            QWidget* target = m_pressTarget;
            // Dropped when the pressed widget is deleted or hidden, or when the receiver is
            // neither that widget nor one of its ancestors.
            return !target || !target->isVisible() || (receiver != target && !receiver->isAncestorOf(target));
        }
    }
}
