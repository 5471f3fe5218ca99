#pragma once
// Awaiting a callback-style operation from a QCoro coroutine:
//     bool ok = co_await fw::awaitCallback<bool>([](auto resolve) { start(resolve); });
// `start` receives a resolver that may be called from the UI thread, now or
// later; the first call wins and later ones are ignored. The operation must
// resolve eventually (give it a time-out), or the coroutine waits forever.
// UI thread only.
// g++ 12 destroys a lambda that is a temporary of a co_await expression
// twice. A lambda whose captures own something (a QString, a shared_ptr, a
// std::function) must be a named local, moved into the call, as in the
// example above only when it captures nothing or plain pointers and
// references.

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace fw {

template <typename T>
class CallbackAwaiter {
public:
    using Resolver = std::function<void(T)>;
    explicit CallbackAwaiter(std::function<void(Resolver)> start)
        : m_start(std::move(start)), m_state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        auto state = m_state;
        state->handle = handle;
        m_start([state](T value) {
            if (state->value) return;
            state->value = std::move(value);
            if (state->suspended) state->handle.resume();
        });
        if (state->value) return false;
        state->suspended = true;
        return true;
    }
    T await_resume() { return std::move(*m_state->value); }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::optional<T> value;
        bool suspended = false;
    };
    std::function<void(Resolver)> m_start;
    std::shared_ptr<State> m_state;
};

template <typename T>
QCoro::Task<T> awaitCallback(std::function<void(std::function<void(T)>)> start) {
    co_return co_await CallbackAwaiter<T>(std::move(start));
}

}  // namespace fw
