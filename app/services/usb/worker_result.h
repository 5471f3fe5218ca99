#pragma once
// Runs a device worker and awaits its one result: the first message that is
// not a log line (log lines go to UsbLog as they arrive). The worker is
// killed when the result is there, or when `timeout` passed first (then the
// result is none). UI thread only; never blocks the loop.

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/services/usb/usb_worker.h"

QCoro::Task<std::optional<UsbMessage>> runWorkerForResult(UsbWorker::Body body, std::chrono::milliseconds timeout);
