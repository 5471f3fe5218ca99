#pragma once
// Clickable: the pointer state of one widget (over it, pressed on it) and its
// click, for the app's own controls. It is a helper object that the control
// holds, not a base class, because the controls that need it already derive
// from different classes (QAbstractButton, the tooltip wrapper, the menu entry
// a submenu entry extends, plain QWidget) and some track a child of theirs (the
// icon inside a tooltip). It watches its widget through an event filter, so the
// widget's own handlers stay free for what it draws and does. Hold it as a
// member (or in a unique_ptr member): it then goes before the widget's own
// parts, and no event reaches a callback of a control half torn down.
//
// Over: the pointer came onto the widget (an Enter) and has not left; a
// disabled widget does not become over (one disabled while over stays so).
// Down: a left press went to the widget (or came up to it from a child that
// passed it on), or the second press of a double click, which widgets take
// as a press; it ends with the release or when the widget is hidden. A click
// is the left release that ends a down, landing inside the click area: a
// release whose press went elsewhere (or that comes with no press at all)
// or that lands outside does nothing. That is the rule the window's
// ClickGuard keeps between widgets, kept here for each widget. A disabled
// widget takes no press and makes no click. Each change of state repaints
// the widget. The buttons that are a QAbstractButton keep its click, its
// Space key and its focus; for them the helper tracks the pointer only.
//
// Keyboard: a Clickable that clicks (or acts on a press) is also a tab stop
// (Tab only, so a mouse press moves no focus) unless `keyboard` is off:
// Space and Enter do what a click (or the press) does, and while it has the
// keyboard focus a ring is drawn over the widget's own picture (in
// `focusColor`, or the field border's blue, with `focusRadius` corners,
// `focusInset` inside the edge),
// only while the keyboard is in use. UI thread only; never blocks.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

struct ClickableOptions {
    // Runs on a left press, which the widget then takes: for controls that
    // act as soon as they are pressed. The second press of a double click
    // only counts towards a click (a control that toggles on a press toggles
    // once).
    std::function<void()> onPress;
    // Runs on each Enter the widget takes (true) and each Leave (false), after
    // the state has changed; a second Enter with no Leave between still runs
    // it (a tooltip starts its wait again).
    std::function<void(bool over)> onHover;
    // Where a release completes a click, in the widget's coordinates; all of
    // the widget when unset.
    std::function<QRect()> clickArea;
    // The widget takes its presses of every button, so they go no further up
    // to its parents (a row in a list over a tap catcher).
    bool takesPress = false;
    // What Space and Enter do on a widget whose clicks are its own (the
    // pointer-only form): it becomes a tab stop with the focus ring.
    std::function<void()> onKey;
    // The widget shows the pointing hand.
    bool pointingCursor = false;
    // A tab stop that Space and Enter press (for controls that click or act
    // on a press); off for the rows of a list that the arrow keys move in.
    bool keyboard = true;
    std::optional<QColor> focusColor;
    qreal focusRadius = 4;
    // How far inside the widget's edge the ring lies: a filled control
    // draws it inside its fill, in a colour that stands out of it.
    qreal focusInset = 0;
};

class Clickable : public QObject {
public:
    using Options = ClickableOptions;

    // Tracks the pointer (and acts on a press where asked); the mouse's
    // releases stay the widget's.
    explicit Clickable(QWidget* widget, Options options = {});
    // Also makes clicks: the widget takes every mouse release, and a click
    // runs `onClick` when it is set. It may delete the widget.
    Clickable(QWidget* widget, std::function<void()> onClick, Options options = {});
    ~Clickable() override;

    QWidget* widget() const { return m_widget; }
    bool isOver() const { return m_over; }
    bool isDown() const { return m_down; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool press(QEvent* event);
    bool takePress(QEvent* event);
    bool release(QEvent* event);
    bool key(QEvent* event);
    bool paintWithFocus(QEvent* event);
    void takeKeyboard();
    void pointerMoved(bool over);

    QPointer<QWidget> m_widget;
    bool m_clicks = false;
    std::function<void()> m_onClick;
    Options m_options;
    bool m_over = false;
    bool m_down = false;
    bool m_keyboard = false;
    bool m_painting = false;
};
