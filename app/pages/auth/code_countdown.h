#pragma once
// The 60 s wait before another SMS code may be requested, ticking once a
// second on fw::Clock. Starting again cancels the earlier countdown; it
// stops itself below 1 and when its owner stops it (the route is left).
// UI thread only.

#include <memory>

#include "app/framework/clock.h"
#include "app/framework/observable.h"

class CodeCountdown {
public:
    static constexpr int kSeconds = 60;
    fw::Observable<int> countdown{0};

    void start();
    void stop();
    bool isRunning() const { return m_timer && m_timer->isActive(); }

private:
    std::unique_ptr<fw::ClockTimer> m_timer;
};
