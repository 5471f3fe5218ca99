#pragma once
// Whether a control shows that it has the keyboard focus: it is drawn with
// and without the focus and the two pictures compared.

#include <QImage>
#include <QWidget>

inline bool paintsFocus(QWidget* control) {
    QWidget* before = control->window()->focusWidget();
    control->clearFocus();
    const QImage plain = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    const bool focused = control->hasFocus();
    const QImage shown = control->grab().toImage();
    if (before && before != control) before->setFocus(Qt::TabFocusReason);
    return focused && plain != shown;
}
