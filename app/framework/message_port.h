#pragma once
// Worker message ports: the way a worker thread talks to the UI thread.
// A ReceivePort lives on the UI thread; its SendPort is a copyable handle
// that any thread may use. send() takes the message and never blocks on the
// receiver; messages are handed to the listener on the UI event loop, in the
// order they were sent. After close() (or the receive port's destruction)
// sends are dropped and answer false, and messages still queued are dropped.
// The message type is the caller's: a value the worker gives away whole
// (its members shared with nothing on the worker's side).

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

#include "engine/task_queue.h"

namespace fw {

namespace detail {
template <typename Message>
struct PortState {
    std::mutex mutex;  // guards closed and queue
    bool closed = false;
    engine::TaskQueue* queue = nullptr;
    std::function<void(const Message&)> listener;  // UI thread only
};
}  // namespace detail

template <typename Message>
class ReceivePort;

template <typename Message>
class SendPort {
public:
    SendPort() = default;
    // Any thread. False when the port is closed (the message is dropped).
    bool send(Message message) const {
        if (!m_state) return false;
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed || !m_state->queue) return false;
        std::weak_ptr<detail::PortState<Message>> weak = m_state;
        m_state->queue->post([weak, message = std::move(message)] {
            auto state = weak.lock();
            if (!state) return;
            {
                std::lock_guard lock(state->mutex);
                if (state->closed) return;
            }
            auto listener = state->listener;  // it may replace itself
            if (listener) listener(message);
        });
        return true;
    }
    bool isValid() const { return m_state != nullptr; }

private:
    friend class ReceivePort<Message>;
    explicit SendPort(std::shared_ptr<detail::PortState<Message>> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::PortState<Message>> m_state;
};

// A QObject, so that timers and connections can end with it.
template <typename Message>
class ReceivePort : public QObject {
public:
    explicit ReceivePort(QObject* parent = nullptr)
        : QObject(parent),
          m_state(std::make_shared<detail::PortState<Message>>()),
          m_queue(new engine::TaskQueue(this)) {
        m_state->queue = m_queue;
    }
    ~ReceivePort() override { close(); }

    SendPort<Message> sendPort() const { return SendPort<Message>(m_state); }
    // UI thread. Replaces the listener.
    void listen(std::function<void(const Message&)> listener) { m_state->listener = std::move(listener); }
    // UI thread. Drops queued and later messages.
    void close() {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->closed) return;
            m_state->closed = true;
            m_state->queue = nullptr;
        }
        m_queue->close();
    }
    bool isClosed() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->closed;
    }

private:
    std::shared_ptr<detail::PortState<Message>> m_state;
    engine::TaskQueue* m_queue;
};

}  // namespace fw
