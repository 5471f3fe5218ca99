#pragma once
// Device workers: one std::thread per attach, battery refresh, live stream or
// transfer, sharing no objects with the UI. The worker reaches the UI thread
// only through its SendPort, and the UI thread reaches the worker only by
// posting values into its inbox.
//
// Stopping is cooperative. UsbWorker::kill (UI thread) waits for an export
// call that is running to return, then marks the context stopped and closes
// the receive port: no further export call of the worker can start, and
// nothing it sends afterwards is seen. A stopped worker's call(), sleepFor()
// and receive() throw WorkerStopped, which ends its body; kill then joins the
// thread, which is quick because nothing the body does after the stop blocks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/framework/message_port.h"
#include "engine/encodable_value.h"

struct WorkerStopped : std::runtime_error {
    WorkerStopped() : std::runtime_error("worker stopped") {}
};

class WorkerContext {
public:
    explicit WorkerContext(fw::SendPort toMain) : m_toMain(std::move(toMain)) {}

    // Worker thread: sends a value to the UI thread (after any held back by
    // sendLater, so the order stays).
    const fw::SendPort& port() const { return m_toMain; }
    void send(engine::EncodableValue message) const;
    // Worker thread: the same for values that may wait a little, such as log
    // lines: they go out together with the next send, before the worker
    // waits (sleepFor, receive), at the end of the body, or once they are
    // kOutboxAge old or kOutboxSize many, as one port message that UsbWorker
    // hands to its listener item by item. Each port message wakes the UI
    // loop, which a worker that logs several lines per exchange would pay
    // for on every exchange. Values sent through port() directly bypass the
    // outbox, so a body uses either that or sendLater.
    void sendLater(engine::EncodableValue message) const;
    void flush() const;
    static constexpr std::chrono::milliseconds kOutboxAge{50};
    static constexpr size_t kOutboxSize = 1024;

    // Worker thread: runs one export call under the gate; throws WorkerStopped
    // when the worker was stopped.
    template <typename F>
    auto call(F&& work) -> decltype(work()) {
        flushIfDue();
        std::lock_guard gate(m_gate);
        throwIfStopped();
        return work();
    }
    // Worker thread: waits, waking early (and throwing) on a stop.
    void sleepFor(std::chrono::milliseconds delay);
    // Worker thread: the next posted value; throws on a stop.
    engine::EncodableValue receive();

    // UI thread.
    void post(engine::EncodableValue message);
    void stop();
    bool stopped() const;

private:
    void throwIfStopped() const;
    void flushIfDue() const;

    fw::SendPort m_toMain;
    mutable std::vector<engine::EncodableValue> m_outbox;  // worker thread only
    mutable std::chrono::steady_clock::time_point m_outboxSince;
    std::mutex m_gate;  // held during export calls, taken by stop()
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<engine::EncodableValue> m_inbox;
    bool m_stopped = false;
};

class UsbWorker {
public:
    using Body = std::function<void(WorkerContext&)>;
    using Listener = std::function<void(const engine::EncodableValue&)>;

    // UI thread. `listener` hears every message the body sends, on the UI
    // loop, until kill(). The body runs on a new thread; WorkerStopped and any
    // other exception that escapes it end it quietly.
    UsbWorker(Body body, Listener listener);
    ~UsbWorker();
    UsbWorker(const UsbWorker&) = delete;
    UsbWorker& operator=(const UsbWorker&) = delete;

    void post(engine::EncodableValue message) { m_context->post(std::move(message)); }
    void kill();
    // The receive port, as a context for timers that end with the worker.
    QObject* receiver() const { return m_port; }

private:
    fw::ReceivePort* m_port;                                       // deleted later: kill() may run inside its listener
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // false from kill() on
    std::shared_ptr<WorkerContext> m_context;
    std::thread m_thread;
};
