#include "app/services/trans/web_socket_util.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>

#include "app/framework/callback_awaiter.h"
#include "app/framework/clock.h"
#include "app/utils/http_guard.h"
#include "app/utils/log_util.h"

namespace {

// Only wss://, or ws:// to loopback: the HTTP rule with the socket schemes.
std::optional<QString> refusal(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != "ws" && scheme != "wss") return QStringLiteral("unsupported scheme");
    QUrl asHttp = url;
    asHttp.setScheme(scheme == "wss" ? "https" : "http");
    auto why = HttpGuard::refusal(asHttp);
    if (why) why->replace("plain http", "ws://");
    return why;
}

void console(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

}  // namespace

// What the attempt's callbacks and the awaiting coroutine share. The
// outcome is settled once and handed to the coroutine on a later turn of the
// loop, so it never resumes inside a socket signal, a timer or close(). The
// instance may be gone by then: owner is null.
struct WebSocketUtil::Attempt : std::enable_shared_from_this<Attempt> {
    WebSocketUtil* owner = nullptr;
    QWebSocket* socket = nullptr;  // owned here until the attempt ends
    std::unique_ptr<fw::ClockTimer> timer;
    std::function<void(std::optional<QString>)> resolve;
    bool settled = false;

    void finish(std::optional<QString> error) {
        if (settled) return;
        settled = true;
        if (timer) timer->stop();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = shared_from_this(), error = std::move(error)] {
                if (auto r = std::exchange(self->resolve, nullptr)) r(error);
            },
            Qt::QueuedConnection);
    }
};

WebSocketUtil::WebSocketUtil(QString url, OnMessage onMessage, OnEnded onEnded)
    : m_url(std::move(url)), m_onMessage(std::move(onMessage)), m_onEnded(std::move(onEnded)) {}

WebSocketUtil::~WebSocketUtil() {
    m_finished = true;
    if (auto attempt = std::exchange(m_attempt, nullptr)) {
        attempt->owner = nullptr;
        attempt->finish(QStringLiteral("the socket was dropped"));
    }
    release();
}

QString WebSocketUtil::scrubbed(QString text) const {
    const QUrl url(m_url);
    const QString path = url.path();
    const QString token = path.section('/', -1);
    if (!m_url.isEmpty()) text.replace(m_url, "<socket address>");
    if (path.size() > 1) text.replace(path, "<socket path>");
    if (token.size() >= 4) text.replace(token, "<token>");
    return text;
}

QCoro::Task<engine::Result<bool>> WebSocketUtil::connect() {
    using R = engine::Result<bool>;
    if (m_connected || m_attempt) co_return R::ok(true);
    const auto fail = [this](const QString& error) {
        LogUtil::error(kTag, "connection websocket error! e: " + error);
        m_connected = false;
        m_finished = true;
        return R::fail(error.toStdString());
    };
    if (m_finished) co_return fail(QStringLiteral("the socket is closed"));
    const QUrl url(m_url, QUrl::StrictMode);
    if (m_url.isEmpty() || !url.isValid()) co_return fail(QStringLiteral("invalid socket address"));
    if (const auto refused = refusal(url)) co_return fail(*refused);

    auto attempt = std::make_shared<Attempt>();
    attempt->owner = this;
    attempt->socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    m_attempt = attempt;
    QWebSocket* socket = attempt->socket;
    // Refused from the frame's header: nothing past the bound is held.
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    QObject::connect(socket, &QWebSocket::connected, socket, [attempt] { attempt->finish(std::nullopt); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [attempt, socket](QAbstractSocket::SocketError) { attempt->finish(socket->errorString()); });
    QObject::connect(socket, &QWebSocket::disconnected, socket,
                     [attempt] { attempt->finish(QStringLiteral("the connection closed during the upgrade")); });
    // Messages are heard from the upgrade on: the service may speak before
    // the awaiting coroutine resumes.
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        if (m_onMessage && !m_finished) m_onMessage(Message(message));
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
        if (m_onMessage && !m_finished) m_onMessage(Message(message));
    });
    attempt->timer = fw::Clock::instance().createTimer();
    std::weak_ptr<Attempt> timed = attempt;  // the timer is the attempt's own: no cycle
    attempt->timer->start(kConnectTimeoutMs, false, [timed] {
        if (auto a = timed.lock()) a->finish(QStringLiteral("connect time-out after %1 ms").arg(kConnectTimeoutMs));
    });
    socket->open(QNetworkRequest(url));

    std::function<void(std::function<void(std::optional<QString>)>)> start =
        [attempt](std::function<void(std::optional<QString>)> resolve) { attempt->resolve = std::move(resolve); };
    const std::optional<QString> error = co_await fw::awaitCallback<std::optional<QString>>(std::move(start));

    QWebSocket* opened = std::exchange(attempt->socket, nullptr);
    QObject::disconnect(opened, nullptr, opened, nullptr);
    WebSocketUtil* self = attempt->owner;
    if (self) self->m_attempt.reset();
    if (error || !self) {
        opened->abort();
        opened->deleteLater();
        if (self) co_return fail(scrubbed(*error));
        // Closed or dropped meanwhile: the texts are ours, no address in them.
        const QString why = error.value_or(QStringLiteral("closed while connecting"));
        LogUtil::error(kTag, "connection websocket error! e: " + why);
        co_return R::fail(why.toStdString());
    }
    m_socket = opened;
    m_connected = true;
    QObject::connect(m_socket, &QWebSocket::disconnected, this, [this] { onDone(); });
    QObject::connect(m_socket, &QWebSocket::aboutToClose, this, [this] { onClosing(); });
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) { onError(); });
    // The service may have spoken and Qt closed before this resumed.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        onClosing();
        onDone();
    }
    co_return R::ok(true);
}

