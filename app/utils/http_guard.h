#pragma once
// What every outgoing request of the service clients must satisfy, and the
// deadlines that keep a request from waiting forever.
// allowedUrl/headerValue/withQuery are pure (any thread). ReplyDeadline lives
// on the reply's thread and aborts the reply when a deadline passes.

#include <QAbstractSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>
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

// Qt has only an inactivity time-out and gives no signal when a connection
// is made, so the connect time-out is emulated: a TCP connection to the
// address's host and port must be made within the time-out before the
// request is sent. Empty when it was made; else why not ("connect time-out
// after N ms" or the socket's error). The coroutine form never blocks (UI
// thread); the blocking form is for worker threads.
namespace HttpGuard {
QCoro::Task<std::optional<QString>> connectProbe(QUrl url, int timeoutMs);
std::optional<QString> connectProbeBlocking(const QUrl& url, int timeoutMs);
}  // namespace HttpGuard

// Requests still running when the application ends are cut short while Qt
// is whole: each awaiting coroutine then resumes with a failure, finishes
// and frees what it holds, instead of resuming during static destruction or
// never. Replies and connect probes of the UI thread are tracked (a
// ReplyDeadline tracks its reply); a worker's own requests end with it.
namespace InFlight {
void track(QNetworkReply* reply);
void track(QAbstractSocket* socket);
// Aborts everything tracked, then deletes what that left for later. From
// then on a tracked request is aborted as it starts. Runs at the
// component's exit and, for any other QApplication, when it is destroyed.
void abortAll();
bool isEnding();
// Lets requests run again (tests that run a whole exit in one process).
void resetForTesting();
}  // namespace InFlight

// Aborts the reply when its time is up, so no call waits for ever on a
// connected but silent service. Lives on the reply's thread.
// An ordinary call has an overall deadline. A transfer (a file upload or
// download) may take as long as it needs while it moves: it is aborted only
// when no byte has gone out or come in for the stall time.
class ReplyDeadline : public QObject {
public:
    enum class Kind { Overall, Stall };
    ReplyDeadline(QNetworkReply* reply, int timeoutMs, Kind kind = Kind::Overall);
    // Why the reply was aborted; empty when the deadline did not pass.
    QString reason() const { return m_reason; }

private:
    QNetworkReply* m_reply;
    QTimer m_timer;
    QString m_reason;
};

// Qt sends a request again, without telling, when its connection closes
// before an answer (a kept-alive connection the service dropped). A request
// that changes something (a feedback, a sign-in, a registration, an order)
// may then arrive twice. sendOnce gives Qt a body it cannot read a second
// time, so such a request reaches the wire at most once and a dropped
// connection ends it with an error (QNetworkReply::ContentReSendError).
// UI thread (the manager's); never blocks.
namespace HttpGuard {
// Methods that change state on the service: POST and PATCH.
bool isNonIdempotent(const QByteArray& method);
// sendCustomRequest with the body sent at most once when the method is
// non-idempotent, as Qt sends it otherwise.
QNetworkReply* sendOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& method,
                        const QByteArray& body);
}  // namespace HttpGuard

namespace HttpGuard {
// Why a finished reply that carries a status is still no reply: the
// connection failed after the status line (for example it closed before the
// declared Content-Length arrived). Empty when the body is complete.
// bodySize is the length of what was read.
std::optional<QString> incompleteReply(const QNetworkReply& reply, qint64 bodySize);
}  // namespace HttpGuard
