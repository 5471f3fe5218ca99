/*
 * Counts an observable down from 60 to 0 in one-second ticks; stopping early leaves it at its last
 * value.
 */
#include "app/pages/auth/code_countdown.h"

void CodeCountdown::start() {
    stop();
    countdown.set(kSeconds);
    m_timer = fw::Clock::instance().createTimer();
    m_timer->start(1000, true, [this] {
        countdown.set(countdown.value() - 1);
        if (countdown.value() < 1) stop();
    });
}

void CodeCountdown::stop() {
    if (m_timer) m_timer->stop();
}
