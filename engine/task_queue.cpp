#include "engine/task_queue.h"

#include <QCoreApplication>
#include <QEvent>

#include <exception>

namespace engine {
namespace {
const QEvent::Type kRunTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TaskQueue::TaskQueue(QObject* parent) : QObject(parent) {}

TaskQueue::~TaskQueue() { close(); }

void TaskQueue::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_tasks.push_back(std::move(task));
    }
    QCoreApplication::postEvent(this, new QEvent(kRunTaskEvent));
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
    if (m_running) {
        // A nested event loop inside a task: run this one after it returns.
        ++m_deferredWakes;
        return true;
    }
    runOne();
    return true;
}

void TaskQueue::runOne() {
    Task task;
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
    m_running = true;
    try {
        task();
    } catch (const std::exception& ex) {
        qWarning("task queue: a task failed: %s", ex.what());
    } catch (...) {
        qWarning("task queue: a task failed");
    }
    m_running = false;
    for (; m_deferredWakes > 0; --m_deferredWakes) QCoreApplication::postEvent(this, new QEvent(kRunTaskEvent));
}

}  // namespace engine

#include "moc_task_queue.cpp"
