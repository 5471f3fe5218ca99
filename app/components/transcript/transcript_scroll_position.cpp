#include "app/components/transcript/transcript_scroll_position.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace transcript {

namespace {

constexpr int kFrameMs = 16;

// Elapsed time only: a wall clock that jumps must not stretch or cut an animation.
qint64 nowMs() { return fw::Clock::instance().elapsedMs(); }

}  // namespace

TranscriptScrollPosition::TranscriptScrollPosition(QObject* parent) : QObject(parent) {}

TranscriptScrollPosition::~TranscriptScrollPosition() {
    m_afterFrame.clear();
    endAnimation();
}

void TranscriptScrollPosition::attach(QObject* view) {
    if (m_released || !view || m_view == view) return;
    detach(m_view);
    m_view = view;
    m_viewGone = connect(view, &QObject::destroyed, this, [this] {
        m_view = nullptr;
        detach(nullptr);
    });
    emit attachedChanged(true);
}

void TranscriptScrollPosition::detach(QObject* view) {
    if (view && m_view != view) return;
    const bool wasAttached = m_viewGone;
    disconnect(m_viewGone);
    m_viewGone = {};
    m_view = nullptr;
    m_viewSeen = true;
    dropFrameWork();
    endAnimation();
    if (wasAttached) emit attachedChanged(false);
}

void TranscriptScrollPosition::setExtents(double maxExtent, double viewportExtent) {
    maxExtent = std::max(0.0, maxExtent);
    viewportExtent = std::max(0.0, viewportExtent);
    if (maxExtent == m_maxExtent && viewportExtent == m_viewport) return;
    m_maxExtent = maxExtent;
    m_viewport = viewportExtent;
    if (m_value > m_maxExtent) setValue(m_maxExtent);
    // The frames left out were chosen within the old extents.
    if (m_animating) scheduleTick();
    emit extentsChanged();
}

void TranscriptScrollPosition::frameDrawn() {
    if (m_afterFrame.empty() || m_frameSeen) return;
    m_frameSeen = true;
    QTimer::singleShot(0, this, [this] {
        m_frameSeen = false;
        auto work = std::move(m_afterFrame);
        m_afterFrame.clear();
        for (auto& w : work) {
            if (!isAttached()) return;
            w();
        }
    });
}

void TranscriptScrollPosition::setViewSeen(QObject* view, bool seen) {
    if (!view || view != m_view || seen == m_viewSeen) return;
    m_viewSeen = seen;
    if (seen || !m_animating) return;
    setValue(m_to);
    endAnimation();
}

void TranscriptScrollPosition::jumpTo(double value) {
    if (m_released) return;
    endAnimation();
    setValue(value);
}

void TranscriptScrollPosition::shiftBy(double delta) {
    if (m_released || delta == 0) return;
    m_from += delta;
    m_to += delta;
    setValue(m_value + delta);
}

void TranscriptScrollPosition::animateTo(double target, int durationMs, ScrollCurve curve, std::function<void()> done) {
    endAnimation();
    if (m_released || durationMs <= 0 || !m_viewSeen) {
        if (!m_released) setValue(target);
        if (done) done();
        return;
    }
    m_from = m_value;
    m_to = target;
    m_startMs = nowMs();
    m_durationMs = durationMs;
    m_curve = curve;
    m_done = std::move(done);
    if (!m_timer) m_timer = fw::Clock::instance().createTimer();
    m_animating = true;
    scheduleTick();
}

void TranscriptScrollPosition::scheduleTick() {
    // A frame every 16 ms, the last one exactly at the end; a frame that
    // would not move the drawn list is left out. A view draws the resting
    // value plus whole pixels, so only a frame whose value rounds to
    // another whole pixel from the rest changes what is shown.
    const qint64 now = nowMs(), end = m_startMs + m_durationMs;
    const double rest = restingValue();
    const double drawn = std::round(m_value - rest);
    qint64 at = now;
    do {
        at = std::min(end, at + kFrameMs);
    } while (at < end && std::round(valueAt(at) - rest) == drawn);
    m_timer->start(int(std::max<qint64>(0, at - now)), false, [this] { tick(); });
}

double TranscriptScrollPosition::valueAt(qint64 ms) const {
    const double t = m_durationMs > 0 ? double(ms - m_startMs) / m_durationMs : 1.0;
    return std::clamp(m_from + (m_to - m_from) * curveAt(m_curve, t), 0.0, m_maxExtent);
}

void TranscriptScrollPosition::afterNextFrame(std::function<void()> work) {
    if (m_released || !isAttached()) return;
    m_afterFrame.push_back(std::move(work));
}

void TranscriptScrollPosition::release() {
    if (m_released) return;
    detach(nullptr);
    m_released = true;
}

double TranscriptScrollPosition::curveAt(ScrollCurve curve, double t) {
    t = std::clamp(t, 0.0, 1.0);
    if (curve == ScrollCurve::easeOut) return 1 - (1 - t) * (1 - t) * (1 - t);
    return t < 0.5 ? 4 * t * t * t : 1 - 4 * (1 - t) * (1 - t) * (1 - t);
}

void TranscriptScrollPosition::setValue(double value) {
    value = std::clamp(value, 0.0, m_maxExtent);
    if (value == m_value) return;
    m_value = value;
    emit valueChanged(m_value);
}

void TranscriptScrollPosition::tick() {
    const qint64 now = nowMs();
    setValue(valueAt(now));
    if (now >= m_startMs + m_durationMs) {
        endAnimation();
    } else {
        scheduleTick();
    }
}

void TranscriptScrollPosition::endAnimation() {
    // Cleared before the call, so `done` may start the next animation. The
    // timer is kept: this may run inside its own callback.
    if (!m_animating) return;
    m_animating = false;
    auto done = std::move(m_done);
    m_done = nullptr;
    m_timer->stop();
    if (done) done();
}

void TranscriptScrollPosition::dropFrameWork() { m_afterFrame.clear(); }

}  // namespace transcript

#include "moc_transcript_scroll_position.cpp"