// Qt's own refusals of a frame or message over the bound, as it words
// them. A service that closes with the same code (1009) says only that it
// was sent too much: its reason is its own.
bool WebSocketUtil::refusedByThisSide(const QWebSocket& socket) {
    if (socket.closeCode() != QWebSocketProtocol::CloseCodeTooMuchData) return false;
    static constexpr const char* kRefusals[] = {"Maximum framesize exceeded.", "Received message is too big."};
    const QString reason = socket.closeReason();
    for (const char* refusal : kRefusals)
        if (reason == QLatin1String(refusal) ||
            reason == QCoreApplication::translate("QWebSocketDataProcessor", refusal))
            return true;
    return false;
}

void WebSocketUtil::onClosing() {
    if (!m_socket) return;
    m_closeCode = int(m_socket->closeCode());
    // Qt closes the socket itself on a frame or message over the bound; a
    // peer that goes on sending is not read while the close lingers.
    if (!refusedByThisSide(*m_socket)) return;
    m_tooLarge = true;
    console("[WebSocket] Refused: " + m_socket->closeReason());
    QWebSocket* socket = std::exchange(m_socket, nullptr);
    QObject::disconnect(socket, nullptr, this, nullptr);
    m_connected = false;
    socket->abort();
    socket->deleteLater();
    ended();
}

void WebSocketUtil::sendOpus(const QByteArray& packet) {
    if (!m_connected || !m_socket) return;
    m_socket->sendBinaryMessage(packet);
}

void WebSocketUtil::close() {
    m_finished = true;
    if (auto attempt = std::exchange(m_attempt, nullptr)) {
        attempt->owner = nullptr;
        attempt->finish(QStringLiteral("closed while connecting"));
    }
    release();
}

void WebSocketUtil::abort() {
    if (QWebSocket* socket = m_socket) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        m_socket = nullptr;
        socket->abort();
        socket->deleteLater();
    }
    close();
}

void WebSocketUtil::onDone() {
    if (!m_socket) return;
    m_closeCode = int(m_socket->closeCode());
    console(QStringLiteral("[WebSocket] Connection closed."));
    release();
    ended();
}

void WebSocketUtil::onError() {
    if (!m_socket) return;
    console("[WebSocket] Error: " + scrubbed(m_socket->errorString()));
    release();
    ended();
}

void WebSocketUtil::ended() {
    if (m_endTold || !m_onEnded) return;
    m_endTold = true;
    const Ended how = m_tooLarge ? Ended::messageTooLarge : Ended::closed;
    const qint64 at = fw::Clock::instance().elapsedMs();
    // Inside a socket signal: the owner may drop this instance when it hears.
    QMetaObject::invokeMethod(
        this, [this, how, at] { m_onEnded(how, at); }, Qt::QueuedConnection);
}

void WebSocketUtil::release() {
    m_connected = false;
    if (QWebSocket* socket = std::exchange(m_socket, nullptr)) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        closeWhenSent(socket);
    }
}

void WebSocketUtil::closeWhenSent(QWebSocket* socket) {
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close();
}
