/*
 * Runs coroutines that nobody awaits: startTask wraps the task in runReported, which awaits it and
 * hands the text of an escaping exception to the one replaceable reporter.
 */
#include "app/framework/task.h"

#include <QDebug>

#include <exception>

namespace fw {

namespace {

TaskFailureReporter& reporter() {
    static TaskFailureReporter r = [](const QString& tag, const QString& error) {
        qWarning().noquote() << tag << "task failed:" << error;
    };
    return r;
}

// Both parameters are by value, so they live in the coroutine frame after startTask returns.
QCoro::Task<void> runReported(QCoro::Task<void> task, QString tag) {
    QString error;
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    // Reached only after a catch; an empty reporter drops the message.
    if (reporter()) reporter()(tag, error);
}

}  // namespace

void setTaskFailureReporter(TaskFailureReporter r) { reporter() = std::move(r); }

void startTask(QCoro::Task<void>&& task, const QString& tag) {
    // The returned task is dropped; the coroutine keeps running to its end.
    runReported(std::move(task), tag);
}

}  // namespace fw
