#include "engine/task_queue.h"

#include <QCoreApplication>
#include <QEvent>

#include <exception>
#include <utility>

namespace engine {
namespace {
const QEvent::Type kRunTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TaskQueue::TaskQueue(QObject* parent) : QObject(parent) {}

TaskQueue::~TaskQueue() { close(); }

void TaskQueue::post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_tasks.push_back(std::move(task));
        wake = !std::exchange(m_wakePosted, true);
    }
    if (wake) QCoreApplication::postEvent(this, new QEvent(kRunTaskEvent));
}

void TaskQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
    // Destroyed outside the lock: a task's captures may post again.
}

size_t TaskQueue::pending() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

bool TaskQueue::event(QEvent* e) {
    if (e->type() != kRunTaskEvent) return QObject::event(e);
    size_t count = 0;
    {
        std::lock_guard lock(m_mutex);
        m_wakePosted = false;
        count = m_tasks.size();
    }
    // Inside a nested event loop of a task the wake is spent; what waits runs
    // after that task returns (runQueued's end wakes again).
    if (!m_running) runQueued(count);
    return true;
}

void TaskQueue::runQueued(size_t count) {
    m_running = true;
    for (; count > 0; --count) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) break;  // closed meanwhile
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& ex) {
            qWarning("task queue: a task failed: %s", ex.what());
        } catch (...) {
            qWarning("task queue: a task failed");
        }
    }
    m_running = false;
    // A wake that a nested event loop spent leaves tasks with none on its way.
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = !m_tasks.empty() && !std::exchange(m_wakePosted, true);
    }
    if (wake) QCoreApplication::postEvent(this, new QEvent(kRunTaskEvent));
}

}  // namespace engine

#include "moc_task_queue.cpp"
