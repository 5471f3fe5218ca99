#pragma once
// The one HTTP client of the business service and the cloud storage. Every
// request carries the signed identity headers and New-Signature; requests of
// the shared client need a signed-in session, or they fail before anything is
// sent. UI thread only; calls never block (QCoro tasks) and overlap freely.
// Failures are values (engine::Result): transport errors, time-outs, refused
// addresses and statuses outside 200-299. No call is retried. Logs name the
// method, the path, the status, the duration and the error, never a header
// value or a body.

#include <QByteArray>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/api/service_settings.h"
#include "app/utils/bounded_reply.h"
#include "app/utils/http_guard.h"
#include "engine/result.h"

class QHttpMultiPart;

struct HttpReply {
    int status = 0;
    QByteArray body;
    nlohmann::ordered_json data;  // the decoded body; null when it is empty, a string when it is not JSON
};

// Where the header values come from; each is read when a request is built.
struct HttpHeaderSources {
    std::function<QString()> deviceId;
    std::function<std::optional<QString>()> userId;
    std::function<std::optional<QString>()> session;
    std::function<QString()> selectedSn;  // serial number of the selected recorder, empty when none
    std::function<QString()> userAgent;
    std::function<QString()> clientVersion;
    std::function<QDateTime()> now;
    std::function<ServiceSettings()> settings;
};

// An ordinary call must be answered within overallMs. An upload may take as
// long as it needs while bytes move: it fails only when nothing has moved
// for transferStallMs (a one-hour recording is over 100 MB).
struct HttpTimeouts {
    int connectMs = 5000;
    int overallMs = 30000;
    int transferStallMs = 30000;
};

using HeaderPairs = std::vector<std::pair<QString, QString>>;

class HttpUtil {
public:
    static HttpUtil& instance();
    explicit HttpUtil(HttpHeaderSources sources = defaultSources(), HttpTimeouts timeouts = {});
    ~HttpUtil();
    // UserInfo, DeviceUtil, the process's ServiceSettings and the system clock.
    static HttpHeaderSources defaultSources();

    HttpHeaderSources& sources() { return m_sources; }
    void setTimeouts(HttpTimeouts timeouts) { m_timeouts = timeouts; }

    // limitMs, when given, bounds the whole call (connect probe included)
    // below the client's own time-outs, for callers that cannot wait so long.
    // maxReplyBytes is the largest body the call's service can legitimately
    // answer (BoundedReply's ceilings); a larger one ends the call failed.
    QCoro::Task<engine::Result<HttpReply>> request(QUrl url, QByteArray method,
                                                   std::optional<nlohmann::ordered_json> data = std::nullopt,
                                                   std::optional<int> limitMs = std::nullopt,
                                                   qint64 maxReplyBytes = BoundedReply::kJsonAnswer);
    // POST multipart/form-data: the fields, then "file" streamed from filePath
    // under its own name. Watched by the stall time, not the overall deadline.
    QCoro::Task<engine::Result<HttpReply>> multipartRequest(QUrl url, QString filePath, QueryParams fields,
                                                            QueryParams query = {});
    // GET through a client of its own, signed without a session.
    QCoro::Task<engine::Result<HttpReply>> getAgreementData(QUrl url);

    // The header sets, in sending order; exposed for tests.
    engine::Result<HeaderPairs> signedHeaders() const;
    HeaderPairs agreementHeaders() const;

private:
    QCoro::Task<engine::Result<HttpReply>> send(QNetworkAccessManager& manager, QUrl url, QByteArray method,
                                                HeaderPairs headers, QByteArray body, QHttpMultiPart* multipart,
                                                QString failurePrefix, std::optional<int> limitMs = std::nullopt,
                                                qint64 maxReplyBytes = BoundedReply::kJsonAnswer);
    static std::optional<QString> replyFailure(const QNetworkReply& reply, const ReplyDeadline& deadline,
                                               const BoundedReply& body, int status, qint64 bodySize);

    HttpHeaderSources m_sources;
    HttpTimeouts m_timeouts;
    // Made on first use as a child of the application, so it goes with the
    // application and never outlives it in static destruction.
    QNetworkAccessManager& manager();
    QPointer<QNetworkAccessManager> m_manager;
};

// The log block: "\n[title]\nkey: value\n\nkey: value\n--------------------".
QString httpLogBlock(const QString& title, const std::vector<std::pair<QString, QString>>& entries);
