#include "app/api/http_guard.h"

#include <QHostAddress>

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

ReplyDeadline::ReplyDeadline(QNetworkReply* reply, int connectTimeoutMs, int overallTimeoutMs)
    : QObject(reply), m_reply(reply) {
    m_connect.setSingleShot(true);
    m_overall.setSingleShot(true);
    connect(&m_connect, &QTimer::timeout, this,
            [this, connectTimeoutMs] { expire(QStringLiteral("connect time-out after %1 ms").arg(connectTimeoutMs)); });
    connect(&m_overall, &QTimer::timeout, this,
            [this, overallTimeoutMs] { expire(QStringLiteral("no reply within %1 ms").arg(overallTimeoutMs)); });
    connect(reply, &QNetworkReply::requestSent, this, &ReplyDeadline::connected);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyDeadline::connected);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0) connected();
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        m_connect.stop();
        m_overall.stop();
    });
    m_connect.start(connectTimeoutMs);
    m_overall.start(overallTimeoutMs);
}

void ReplyDeadline::connected() { m_connect.stop(); }

void ReplyDeadline::expire(const QString& why) {
    if (!m_reason.isEmpty() || m_reply->isFinished()) return;
    m_reason = why;
    m_reply->abort();
}
