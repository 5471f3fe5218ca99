#pragma once
// A double click on a shown window as a user makes one: both clicks go
// through the window system's path (the window picks the widget under the
// pointer, and the second press arrives as a double-click event), and the
// event loop runs between them, as it does in the moment between two
// clicks, so whatever the first click changed (a dialog closed, buttons
// rebuilt, rows moved) lies under the pointer for the second.

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

inline void settleBetweenClicks() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// `at` in `window`'s coordinates; `window` is a shown top-level widget.
inline void doubleClickAt(QWidget* window, QPoint at) {
    QWindow* handle = window->windowHandle();
    const QPointF global = handle->mapToGlobal(QPointF(at));
    // Well apart from any click a test made before, and well within the
    // double-click time of each other.
    QTest::lastMouseTimestamp += 1000;
    for (int click = 0; click < 2; ++click) {
        const int time = QTest::lastMouseTimestamp + click * 50;
        qt_handleMouseEvent(handle, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, time);
        qt_handleMouseEvent(handle, QPointF(at), global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, time);
        settleBetweenClicks();
    }
    QTest::lastMouseTimestamp += 1000;
}

// A press at `at`, then `meanwhile` (something that closes or moves what was
// pressed), then the release at the same point, through the window.
template <typename Meanwhile>
void pressThenReleaseAt(QWidget* window, QPoint at, Meanwhile meanwhile) {
    QWindow* handle = window->windowHandle();
    const QPointF global = handle->mapToGlobal(QPointF(at));
    QTest::lastMouseTimestamp += 1000;
    const int time = QTest::lastMouseTimestamp;
    qt_handleMouseEvent(handle, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, time);
    QCoreApplication::processEvents();
    meanwhile();
    settleBetweenClicks();
    qt_handleMouseEvent(handle, QPointF(at), global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                        Qt::NoModifier, time + 100);
    settleBetweenClicks();
    QTest::lastMouseTimestamp += 1000;
}
