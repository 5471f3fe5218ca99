#pragma once
// A broadcast stream of byte buffers with queued delivery: add() never calls
// a listener itself; each buffer reaches the listeners of the moment on a
// later turn of the UI loop, in the order added. close() ends the stream:
// every listener hears the end (also queued) and nothing more, not even
// buffers that were added before and are still queued. Buffers are shared,
// not copied. The deliveries and ends of every stream wait in one queue,
// run by one posted event (a chunk's PCM and Opus buffers are one event,
// each still its own onData call). addNow() is for a caller that runs a
// turn of its own (a task of the host's queue, never a listener of the
// stream): it spares the buffer the posted event. UI thread only; never
// blocks.

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

#include "app/utils/event_util.h"

class ByteStream : public std::enable_shared_from_this<ByteStream> {
public:
    using OnData = std::function<void(const QByteArray&)>;
    using OnDone = std::function<void()>;

    static std::shared_ptr<ByteStream> create() { return std::shared_ptr<ByteStream>(new ByteStream); }

    // The subscription ends when it is cancelled or destroyed.
    [[nodiscard]] EventSubscription listen(OnData onData, OnDone onDone = {});
    void add(QByteArray buffer);
    // Hands the buffer to the listeners now, unless buffers added before it
    // are still on their way or a listener of this stream is running: then
    // it waits behind them, as add() does.
    void addNow(QByteArray buffer);
    void close();
    bool isClosed() const { return m_closed; }
    size_t listenerCount() const;

private:
    ByteStream() = default;
    struct Listener {
        OnData onData;
        OnDone onDone;
        std::shared_ptr<bool> active;
    };
    void deliver(const QByteArray& buffer);

    std::vector<std::shared_ptr<Listener>> m_listeners;
    bool m_closed = false;
    size_t m_queued = 0;  // add()'s deliveries not yet run
    bool m_delivering = false;
};
