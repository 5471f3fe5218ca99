/*
 * Decides whether an address may be used, encodes the parts of a request, and judges whether a
 * connection or reply came through whole. The text helpers keep no state. The probes open a
 * throwaway TCP connection to learn whether the host answers, and ReplyDeadline then watches the
 * real reply with one timer. An empty optional means success throughout.
 */
#include "app/api/http_guard.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <qcoro/qcoroabstractsocket.h>

namespace HttpGuard {

std::optional<QString> refusal(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("invalid address");
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return std::nullopt;
    if (scheme == "http") {
        const QHostAddress address(url.host());
        if (url.host().compare("localhost", Qt::CaseInsensitive) == 0 || address.isLoopback()) return std::nullopt;
        return QStringLiteral("plain http is allowed only to loopback");
    }
    return QStringLiteral("unsupported scheme");
}

QByteArray headerValue(const QString& value) {
    QByteArray bytes = value.toUtf8();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return bytes;
}

// The existing query is kept and extended: "a=1" with the pair k, "x+y" becomes "a=1&k=x%2By". It
// is set in StrictMode so that the escapes made here are not encoded a second time.
QUrl withQuery(const QUrl& url, const QueryParams& query) {
    if (query.empty()) return url;
    QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, value] : query) {
        if (!encoded.isEmpty()) encoded += '&';
        encoded += name.toUtf8().toPercentEncoding() + '=' + value.toUtf8().toPercentEncoding();
    }
    QUrl result = url;
    result.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return result;
}

QString pathForLog(const QUrl& url) { return url.path(QUrl::FullyEncoded); }

QString pathSegment(const QString& value) { return QString::fromLatin1(value.toUtf8().toPercentEncoding()); }

}  // namespace HttpGuard

namespace {

int portOf(const QUrl& url) { return url.port(url.scheme().toLower() == "https" ? 443 : 80); }

// UnknownSocketError is the value a socket holds before it has recorded an error, so a wait that
// simply ran out shows up as this too.
std::optional<QString> probeOutcome(bool connected, const QTcpSocket& socket, int timeoutMs) {
    if (connected) return std::nullopt;
    if (socket.error() == QAbstractSocket::SocketTimeoutError || socket.error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("connect time-out after %1 ms").arg(timeoutMs);
    return socket.errorString();
}

}  // namespace

// url is a copy because the coroutine suspends while connecting. The outcome is taken before
// abort(), so it describes the connection attempt and not the closing.
QCoro::Task<std::optional<QString>> HttpGuard::connectProbe(QUrl url, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(portOf(url)));
    const bool connected = co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(timeoutMs));
    auto outcome = probeOutcome(connected, socket, timeoutMs);
    socket.abort();
    co_return outcome;
}

// The same check for callers without a coroutine; it holds up the calling thread for up to
// timeoutMs.
std::optional<QString> HttpGuard::connectProbeBlocking(const QUrl& url, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(portOf(url)));
    const bool connected = socket.waitForConnected(timeoutMs);
    auto outcome = probeOutcome(connected, socket, timeoutMs);
    socket.abort();
    return outcome;
}

// Being a child of the reply, the watcher is deleted with it, and m_reply never dangles while the
// timer can fire.
ReplyDeadline::ReplyDeadline(QNetworkReply* reply, int timeoutMs, Kind kind) : QObject(reply), m_reply(reply) {
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a limit is never cut short.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this, timeoutMs, kind] {
        if (m_reply->isFinished()) return;
        // The reason is stored before abort(), because abort() emits finished and whoever waits
        // for that may read reason() at once.
        m_reason = kind == Kind::Stall ? QStringLiteral("no data moved for %1 ms").arg(timeoutMs)
                                       : QStringLiteral("no reply within %1 ms").arg(timeoutMs);
        m_reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    if (kind == Kind::Stall) {
        // Each movement restarts the full period: with 30000 ms, data at 29 s moves the limit to
        // 59 s. Without the Stall kind the timer runs once from construction, whatever arrives.
        const auto moved = [this, timeoutMs] {
            if (!m_reply->isFinished()) m_timer.start(timeoutMs);
        };
        connect(reply, &QNetworkReply::uploadProgress, this, moved);
        connect(reply, &QNetworkReply::downloadProgress, this, moved);
        connect(reply, &QIODevice::readyRead, this, moved);
    }
    m_timer.start(timeoutMs);
}

// Catches a body that ends early even though a good status line came first. The default branch
// lets an error such as 404 pass on to the length check.
std::optional<QString> HttpGuard::incompleteReply(const QNetworkReply& reply, qint64 bodySize) {
    switch (reply.error()) {
        // Failures of the connection itself; the other errors stand for the
        // HTTP status, which the caller judges.
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProtocolFailure:
            return QStringLiteral("the reply was cut off: ") + reply.errorString();
        default:
            break;
    }
    // Qt unpacks a compressed body, whose length then differs from the
    // declared one; only a plain body can be measured.
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    // With 1000 bytes declared and 400 received the reply counts as cut off. Without a declared
    // length there is nothing to compare, and the reply passes.
    if (declared.isValid() && !reply.hasRawHeader("Content-Encoding") && bodySize < declared.toLongLong()) {
        return QStringLiteral("the reply was cut off after %1 of %2 bytes").arg(bodySize).arg(declared.toLongLong());
    }
    return std::nullopt;
}
