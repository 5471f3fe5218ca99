#pragma once
// A first-in first-out queue of callables that run on the thread of its
// receiver object (the GUI thread), one task per posted event.
// post() may be called from any thread and never blocks on a running task.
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
    void runOne();

    mutable std::mutex m_mutex;  // guards m_tasks and m_closed only; no task runs under it
    std::deque<Task> m_tasks;
    bool m_closed = false;
    bool m_running = false;     // GUI thread only
    int m_deferredWakes = 0;    // GUI thread only
};

}  // namespace engine
