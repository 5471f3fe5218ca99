#pragma once
// A first-in first-out queue of callables that run on the thread of its
// receiver object (the GUI thread). post() may be called from any thread and
// never blocks on a running task. A post into an empty queue posts one event
// (the wake); that event runs every task queued when it arrives, so a burst
// costs one pass of the event loop. Tasks posted while those run wait for a
// wake of their own, behind the events Qt has queued meanwhile: a task that
// keeps posting never starves Qt's timers and events.
// Tasks never run re-entrantly: a task posted while another runs (even from a
// nested event loop) waits until the running one has returned. Tasks still
// queued when the queue is destroyed or closed are dropped without running.

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace engine {

class TaskQueue : public QObject {
    Q_OBJECT
public:
    using Task = std::function<void()>;

    explicit TaskQueue(QObject* parent = nullptr);
    ~TaskQueue() override;

    // Any thread. Dropped once the queue is closed.
    void post(Task task);
    // Drops every queued task; later posts are dropped too.
    void close();
    size_t pending() const;

protected:
    bool event(QEvent* e) override;

private:
    void runQueued(size_t count);

    mutable std::mutex m_mutex;  // guards m_tasks, m_closed and m_wakePosted only; no task runs under it
    std::deque<Task> m_tasks;
    bool m_closed = false;
    bool m_wakePosted = false;  // a wake is on its way and has not been handled yet
    bool m_running = false;     // GUI thread only
};

}  // namespace engine
