/*
 * Holds the small rules that a live session leans on: phase names, the length of received PCM, the
 * wait before a reconnect, and the latch that lets one end run while others wait for it. The latch
 * keeps its waiters as callbacks, which finish() calls in one go.
 */
#include "app/pages/record_session/live_session.h"

#include <algorithm>
#include <cmath>

#include "app/framework/callback_awaiter.h"
#include "app/framework/clock.h"

namespace live {

QString phaseName(Phase phase) {
    switch (phase) {
        case Phase::opening:
            return QStringLiteral("opening");
        case Phase::starting:
            return QStringLiteral("starting");
        case Phase::recording:
            return QStringLiteral("recording");
        case Phase::paused:
            return QStringLiteral("paused");
        case Phase::ending:
            return QStringLiteral("ending");
        case Phase::saved:
            return QStringLiteral("saved");
        case Phase::discarded:
            return QStringLiteral("discarded");
        case Phase::closed:
            return QStringLiteral("closed");
    }
    return {};
}

// 48000 bytes give 1500 ms, and 16 bytes, half a millisecond, give 1.
std::int64_t pcmBytesToMs(std::int64_t bytes) { return std::llround(double(bytes) / 32000.0 * 1000.0); }

void ReconnectBackoff::ended(qint64 openedAtMs, qint64 endedAtMs) {
    // Short sessions in a row give delays of 3000, 6000, 12000, 24000, 48000 and then 60000 ms.
    if (endedAtMs - openedAtMs >= kGoodSessionMs)
        m_delayMs = 0;
    else
        m_delayMs = m_delayMs == 0 ? kFirstDelayMs : std::min(m_delayMs * 2, kMaxDelayMs);
    m_nextAtMs = endedAtMs + m_delayMs;
}

bool EndLatch::begin() {
    if (m_begun) return false;
    m_begun = true;
    return true;
}

void EndLatch::finish() {
    if (m_finished) return;
    m_finished = true;
    // The list is emptied before the calls, so a waiter that touches the latch cannot change the
    // vector being walked.
    for (auto& waiter : std::exchange(m_waiters, {})) waiter();
}

// Taking the shared_ptr by value keeps the latch alive while the wait is suspended.
QCoro::Task<bool> EndLatch::wait(std::shared_ptr<EndLatch> latch, int limitMs) {
    if (latch->m_finished) co_return true;
    auto timer = std::shared_ptr<fw::ClockTimer>(fw::Clock::instance().createTimer());
    std::function<void(std::function<void(bool)>)> start = [latch, timer, limitMs](std::function<void(bool)> resolve) {
        latch->m_waiters.push_back([resolve] { resolve(true); });
        timer->start(limitMs, false, [resolve] { resolve(false); });
    };
    const bool finished = co_await fw::awaitCallback<bool>(std::move(start));
    timer->stop();
    co_return finished;
}

}  // namespace live
