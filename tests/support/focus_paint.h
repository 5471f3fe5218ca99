#pragma once
// Whether a control shows that it has the keyboard focus: it is drawn with
// and without the focus and the two pictures compared. The ring shows only
// while the keyboard is in use, so a key comes first, as a user's Tab does.
// That the pictures differ is not yet that a user sees it: a ring in the
// colour it lies on changes a few edge pixels by a little. `focusPixelsSeen`
// counts the pixels the focus changes by a step an eye makes out.

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

struct FocusPictures {
    bool focused = false;  // the control took the focus
    QImage plain, shown;   // without and with it
};

inline FocusPictures focusPictures(QWidget* control) {
    QWidget* before = control->window()->focusWidget();
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(control->window(), &shift);
    control->clearFocus();
    FocusPictures pictures;
    pictures.plain = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    pictures.focused = control->hasFocus();
    pictures.shown = control->grab().toImage();
    if (before && before != control) before->setFocus(Qt::TabFocusReason);
    return pictures;
}

inline bool paintsFocus(QWidget* control) {
    const FocusPictures p = focusPictures(control);
    return p.focused && p.plain != p.shown;
}

// The pixels the focus changes by at least `step` (0–255) in one of red,
// green and blue; -1 when the control took no focus.
inline int focusPixelsSeen(QWidget* control, int step = 64) {
    const FocusPictures p = focusPictures(control);
    if (!p.focused || p.plain.size() != p.shown.size()) return -1;
    int seen = 0;
    for (int y = 0; y < p.plain.height(); ++y)
        for (int x = 0; x < p.plain.width(); ++x) {
            const QRgb a = p.plain.pixel(x, y), b = p.shown.pixel(x, y);
            const int change =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            if (change >= step) ++seen;
        }
    return seen;
}
