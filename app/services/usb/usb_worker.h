#pragma once
// Device workers: one std::thread per attach, battery refresh, live stream or
// transfer, sharing no objects with the UI. The worker reaches the UI thread
// only through its SendPort, and the UI thread reaches the worker only by
// posting messages into its inbox; both carry UsbMessage (usb_messages.h).
//
// Stopping is cooperative. UsbWorker::kill (UI thread) waits for an export
// call that is running to return, then marks the context stopped and closes
// the receive port: no further export call of the worker can start, and
// nothing it sends afterwards is seen. A stopped worker's call(), sleepFor()
// and receive() throw WorkerStopped, which ends its body; kill then joins the
// thread, which is quick because nothing the body does after the stop blocks.
//
// At the component's shutdown stopAll asks every live worker to stop at once
// (none waits for another's host call), and joinAll joins their threads
// within a deadline.

#include <atomic>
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
#include "app/services/usb/usb_messages.h"

struct WorkerStopped : std::runtime_error {
    WorkerStopped() : std::runtime_error("worker stopped") {}
};

// What crosses the worker's port: one message, or several held back by
// sendLater that UsbWorker hands to its listener one by one.
using WorkerPortMessage = std::variant<UsbMessage, std::vector<UsbMessage>>;

class WorkerContext {
public:
    explicit WorkerContext(fw::SendPort<WorkerPortMessage> toMain) : m_toMain(std::move(toMain)) {}

    // Worker thread: sends a message to the UI thread (after any held back
    // by sendLater, so the order stays).
    void send(UsbMessage message) const;
    // Worker thread: the same for messages that may wait a little, such as
    // log lines: they go out together with the next send, before the worker
    // waits (sleepFor, receive), at the end of the body, or once they are
    // kOutboxAge old or kOutboxSize many, as one port message that UsbWorker
    // hands to its listener item by item. Each port message wakes the UI
    // loop, which a worker that logs several lines per exchange would pay
    // for on every exchange.
    void sendLater(UsbMessage message) const;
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
    // Worker thread: the next posted message; throws on a stop. Only for a
    // worker whose main side always ends it (it posts a last message or
    // kills it); a wait for an answer from a person uses receiveFor.
    UsbMessage receive();
    // The same within `limit`; none when nothing came.
    std::optional<UsbMessage> receiveFor(std::chrono::milliseconds limit);

    // UI thread.
    void post(UsbMessage message);
    // Waits for a running export call, then stops the worker.
    void stop();
    // Stops the worker without waiting: no further export call of it starts,
    // one that runs goes on to its end.
    void requestStop();
    bool stopped() const;

private:
    void throwIfStopped() const;
    void flushIfDue() const;

    fw::SendPort<WorkerPortMessage> m_toMain;
    mutable std::vector<UsbMessage> m_outbox;  // worker thread only
    mutable std::chrono::steady_clock::time_point m_outboxSince;
    std::mutex m_gate;  // held during export calls, taken by stop()
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<UsbMessage> m_inbox;
    // Set under m_mutex, so a waiter cannot miss it; read alone by the check
    // before each export call, which would otherwise take the mutex per frame.
    std::atomic<bool> m_stopped{false};
};

class UsbWorker {
public:
    using Body = std::function<void(WorkerContext&)>;
    using Listener = std::function<void(const UsbMessage&)>;

    // UI thread. `listener` hears every message the body sends, on the UI
    // loop, until kill(). The body runs on a new thread; WorkerStopped and any
    // other exception that escapes it end it quietly.
    UsbWorker(Body body, Listener listener);
    ~UsbWorker();
    UsbWorker(const UsbWorker&) = delete;
    UsbWorker& operator=(const UsbWorker&) = delete;

    void post(UsbMessage message) { m_context->post(std::move(message)); }
    void kill();
    // The receive port, as a context for timers that end with the worker.
    QObject* receiver() const { return m_port; }

    // UI thread, at shutdown: stops every live worker without waiting
    // (requestStop), then joins their threads until `deadline`. A thread
    // still in a host call at the deadline is let go (its context is
    // stopped, so it starts no other). False when one was let go.
    static void stopAll();
    static bool joinAll(std::chrono::steady_clock::time_point deadline);
    static size_t liveWorkers();

private:
    struct Ended;
    void start(Body body);
    bool joinUntil(std::chrono::steady_clock::time_point deadline);

    fw::ReceivePort<WorkerPortMessage>* m_port;                                       // deleted later: kill() may run inside its listener
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // false from kill() on
    std::shared_ptr<WorkerContext> m_context;
    std::shared_ptr<Ended> m_ended;
    std::thread m_thread;
};
