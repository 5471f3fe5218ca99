#pragma once
// One connection attempt to a speech session's socket, and that socket.
// connect() opens it within kConnectTimeoutMs (TCP, TLS and the upgrade
// together, timed by fw::Clock); sendOpus() sends one binary message while
// connected and drops the buffer otherwise; every whole downstream message
// reaches the callback, as text or as bytes. The instance is used once: after
// close(), the end of the socket or an error it is closed for good and calls
// its callback no more; the session builds a new one to reconnect.
// Only wss://, or ws:// to loopback, is connected, with TLS verification on.
// The URL carries the session's token, so it is never logged or printed: it
// is scrubbed from every error text.
// UI thread only; nothing blocks. Dropping the instance during connect()
// ends the attempt: no socket outlives it, and connect() then fails.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <variant>

#include <qcoro/qcorotask.h>

#include "engine/result.h"

class QWebSocket;

class WebSocketUtil : public QObject {
public:
    using Message = std::variant<QString, QByteArray>;
    using OnMessage = std::function<void(const Message&)>;
    static constexpr int kConnectTimeoutMs = 3000;
    // How long a closed socket may take to send its close frame.
    static constexpr int kCloseLingerMs = 2000;
    static constexpr const char* kTag = "websocketUtil";

    WebSocketUtil(QString url, OnMessage onMessage);
    ~WebSocketUtil() override;

    // Returns at once while connected or connecting. Fails with the
    // connection error (already logged), the time-out included.
    QCoro::Task<engine::Result<bool>> connect();
    void sendOpus(const QByteArray& packet);
    void close();
    // Drops the connection at once, without a close frame: for a peer that
    // must not be read on while a close would linger.
    void abort();

    bool isConnected() const { return m_connected; }
    bool isConnecting() const { return m_attempt != nullptr; }

    // The text with the URL, its path and its token replaced.
    QString scrubbed(QString text) const;

private:
    struct Attempt;
    void onDone();
    void onError();
    void release();
    static void closeWhenSent(QWebSocket* socket);

    const QString m_url;
    const OnMessage m_onMessage;
    QWebSocket* m_socket = nullptr;
    std::shared_ptr<Attempt> m_attempt;
    bool m_connected = false;
    bool m_finished = false;  // closed for good: no callback, no new attempt
};
