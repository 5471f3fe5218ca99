#pragma once
// Runs the event loop until a QCoro task has finished, for tests that drive
// coroutine APIs from plain test bodies. Answers the task's value.

#include <QEventLoop>

#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

template <typename T>
T awaitTask(QCoro::Task<T>&& task) {
    std::optional<T> result;
    QEventLoop loop;
    auto done = task.then([&](T value) {
        result.emplace(std::move(value));
        loop.quit();
    });
    if (!result) loop.exec();
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<void>&& task) {
    bool finished = false;
    QEventLoop loop;
    auto done = task.then([&] {
        finished = true;
        loop.quit();
    });
    if (!finished) loop.exec();
}
