#pragma once
// Whether a widget can be seen: it is shown, and its window is shown, not
// minimised and exposed (mapped). A window's minimising and exposure reach
// the widgets in it through no event of their own, so the watch filters the
// window's events and its native handle's, and tells when the answer may
// have changed. Steady animations (the home chips' marquee, the live
// waveform) run their timers only while this says yes. UI thread only;
// never blocks.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace fw {

class ExposureWatch : public QObject {
public:
    // `changed` runs after any event that may change canBeSeen(); it may
    // run when nothing changed. Not a child of the widget: its owner ends
    // it before the widget's own parts go, so `changed` never runs into a
    // half-destroyed owner.
    ExposureWatch(QWidget* widget, std::function<void()> changed);

    bool canBeSeen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Follows the widget into the window it stands in now.
    void watchWindow();

    QWidget* m_widget;
    std::function<void()> m_changed;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
};

}  // namespace fw
