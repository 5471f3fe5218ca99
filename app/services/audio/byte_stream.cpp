#include "app/services/audio/byte_stream.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

EventSubscription ByteStream::listen(OnData onData, OnDone onDone) {
    auto listener =
        std::make_shared<Listener>(Listener{std::move(onData), std::move(onDone), std::make_shared<bool>(true)});
    if (m_closed) {
        // A stream that has ended tells a late listener so, and nothing else.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [listener] {
                if (*listener->active && listener->onDone) listener->onDone();
            },
            Qt::QueuedConnection);
    } else {
        m_listeners.push_back(listener);
    }
    return EventSubscription(listener->active);
}

void ByteStream::add(QByteArray buffer) {
    if (m_closed) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this(), buffer = std::move(buffer)] {
            if (auto self = weak.lock()) self->deliver(buffer);
        },
        Qt::QueuedConnection);
}

void ByteStream::deliver(const QByteArray& buffer) {
    if (m_closed) return;
    std::erase_if(m_listeners, [](const auto& l) { return !*l->active; });
    const auto listeners = m_listeners;  // a listener may subscribe or cancel
    for (const auto& l : listeners) {
        if (m_closed) return;
        if (*l->active && l->onData) l->onData(buffer);
    }
}

void ByteStream::close() {
    if (m_closed) return;
    m_closed = true;
    auto listeners = std::move(m_listeners);
    m_listeners.clear();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [listeners = std::move(listeners)] {
            for (const auto& l : listeners)
                if (*l->active && l->onDone) l->onDone();
        },
        Qt::QueuedConnection);
}

size_t ByteStream::listenerCount() const {
    return size_t(std::count_if(m_listeners.begin(), m_listeners.end(), [](const auto& l) { return *l->active; }));
}
