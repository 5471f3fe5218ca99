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

std::optional<QString> probeOutcome(bool connected, const QTcpSocket& socket, int timeoutMs) {
    if (connected) return std::nullopt;
    if (socket.error() == QAbstractSocket::SocketTimeoutError || socket.error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("connect time-out after %1 ms").arg(timeoutMs);
    return socket.errorString();
}

}  // namespace

QCoro::Task<std::optional<QString>> HttpGuard::connectProbe(QUrl url, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(portOf(url)));
    const bool connected = co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(timeoutMs));
    auto outcome = probeOutcome(connected, socket, timeoutMs);
    socket.abort();
    co_return outcome;
}

std::optional<QString> HttpGuard::connectProbeBlocking(const QUrl& url, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(portOf(url)));
    const bool connected = socket.waitForConnected(timeoutMs);
    auto outcome = probeOutcome(connected, socket, timeoutMs);
    socket.abort();
    return outcome;
}

ReplyDeadline::ReplyDeadline(QNetworkReply* reply, int overallTimeoutMs) : QObject(reply), m_reply(reply) {
    m_overall.setSingleShot(true);
    connect(&m_overall, &QTimer::timeout, this, [this, overallTimeoutMs] {
        if (m_reply->isFinished()) return;
        m_reason = QStringLiteral("no reply within %1 ms").arg(overallTimeoutMs);
        m_reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &m_overall, &QTimer::stop);
    m_overall.start(overallTimeoutMs);
}
