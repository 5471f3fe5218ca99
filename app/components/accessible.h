#pragma once
// What a screen reader and a keyboard user get from the controls that draw
// themselves. `describe` gives a widget a role and a name (in the
// interface's language, from its caller) that Qt's accessibility bridge
// publishes; a check box or switch also reports its checked state, a combo
// box its current value, and the bridge's press action clicks it as Space
// does. `announce` says a change (a toast, an error, a recording that
// starts or ends, a new final line) through a status object of the window:
// its name becomes the text, with a name-changed and an alert event, which
// the AT-SPI bridge delivers to a screen reader. `keyboardInUse` is whether
// the user's last input came from the keyboard: the focus ring is drawn only
// then, so a mouse press never leaves a ring behind. UI thread only; nothing
// here blocks, and without an active bridge the events cost nothing.

#include <QAccessible>
#include <QLayout>
#include <QString>
#include <QWidget>

#include <vector>

namespace Accessible {

void describe(QWidget* widget, QAccessible::Role role, const QString& name, const QString& description = {});
// For a check box or a switch: its state, said when it changes.
void setChecked(QWidget* widget, bool checked);
// For a combo box: the value it shows, said when it changes.
void setValue(QWidget* widget, const QString& value);
// Says `text` through the status object of `anywhere`'s window (null: the
// active window, else the first shown).
void announce(QWidget* anywhere, const QString& text);
// The status object's last text (the window's "announcer"), empty before any.
QString lastAnnouncement(QWidget* anywhere);

// Chains the Tab stops of the widgets of `layout` (and of its nested
// layouts) in the order the layout places them, so Tab reads a row as it is
// laid out, also after a control was made again (a new widget joins the end
// of the focus chain). A widget stands for the Tab stops inside it, or for
// its focus proxy (a control that floats over the box it stands in). Call
// it while the layout's widget is in its window.
void orderTabStops(const std::vector<QLayout*>& layouts);
// The same for widgets, in the order given.
void orderTabStops(const std::vector<QWidget*>& widgets);

bool keyboardInUse();
// Whether `widget` shows a focus ring now: it has the focus and the keyboard is in use.
bool showsFocus(const QWidget* widget);

}  // namespace Accessible
