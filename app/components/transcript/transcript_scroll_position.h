#pragma once
// The scroll position of a transcript list, shared by the view logic (which
// scrolls it) and the view (which displays it and reports its extents). A
// page's own thin scrollbar can follow it too. Animations run on fw::Clock
// timers, a frame every 16 ms and the last at the end; a frame that would
// not move a view's drawn pixels (see TranscriptListView) is left out. Every animation's `done` is called exactly once: when it
// arrives, or when it is cut short by the next animation or jump, by its
// view going, by release() or by the object's end. UI thread only; never
// blocks.

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/framework/clock.h"

namespace transcript {

enum class ScrollCurve { easeOut, easeInOut };

class TranscriptScrollPosition : public QObject {
    Q_OBJECT
public:
    explicit TranscriptScrollPosition(QObject* parent = nullptr);
    ~TranscriptScrollPosition() override;

    double value() const { return m_value; }
    double maxExtent() const { return m_maxExtent; }
    double viewportExtent() const { return m_viewport; }
    // Whether a displayed list shows this position.
    bool isAttached() const { return !m_view.isNull() && !m_released; }
    bool isAnimating() const { return m_animating; }
    // Where the position comes to rest: the animation's end while one
    // runs, else the value.
    double restingValue() const { return m_animating ? std::clamp(m_to, 0.0, m_maxExtent) : m_value; }

    // The view's side. A view that goes detaches itself.
    void attach(QObject* view);
    void detach(QObject* view);
    void setExtents(double maxExtent, double viewportExtent);
    // Called by the view after it painted: runs what waits for a frame, on
    // the next turn of the event loop.
    void frameDrawn();
    // Whether the attached `view` can be seen (shown, its window mapped and
    // not minimised); another view's word is ignored. While it cannot,
    // frames would move pixels nobody looks at: an animation arrives at
    // once (a running one where it was going), so the list stands where
    // the animation would have brought it.
    void setViewSeen(QObject* view, bool seen);
    bool isViewSeen() const { return m_viewSeen; }

    // The scrolling side. Values are kept within 0..maxExtent.
    void jumpTo(double value);
    // Moves the value and a running animation's course by `delta` without
    // ending it: the view's content above the viewport changed height by
    // `delta`, so the same content stays in view.
    void shiftBy(double delta);
    void animateTo(double target, int durationMs, ScrollCurve curve, std::function<void()> done = {});
    // Runs `work` after the attached view's next frame; dropped when the
    // view goes or the position is released first.
    void afterNextFrame(std::function<void()> work);
    // Detaches, ends the animation and drops waiting work; nothing scrolls
    // afterwards. May be called more than once.
    void release();
    bool isReleased() const { return m_released; }

    static double curveAt(ScrollCurve curve, double t);

signals:
    void valueChanged(double value);
    // The content or the viewport changed size (a scrollbar's thumb follows).
    void extentsChanged();
    void attachedChanged(bool attached);

private:
    void setValue(double value);
    void tick();
    void scheduleTick();
    // The animation's value at `ms` of the elapsed clock, within the extents.
    double valueAt(qint64 ms) const;
    void endAnimation();
    void dropFrameWork();

    double m_value = 0;
    double m_maxExtent = 0;
    double m_viewport = 0;
    bool m_released = false;
    bool m_viewSeen = true;
    QPointer<QObject> m_view;
    QMetaObject::Connection m_viewGone;

    std::unique_ptr<fw::ClockTimer> m_timer;
    bool m_animating = false;
    double m_from = 0, m_to = 0;
    qint64 m_startMs = 0;
    int m_durationMs = 0;
    ScrollCurve m_curve = ScrollCurve::easeOut;
    std::function<void()> m_done;

    std::vector<std::function<void()>> m_afterFrame;
    bool m_frameSeen = false;
};

}  // namespace transcript
