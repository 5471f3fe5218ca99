#include "app/services/usb/worker_result.h"

#include <QTimer>

#include <memory>

#include "app/framework/callback_awaiter.h"
#include "app/services/usb/usb_log.h"

using Reply = std::optional<UsbMessage>;

QCoro::Task<Reply> runWorkerForResult(UsbWorker::Body body, std::chrono::milliseconds timeout) {
    auto resolver = std::make_shared<std::function<void(Reply)>>();
    UsbWorker worker(std::move(body), [resolver](const UsbMessage& message) {
        if (const auto* line = std::get_if<WorkerLogLine>(&message)) return UsbLog::fromWorker(*line);
        if (*resolver) (*resolver)(message);
    });
    // Messages are delivered on the loop, so none can arrive before the resolver is set.
    // Named first, as every lambda handed to a co_await expression here (g++ 12).
    std::function<void(std::function<void(Reply)>)> start = [&](std::function<void(Reply)> resolve) {
        *resolver = resolve;
        QTimer::singleShot(timeout, worker.receiver(), [resolve] { resolve(std::nullopt); });
    };
    Reply reply = co_await fw::awaitCallback<Reply>(std::move(start));
    worker.kill();
    co_return reply;
}
