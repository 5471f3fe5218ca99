/*
 * Supplies real time and QTimer-backed timers behind the Clock interface, and holds the pointer
 * that decides which clock the process uses. Timers already created keep running on the clock that
 * made them when another is installed.
 */
#include "app/framework/clock.h"

#include <QTimer>

#include <chrono>

namespace fw {

namespace {

class QtClockTimer : public ClockTimer {
public:
    QtClockTimer() {
        // m_timer is also the context object, so the connection, and the captured this, end with
        // it.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Copy first: the callback may stop or restart this timer.
            auto callback = m_onTimeout;
            if (callback) callback();
        });
    }
    void start(int intervalMs, bool repeating, std::function<void()> onTimeout) override {
        m_onTimeout = std::move(onTimeout);
        m_timer.setSingleShot(!repeating);
        m_timer.start(intervalMs);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    void setPrecise(bool precise) override { m_timer.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer); }

private:
    QTimer m_timer;
    std::function<void()> m_onTimeout;
};

Clock* g_installed = nullptr;

}  // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

qint64 SystemClock::elapsedMs() const {
    using namespace std::chrono;
    // The cast truncates: 1999 microseconds count as 1 ms.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<ClockTimer> SystemClock::createTimer() { return std::make_unique<QtClockTimer>(); }

Clock& Clock::instance() {
    static SystemClock system;
    // The pointer is read on every call, so an installed clock must stay alive until it is
    // replaced or cleared.
    return g_installed ? *g_installed : system;
}

void Clock::setInstance(Clock* clock) { g_installed = clock; }

}  // namespace fw
