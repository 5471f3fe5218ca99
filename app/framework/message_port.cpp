/*
 * Carries messages from any thread to one listener through a task queue, with both ends sharing a
 * PortState whose mutex guards the closed flag and the queue pointer.
 */
#include "app/framework/message_port.h"

namespace fw {

bool SendPort::send(engine::EncodableValue message) const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    // The lock is held through post(), so close() on another thread cannot retire the queue
    // between this check and its use.
    if (m_state->closed || !m_state->queue) return false;
    std::weak_ptr<detail::PortState> weak = m_state;
    m_state->queue->post([weak, message = std::move(message)] {
        auto state = weak.lock();
        if (!state) return;
        {
            // Checked again because close() may follow the post. The lock ends with this block, so
            // the listener can itself send or close without deadlock.
            std::lock_guard lock(state->mutex);
            if (state->closed) return;
        }
        auto listener = state->listener;  // it may replace itself
        if (listener) listener(message);
    });
    return true;
}

ReceivePort::ReceivePort(QObject* parent)
    : QObject(parent), m_state(std::make_shared<detail::PortState>()), m_queue(new engine::TaskQueue(this)) {
    m_state->queue = m_queue;
}

ReceivePort::~ReceivePort() { close(); }

void ReceivePort::listen(std::function<void(const engine::EncodableValue&)> listener) {
    m_state->listener = std::move(listener);
}

void ReceivePort::close() {
    {
        std::lock_guard lock(m_state->mutex);
        // Makes the destructor's call harmless after an explicit close.
        if (m_state->closed) return;
        m_state->closed = true;
        m_state->queue = nullptr;
    }
    m_queue->close();
}

bool ReceivePort::isClosed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

}  // namespace fw

#include "moc_message_port.cpp"
