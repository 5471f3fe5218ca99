#include "app/framework/window_exposure.h"

#include <QEvent>

namespace fw {

ExposureWatch::ExposureWatch(QWidget* widget, std::function<void()> changed)
    : m_widget(widget), m_changed(std::move(changed)) {
    widget->installEventFilter(this);
    watchWindow();
}

bool ExposureWatch::canBeSeen() const {
    if (!m_widget->isVisible()) return false;
    const QWidget* top = m_widget->window();
    if (top->isMinimized()) return false;
    const QWindow* handle = top->windowHandle();
    return !handle || handle->isExposed();
}

void ExposureWatch::watchWindow() {
    QWidget* top = m_widget->window();
    if (top != m_widget && top != m_window) {
        if (m_window) m_window->removeEventFilter(this);
        m_window = top;
        top->installEventFilter(this);
    }
    QWindow* handle = top->windowHandle();
    if (handle && handle != m_handle) {
        if (m_handle) m_handle->removeEventFilter(this);
        m_handle = handle;
        handle->installEventFilter(this);
    }
}

bool ExposureWatch::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        // A new parent or a first show may put the widget in another window,
        // whose native handle exists only once it was shown.
        if (watched == m_widget) watchWindow();
        [[fallthrough]];
    case QEvent::Hide:               // the widget's state is set before its show and hide events
    case QEvent::WindowStateChange:  // arrives with the new state set
    case QEvent::Expose:
        if (m_changed) m_changed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace fw
