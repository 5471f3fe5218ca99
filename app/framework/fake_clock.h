#pragma once
// A clock for tests: time stands still until advance() moves it, and timers
// fire inside advance() in the order of their due times. Install it with
// fw::Clock::setInstance (FakeClock::Installed does so for a scope).
// UI thread only; never blocks.

#include <QDateTime>

#include <map>
#include <memory>

#include "app/framework/clock.h"

namespace fw {

class FakeClock : public Clock {
public:
    explicit FakeClock(QDateTime start);
    ~FakeClock() override;

    QDateTime now() const override { return m_now; }
    // Moved by advance() alone: set() jumps the wall clock, not this.
    qint64 elapsedMs() const override { return m_elapsedMs; }
    std::unique_ptr<ClockTimer> createTimer() override;

    // Moves time forward by `ms`, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // Sets the time without firing timers (for a jump of the wall clock).
    void set(QDateTime now) { m_now = std::move(now); }
    int activeTimers() const;

    class Installed {
    public:
        explicit Installed(FakeClock& clock) { Clock::setInstance(&clock); }
        ~Installed() { Clock::setInstance(nullptr); }
    };

private:
    class Timer;
    struct Entry {
        qint64 dueMs = 0;
        int intervalMs = 0;
        bool repeating = false;
        bool active = false;
        std::function<void()> onTimeout;
    };
    friend class Timer;

    QDateTime m_now;
    qint64 m_elapsedMs = 0;
    int m_nextId = 1;
    std::map<int, Entry> m_entries;
};

}  // namespace fw
