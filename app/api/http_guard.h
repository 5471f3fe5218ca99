#pragma once
// What every outgoing request of the service clients must satisfy, and the
// deadlines that keep a request from waiting forever.
// allowedUrl/headerValue/withQuery are pure (any thread). ReplyDeadline lives
// on the reply's thread and aborts the reply when a deadline passes.

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

using QueryParams = std::vector<std::pair<QString, QString>>;

namespace HttpGuard {

// Empty when the address may be used: https, or http to a loopback address.
std::optional<QString> refusal(const QUrl& url);
// The header value as UTF-8 with CR and LF removed, so no value can start a
// header of its own.
QByteArray headerValue(const QString& value);
// The address with the parameters appended, each name and value
// percent-encoded by us ("+" becomes %2B, which base64 values need).
QUrl withQuery(const QUrl& url, const QueryParams& query);
// The path of url (no query, which may carry signed values) for logs.
QString pathForLog(const QUrl& url);
// One path segment, with "/", "?" and "#" encoded.
QString pathSegment(const QString& value);

}  // namespace HttpGuard

// Qt has only an inactivity time-out, so the connect time-out is emulated:
// the first sign of a sent request (requestSent, upload progress, reply
// headers) ends the connect phase; an overall deadline bounds the whole call.
class ReplyDeadline : public QObject {
public:
    ReplyDeadline(QNetworkReply* reply, int connectTimeoutMs, int overallTimeoutMs);
    // Why the reply was aborted; empty when no deadline passed.
    QString reason() const { return m_reason; }

private:
    void connected();
    void expire(const QString& why);

    QNetworkReply* m_reply;
    QTimer m_connect;
    QTimer m_overall;
    QString m_reason;
};
