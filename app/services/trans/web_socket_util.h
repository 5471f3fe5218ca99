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
// No frame or message larger than kMaxMessageBytes is taken: Qt refuses it
// from its header, before holding it, and the socket ends (messageTooLarge).
// A service that closes with the same code itself (1009, it was sent too
// much) ends it as any other close does (closed, with closeCode()).
// An end that is not this side's own (the service closed, the connection
// dropped or Qt refused what came) reaches onEnded from the event loop.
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
    // How an open socket ended when not by close() or abort().
    enum class Ended {
        closed,           // by the service, the network or a fault of what it sent
        messageTooLarge,  // a frame or message over kMaxMessageBytes, refused unread
    };
    // endedAtMs: fw::Clock's elapsed time when it ended (the callback runs later).
    using OnEnded = std::function<void(Ended how, qint64 endedAtMs)>;
    // A speech result is a sentence or a few: a few KB. Far above that, so
    // only a broken or hostile service meets it; the live session applies
    // the same bound to every message (speech_result_bounds.h).
    static constexpr qsizetype kMaxMessageBytes = 256 * 1024;
    static constexpr int kConnectTimeoutMs = 3000;
    // How long a closed socket may take to send its close frame.
    static constexpr int kCloseLingerMs = 2000;
    static constexpr const char* kTag = "websocketUtil";

    WebSocketUtil(QString url, OnMessage onMessage, OnEnded onEnded = {});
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
    // The close code of an ended socket (Qt's, or the one the service
    // sent); 1000 while none was seen.
    int closeCode() const { return m_closeCode; }
    bool isConnecting() const { return m_attempt != nullptr; }

    // The text with the URL, its path and its token replaced.
    QString scrubbed(QString text) const;

private:
    struct Attempt;
    void onDone();
    void onError();
    // Qt or the service began the close: one Qt refused is dropped at once.
    void onClosing();
    static bool refusedByThisSide(const QWebSocket& socket);
    // Tells onEnded from the event loop, at most once.
    void ended();
    void release();
    static void closeWhenSent(QWebSocket* socket);

    const QString m_url;
    const OnMessage m_onMessage;
    const OnEnded m_onEnded;
    bool m_tooLarge = false;  // Qt refused a frame or message over the bound
    int m_closeCode = 1000;
    bool m_endTold = false;
    QWebSocket* m_socket = nullptr;
    std::shared_ptr<Attempt> m_attempt;
    bool m_connected = false;
    bool m_finished = false;  // closed for good: no callback, no new attempt
};
