#pragma once
// Keeps a click from acting anywhere but where it began, for the widgets of
// one window. A left-button release counts only for the widget its press
// went to (or that widget's parents, which Qt hands an ignored event on
// to): when that widget was hidden or deleted while the button was down
// (its dialog closed), Qt gives the release to whatever lies under the
// pointer, and the guard drops it. The second press of a double click
// arrives as a double-click event, which widgets take as a press; it counts
// only when the first press went to the same widget, since the first click
// may have closed a dialog or rebuilt the buttons, and the second would then
// press what moved under the pointer. Such a press is dropped with its
// release. An application-wide event filter; UI thread only.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

class ClickGuard : public QObject {
public:
    // Watches the mouse of `root`'s window.
    ClickGuard(QWidget* root, QObject* parent);
    ~ClickGuard() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool drops(QWidget* receiver, QEvent::Type type);

    QPointer<QWidget> m_root;
    QPointer<QWidget> m_pressTarget;  // the widget the last press went to
    bool m_down = false;              // the left button is down after a press that counted
    bool m_dropRelease = false;       // the release of a dropped press is due

    // The last delivery, to tell an event passed on to the parents from a new one.
    QPointer<QWidget> m_lastReceiver;
    QEvent::Type m_lastType = QEvent::None;
    quint64 m_lastTime = 0;
};
