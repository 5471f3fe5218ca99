#pragma once
// Whether a control shows that it has the keyboard focus: it is drawn with
// and without the focus and the two pictures compared. The ring shows only
// while the keyboard is in use, so a key comes first, as a user's Tab does.

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

inline bool paintsFocus(QWidget* control) {
    QWidget* before = control->window()->focusWidget();
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(control->window(), &shift);
    control->clearFocus();
    const QImage plain = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    const bool focused = control->hasFocus();
    const QImage shown = control->grab().toImage();
    if (before && before != control) before->setFocus(Qt::TabFocusReason);
    return focused && plain != shown;
}
