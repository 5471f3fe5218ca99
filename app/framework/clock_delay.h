#pragma once
// co_await fw::clockDelay(ms): a wait on the component's clock (a FakeClock
// in tests). The coroutine resumes on a later turn of the UI event loop,
// never inside the timer's own callback. UI thread only; never blocks.

#include <qcoro/qcorotask.h>

namespace fw {

QCoro::Task<void> clockDelay(int ms);

}  // namespace fw
