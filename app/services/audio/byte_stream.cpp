#include "app/services/audio/byte_stream.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <deque>

namespace {

// Every stream's deliveries and ends, in the order they were scheduled: one
// posted event runs what waits when it arrives, so a chunk's PCM and Opus
// buffers cost one posted event, not one each. What is scheduled while they
// run waits for the next posted event, as a listener's own add() must.
class DeliveryQueue {
public:
    void schedule(std::function<void()> delivery) {
        m_waiting.push_back(std::move(delivery));
        postRun();
    }

private:
    void runWaiting() {
        m_postedTo = nullptr;
        for (size_t count = m_waiting.size(); count > 0 && !m_waiting.empty(); --count) {
            auto delivery = std::move(m_waiting.front());
            m_waiting.pop_front();
            delivery();
        }
        // A nested event loop inside a listener may have run the posted event.
        if (!m_waiting.empty()) postRun();
    }
    void postRun() {
        // The application the run was posted to may be gone, and its event with it.
        if (m_postedTo && m_postedTo == QCoreApplication::instance()) return;
        m_postedTo = QCoreApplication::instance();
        QMetaObject::invokeMethod(m_postedTo, [this] { runWaiting(); }, Qt::QueuedConnection);
    }

    std::deque<std::function<void()>> m_waiting;
    QPointer<QCoreApplication> m_postedTo;  // a run is posted to it and has not begun
};

DeliveryQueue& deliveries() {
    static DeliveryQueue queue;
    return queue;
}

}  // namespace

EventSubscription ByteStream::listen(OnData onData, OnDone onDone) {
    auto listener =
        std::make_shared<Listener>(Listener{std::move(onData), std::move(onDone), std::make_shared<bool>(true)});
    if (m_closed) {
        // A stream that has ended tells a late listener so, and nothing else.
        deliveries().schedule([listener] {
            if (*listener->active && listener->onDone) listener->onDone();
        });
    } else {
        m_listeners.push_back(listener);
    }
    return EventSubscription(listener->active);
}

void ByteStream::add(QByteArray buffer) {
    if (m_closed) return;
    ++m_queued;
    deliveries().schedule([weak = weak_from_this(), buffer = std::move(buffer)] {
        if (auto self = weak.lock()) {
            --self->m_queued;
            self->deliver(buffer);
        }
    });
}

void ByteStream::addNow(QByteArray buffer) {
    if (m_closed) return;
    if (m_queued > 0 || m_delivering) return add(std::move(buffer));
    deliver(buffer);
}

void ByteStream::deliver(const QByteArray& buffer) {
    if (m_closed) return;
    std::erase_if(m_listeners, [](const auto& l) { return !*l->active; });
    const auto listeners = m_listeners;  // a listener may subscribe or cancel
    const auto keep = shared_from_this();  // a listener may drop the last owner
    m_delivering = true;
    for (const auto& l : listeners) {
        if (m_closed) break;
        if (*l->active && l->onData) l->onData(buffer);
    }
    m_delivering = false;
}

void ByteStream::close() {
    if (m_closed) return;
    m_closed = true;
    auto listeners = std::move(m_listeners);
    m_listeners.clear();
    deliveries().schedule([listeners = std::move(listeners)] {
        for (const auto& l : listeners)
            if (*l->active && l->onDone) l->onDone();
    });
}

size_t ByteStream::listenerCount() const {
    return size_t(std::count_if(m_listeners.begin(), m_listeners.end(), [](const auto& l) { return *l->active; }));
}
