#pragma once
// Task helpers over QCoro.
// - startTask: runs a coroutine without awaiting it; an exception that ends
//   it is reported (to the log once LogUtil is set up) instead of being lost.
// - LifeGuard: checked after every co_await that touches a page or
//   controller; a gone (or closed) target ends the coroutine:
//       fw::LifeGuard guard(this);
//       auto reply = co_await api.fetch();
//       if (!guard) co_return;
// UI thread only; never blocks.

#include <QPointer>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/framework/controller.h"

namespace fw {

using TaskFailureReporter = std::function<void(const QString& tag, const QString& error)>;

// Replaces the reporter (by default qWarning).
void setTaskFailureReporter(TaskFailureReporter reporter);

void startTask(QCoro::Task<void>&& task, const QString& tag);

class LifeGuard {
public:
    explicit LifeGuard(QObject* target) : m_target(target), m_controller(qobject_cast<Controller*>(target)) {}
    bool alive() const { return !m_target.isNull() && !(m_controller && m_controller->isClosed()); }
    explicit operator bool() const { return alive(); }

private:
    QPointer<QObject> m_target;
    QPointer<Controller> m_controller;
};

}  // namespace fw
