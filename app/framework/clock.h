#pragma once
// The clock and timer source of the component. Production code asks
// Clock::instance() for the time and for timers, so tests install a
// FakeClock and drive the 1 s, 5 s and midnight timers without waiting.
// UI thread only. Never blocks; timers fire on the UI event loop (or, with
// FakeClock, inside advance()).

#include <QDateTime>

#include <functional>
#include <memory>

namespace fw {

// A periodic or one-shot timer. Destroying it stops it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    virtual void start(int intervalMs, bool repeating, std::function<void()> onTimeout) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Asks for ticks on the millisecond rather than Qt's coarse 5 % slack,
    // for a steady animation whose step is one tick's worth (the system
    // clock; a test clock is exact anyway).
    virtual void setPrecise(bool precise) { Q_UNUSED(precise); }
};

class Clock {
public:
    virtual ~Clock() = default;
    // Local wall-clock time. Reads the time zone: for what is shown or
    // stored, not for measuring durations.
    virtual QDateTime now() const = 0;
    // Milliseconds on a monotonic clock from an arbitrary start, for elapsed
    // time: it never jumps with the wall clock and reads no time zone.
    virtual qint64 elapsedMs() const = 0;
    virtual std::unique_ptr<ClockTimer> createTimer() = 0;

    // The process-wide clock: the system clock unless a test installed one.
    static Clock& instance();
    // Installs `clock` (not owned) as the process-wide clock; nullptr restores
    // the system clock.
    static void setInstance(Clock* clock);
};

// The real clock: QDateTime::currentDateTime, the steady clock and QTimer.
class SystemClock : public Clock {
public:
    QDateTime now() const override;
    qint64 elapsedMs() const override;
    std::unique_ptr<ClockTimer> createTimer() override;
};

}  // namespace fw
