#pragma once
// Worker message ports: the way a worker thread talks to the UI thread.
// A ReceivePort lives on the UI thread; its SendPort is a copyable handle
// that any thread may use. send() copies the value and never blocks on the
// receiver; messages are handed to the listener on the UI event loop, in the
// order they were sent. After close() (or the receive port's destruction)
// sends are dropped and answer false, and messages still queued are dropped.

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

#include "engine/encodable_value.h"
#include "engine/task_queue.h"

namespace fw {

namespace detail {
struct PortState {
    std::mutex mutex;  // guards closed and queue
    bool closed = false;
    engine::TaskQueue* queue = nullptr;
    std::function<void(const engine::EncodableValue&)> listener;  // UI thread only
};
}  // namespace detail

class SendPort {
public:
    SendPort() = default;
    // Any thread. False when the port is closed (the value is dropped).
    bool send(engine::EncodableValue message) const;
    bool isValid() const { return m_state != nullptr; }

private:
    friend class ReceivePort;
    explicit SendPort(std::shared_ptr<detail::PortState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::PortState> m_state;
};

class ReceivePort : public QObject {
    Q_OBJECT
public:
    explicit ReceivePort(QObject* parent = nullptr);
    ~ReceivePort() override;

    SendPort sendPort() const { return SendPort(m_state); }
    // UI thread. Replaces the listener.
    void listen(std::function<void(const engine::EncodableValue&)> listener);
    // UI thread. Drops queued and later messages.
    void close();
    bool isClosed() const;

private:
    std::shared_ptr<detail::PortState> m_state;
    engine::TaskQueue* m_queue;
};

}  // namespace fw
