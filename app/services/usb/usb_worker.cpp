/*
 * Runs a body on its own thread and carries messages between it and the UI thread. Outgoing
 * messages go straight through the port or collect in an outbox that only the worker thread
 * touches; incoming ones wait in an inbox guarded by a mutex and a condition variable. A stop sets
 * one flag that ends waits and blocks further gated calls, so teardown must stop the context
 * before it joins the thread. A set of live workers lets shutdown stop them all first and then
 * join them against one shared deadline.
 */
#include "app/services/usb/usb_worker.h"

#include <set>
#include <utility>

#include "engine/thread_alt_stack.h"

namespace {

// Every worker not yet killed. UI thread only.
std::set<UsbWorker*>& liveSet() {
    static std::set<UsbWorker*> workers;
    return workers;
}

}  // namespace

void WorkerContext::throwIfStopped() const {
    if (m_stopped.load(std::memory_order_acquire)) throw WorkerStopped();
}

void WorkerContext::send(UsbMessage message) const {
    // With nothing held back, the message skips the outbox. With two lines held, it becomes the
    // third item and all three leave as one port message.
    if (m_outbox.empty()) {
        m_toMain.send(WorkerPortMessage(std::in_place_index<0>, std::move(message)));
        return;
    }
    m_outbox.push_back(std::move(message));
    flush();
}

void WorkerContext::sendLater(UsbMessage message) const {
    // The age counts from the oldest held message: with items added at 0 and 30 ms, one added at
    // 55 ms triggers the flush.
    if (m_outbox.empty()) m_outboxSince = std::chrono::steady_clock::now();
    m_outbox.push_back(std::move(message));
    flushIfDue();
}

void WorkerContext::flush() const {
    if (m_outbox.empty()) return;
    if (m_outbox.size() == 1) {
        m_toMain.send(WorkerPortMessage(std::in_place_index<0>, std::move(m_outbox.front())));
        m_outbox.clear();
    } else {
        m_toMain.send(WorkerPortMessage(std::in_place_index<1>, std::exchange(m_outbox, {})));
    }
}

void WorkerContext::flushIfDue() const {
    // The emptiness test matters because m_outboxSince keeps its old value after a flush.
    if (m_outbox.size() >= kOutboxSize ||
        (!m_outbox.empty() && std::chrono::steady_clock::now() - m_outboxSince >= kOutboxAge))
        flush();
}

void WorkerContext::sleepFor(std::chrono::milliseconds delay) {
    flush();
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, delay, [this] { return m_stopped.load(); });
    if (m_stopped) throw WorkerStopped();
}

UsbMessage WorkerContext::receive() {
    flush();
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stopped || !m_inbox.empty(); });
    // A stop wins over queued messages, and the flag is tested first because requestStop empties
    // the inbox, so front() would have nothing to return.
    if (m_stopped) throw WorkerStopped();
    UsbMessage message = std::move(m_inbox.front());
    m_inbox.pop_front();
    return message;
}

std::optional<UsbMessage> WorkerContext::receiveFor(std::chrono::milliseconds limit) {
    flush();
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's final value, so a message that arrives just as the limit
    // expires is still delivered.
    const bool got = m_wake.wait_for(lock, limit, [this] { return m_stopped || !m_inbox.empty(); });
    if (m_stopped) throw WorkerStopped();
    if (!got) return std::nullopt;
    UsbMessage message = std::move(m_inbox.front());
    m_inbox.pop_front();
    return message;
}

void WorkerContext::post(UsbMessage message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return;
        m_inbox.push_back(std::move(message));
    }
    m_wake.notify_all();
}

void WorkerContext::stop() {
    // The gate is not recursive, so calling this from inside work run by call() would deadlock.
    std::lock_guard gate(m_gate);  // an export call that runs finishes first
    requestStop();
}

void WorkerContext::requestStop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_inbox.clear();
    }
    m_wake.notify_all();
}

bool WorkerContext::stopped() const { return m_stopped.load(std::memory_order_acquire); }

// Set by the thread as its last step, so a join can wait with a deadline.
struct UsbWorker::Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

UsbWorker::UsbWorker(Body body, Listener listener) : m_port(new fw::ReceivePort<WorkerPortMessage>) {
    m_port->listen([listener = std::move(listener), alive = m_alive](const WorkerPortMessage& message) {
        const auto* items = std::get_if<std::vector<UsbMessage>>(&message);
        if (!items) return listener(std::get<UsbMessage>(message));
        for (const auto& item : *items) {
            if (!*alive) return;  // killed by an earlier item's listener
            listener(item);
        }
    });
    m_context = std::make_shared<WorkerContext>(m_port->sendPort());
    start(std::move(body));
    liveSet().insert(this);
}

// The one place where device worker threads begin.
void UsbWorker::start(Body body) {
    m_ended = std::make_shared<Ended>();
    // The thread captures shared pointers and not `this`, so after a detach it can still use its
    // context and end flag when the UsbWorker is gone.
    m_thread = std::thread([context = m_context, ended = m_ended, body = std::move(body)] {
        engine::ThreadAltStack altStack;
        try {
            body(*context);
            context->flush();
        } catch (...) {
            // WorkerStopped, or a failure the body did not turn into a message:
            // either way the main side has its own time-out or has let go.
        }
        std::lock_guard lock(ended->mutex);
        ended->done = true;
        ended->changed.notify_all();
    });
}

UsbWorker::~UsbWorker() { kill(); }

void UsbWorker::kill() {
    // A null port marks a worker already killed, which makes the destructor's call after an
    // explicit kill a no-op.
    if (!m_port) return;
    liveSet().erase(this);
    *m_alive = false;
    m_context->stop();
    m_port->close();
    m_port->deleteLater();
    m_port = nullptr;
    // joinUntil may already have joined or detached the thread, and joining it again would throw.
    if (m_thread.joinable()) m_thread.join();
}

bool UsbWorker::joinUntil(std::chrono::steady_clock::time_point deadline) {
    if (!m_thread.joinable()) return true;
    std::unique_lock lock(m_ended->mutex);
    // The predicate is checked before waiting, so a thread that has already ended is joined even
    // when the deadline has passed.
    if (!m_ended->changed.wait_until(lock, deadline, [&] { return m_ended->done; })) {
        // Still inside a host call: it owns everything it touches, and its
        // stopped context lets it start nothing more.
        m_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
    return true;
}

void UsbWorker::stopAll() {
    for (UsbWorker* worker : liveSet()) worker->m_context->requestStop();
}

bool UsbWorker::joinAll(std::chrono::steady_clock::time_point deadline) {
    bool all = true;
    // joinUntil stands left of `&&` so that one failure does not skip the remaining workers.
    for (UsbWorker* worker : std::set<UsbWorker*>(liveSet())) all = worker->joinUntil(deadline) && all;
    return all;
}

// A worker whose body has ended still counts until kill() removes it.
size_t UsbWorker::liveWorkers() { return liveSet().size(); }
