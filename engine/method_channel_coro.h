#pragma once
// Awaiting a method call's reply from a QCoro coroutine:
//     MethodReply reply = co_await engine::invoke(channel, "init", args);
// The reply always comes: the channel answers not-implemented, an error, or a
// channel-closed error when it is torn down first. GUI thread only.

#include <coroutine>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"

namespace engine {

class InvokeAwaiter {
public:
    InvokeAwaiter(const MethodChannel& channel, std::string method, EncodableValue arguments)
        : m_channel(channel), m_method(std::move(method)), m_arguments(std::move(arguments)),
          m_state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle) {
        auto state = m_state;
        state->handle = handle;
        m_channel.invokeMethod(m_method, m_arguments, [state](const MethodReply& reply) {
            state->reply = reply;
            if (state->suspended) state->handle.resume();
        });
        // A messenger that answered synchronously leaves nothing to wait for.
        if (state->reply) return false;
        state->suspended = true;
        return true;
    }

    MethodReply await_resume() { return std::move(*m_state->reply); }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::optional<MethodReply> reply;
        bool suspended = false;
    };
    MethodChannel m_channel;
    std::string m_method;
    EncodableValue m_arguments;
    std::shared_ptr<State> m_state;
};

inline QCoro::Task<MethodReply> invoke(MethodChannel channel, std::string method, EncodableValue arguments = {}) {
    co_return co_await InvokeAwaiter(channel, std::move(method), std::move(arguments));
}

}  // namespace engine
