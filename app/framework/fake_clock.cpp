/*
 * Simulates time with a map of timer entries, keyed by id and owned by the clock. A Timer is a
 * handle that edits its entry through a raw pointer, so it must be destroyed before its clock.
 * advance() steps from one due time to the next, moving wall and elapsed time together and running
 * callbacks inline.
 */
#include "app/framework/fake_clock.h"

namespace fw {

class FakeClock::Timer : public ClockTimer {
public:
    Timer(FakeClock* clock, int id) : m_clock(clock), m_id(id) { m_clock->m_entries[m_id] = {}; }
    ~Timer() override { m_clock->m_entries.erase(m_id); }
    void start(int intervalMs, bool repeating, std::function<void()> onTimeout) override {
        auto& e = m_clock->m_entries[m_id];
        e.intervalMs = qMax(intervalMs, 0);
        e.repeating = repeating;
        e.active = true;
        e.dueMs = m_clock->m_elapsedMs + e.intervalMs;
        e.onTimeout = std::move(onTimeout);
    }
    void stop() override { m_clock->m_entries[m_id].active = false; }
    bool isActive() const override { return m_clock->m_entries.at(m_id).active; }

private:
    FakeClock* m_clock;
    int m_id;
};

FakeClock::FakeClock(QDateTime start) : m_now(std::move(start)) {}

FakeClock::~FakeClock() = default;

std::unique_ptr<ClockTimer> FakeClock::createTimer() { return std::make_unique<Timer>(this, m_nextId++); }

void FakeClock::advance(qint64 ms) {
    const qint64 target = m_elapsedMs + ms;
    for (;;) {
        // The earliest due active timer at or before the target.
        int dueId = 0;
        // One past the target, so the strict comparison below still takes a timer due exactly
        // then; on a tie the lower id wins.
        qint64 dueMs = target + 1;
        for (const auto& [id, e] : m_entries) {
            if (e.active && e.dueMs < dueMs) {
                dueId = id;
                dueMs = e.dueMs;
            }
        }
        if (dueId == 0) break;
        m_now = m_now.addMSecs(dueMs - m_elapsedMs);
        m_elapsedMs = dueMs;
        auto& e = m_entries[dueId];
        // Rescheduled before the callback, so a stop() or start() made there has the last word. A
        // repeating 1000 ms timer started at 0 fires at 1000 and 2000 during advance(2500), then
        // is due at 3000. A zero interval fires once, since repeating it would hold time still
        // forever.
        if (e.repeating && e.intervalMs > 0) {
            e.dueMs += e.intervalMs;
        } else {
            e.active = false;
        }
        auto callback = e.onTimeout;  // the callback may destroy the timer
        if (callback) callback();
    }
    m_now = m_now.addMSecs(target - m_elapsedMs);
    m_elapsedMs = target;
}

int FakeClock::activeTimers() const {
    int n = 0;
    for (const auto& [id, e] : m_entries) n += e.active ? 1 : 0;
    return n;
}

}  // namespace fw
