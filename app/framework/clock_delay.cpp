/*
 * Turns a one-shot timer of the current clock into an awaitable wait.
 */
#include "app/framework/clock_delay.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

#include "app/framework/callback_awaiter.h"
#include "app/framework/clock.h"

namespace fw {

QCoro::Task<void> clockDelay(int ms) {
    std::shared_ptr<ClockTimer> timer = Clock::instance().createTimer();
    // Named before the co_await (g++ 12 frees a temporary's captures twice).
    std::function<void(std::function<void(bool)>)> start = [timer, ms](std::function<void(bool)> resolve) {
        // Resolving directly would let the finishing coroutine destroy the timer inside its own
        // callback. Under a FakeClock the event loop must therefore still turn after advance()
        // before the wait ends.
        timer->start(ms, false,
                     [resolve] { QTimer::singleShot(0, QCoreApplication::instance(), [resolve] { resolve(true); }); });
    };
    co_await awaitCallback<bool>(std::move(start));
}

}  // namespace fw
