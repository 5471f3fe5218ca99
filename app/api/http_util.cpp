/*
 * Builds the signed headers, sends one request and turns whatever happens into a status with a
 * decoded body or an error text. request, multipartRequest and getAgreementData prepare headers
 * and body, then all go through send. That checks the address, probes the host, sends, waits under
 * a deadline and a size limit, and lets replyFailure judge the reply. The shared network manager
 * is made on first use, while getAgreementData brings its own.
 */
#include "app/api/http_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

#include <qcoro/qcoronetworkreply.h>

#include "app/api/api_log.h"
#include "app/api/http_signature.h"
#include "app/models/usb/device_state.h"
#include "app/packages/lib_account_api/device_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/utils/crypto/aes_util.h"
#include "app/utils/package_util.h"

namespace {

const QString kTag = QStringLiteral("HttpUtil");

QString errorKind(QNetworkReply::NetworkError error) {
    switch (error) {
        // A reply can fail without a Qt error, for example when its body is shorter than declared.
        case QNetworkReply::NoError:
            return QStringLiteral("badResponse");
        // OperationCanceledError is what abort() leaves behind, so a reply ended by ReplyDeadline
        // is logged as a timeout.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            return QStringLiteral("timeout");
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError:
            return QStringLiteral("redirect");
        default:
            return QStringLiteral("connectionError");
    }
}

nlohmann::ordered_json decodeBody(const QByteArray& body) {
    if (body.isEmpty()) return nullptr;
    // The last argument turns exceptions off: text that is not JSON yields a discarded value,
    // which is then handed on as a string. The body "null" decodes to the same null as an empty
    // one.
    auto parsed = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (parsed.is_discarded()) return body.toStdString();
    return parsed;
}

}  // namespace

QString httpLogBlock(const QString& title, const std::vector<std::pair<QString, QString>>& entries) {
    QStringList lines;
    for (const auto& [key, value] : entries) lines << key + ": " + value;
    return '\n' + ('[' + title + "]\n") + lines.join("\n\n") + "\n--------------------";
}

HttpUtil& HttpUtil::instance() {
    static HttpUtil client;
    return client;
}

HttpUtil::HttpUtil(HttpHeaderSources sources, HttpTimeouts timeouts)
    : m_sources(std::move(sources)), m_timeouts(timeouts) {}

// If the application has already deleted the manager, the QPointer is null and the delete does
// nothing; otherwise it is freed here.
HttpUtil::~HttpUtil() { delete m_manager.data(); }

QNetworkAccessManager& HttpUtil::manager() {
    if (!m_manager) m_manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *m_manager;
}

HttpHeaderSources HttpUtil::defaultSources() {
    HttpHeaderSources s;
    s.deviceId = [] { return DeviceUtil::getDeviceId(); };
    s.userId = [] { return UserInfo::instance().userId; };
    s.session = [] { return UserInfo::instance().session; };
    // Without a device list or a selection this is empty, and signedHeaders puts the fallback
    // serial number in its place.
    s.selectedSn = [] {
        auto* devices = DeviceState::find();
        const auto selected = devices ? devices->selectedDevice() : std::nullopt;
        return selected ? QString::fromStdString(selected->sn) : QString();
    };
    s.userAgent = [] { return PlatformUtil::userAgent(); };
    s.clientVersion = [] { return PlatformUtil::getAppVersion(); };
    s.now = [] { return QDateTime::currentDateTimeUtc(); };
    s.settings = [] { return ServiceSettings::current(); };
    return s;
}

// The session is checked first, so a signed-out call fails before any other header source is
// asked. The encrypted session, not the plain one, is both sent and signed.
engine::Result<HeaderPairs> HttpUtil::signedHeaders() const {
    const ServiceSettings settings = m_sources.settings();
    const auto session = m_sources.session();
    if (!session || session->isEmpty())
        return engine::Result<HeaderPairs>::fail("no session: the request needs a signed-in user");
    const QString encryptedSession = AESUtil::base64Encrypt(*session, settings.sessionHeaderKey);
    if (encryptedSession.isEmpty())
        return engine::Result<HeaderPairs>::fail("the session header key is not configured");
    const auto userId = m_sources.userId();
    // A missing and an empty user id both take the fallback, and the same value goes into the
    // header and the signature.
    const QString user = userId && !userId->isEmpty() ? *userId : settings.fallbackUserId;
    const QString sn = m_sources.selectedSn();
    const QString deviceId = m_sources.deviceId();
    // The clock is read once: a second reading could fall in the next second, and the header would
    // then differ from the signed time.
    const QString utcTime = HttpSignature::utcTimeText(m_sources.now());
    HeaderPairs headers{
        {"X-Check", "1"},
        {"X-Phone-Device-Id", deviceId},
        {"X-User-Id", user},
        {"X-Session", encryptedSession},
        {"X-Model", "OS1"},
        {"X-SN-Id", sn.isEmpty() ? settings.fallbackSn : sn},
        {"X-Platform", PlatformUtil::kPlatformName},
        {"X-User-Agent", m_sources.userAgent()},
        {"X-Client-Version", m_sources.clientVersion()},
        {"X-UTCTime", utcTime},
    };
    // The last argument leaves empty values out of the signed text, so an empty device id is not
    // signed although its header stays in the list.
    headers.emplace_back("New-Signature",
                         HttpSignature::newSignature(user, encryptedSession, utcTime, deviceId, settings.signingPrefix,
                                                     settings.signingOffset, false));
    return engine::Result<HeaderPairs>::ok(std::move(headers));
}

// Needs no session and cannot fail. The blank session and device id are signed as "X-Session=" and
// "X-Phone-Device-Id=", because the last argument keeps empty values; the user id has no fallback
// here.
HeaderPairs HttpUtil::agreementHeaders() const {
    const ServiceSettings settings = m_sources.settings();
    const auto userId = m_sources.userId();
    const QString user = userId.value_or(QString());
    const QString utcTime = HttpSignature::utcTimeText(m_sources.now());
    return {
        {"X-Check", "1"},
        {"X-User-Id", user},
        {"X-Session", ""},
        {"X-Phone-Device-Id", ""},
        {"X-UTCTime", utcTime},
        {"New-Signature",
         HttpSignature::newSignature(user, "", utcTime, "", settings.signingPrefix, settings.signingOffset, true)},
    };
}

QCoro::Task<engine::Result<HttpReply>> HttpUtil::request(QUrl url, QByteArray method,
                                                         std::optional<nlohmann::ordered_json> data,
                                                         std::optional<int> limitMs, qint64 maxReplyBytes) {
    auto headers = signedHeaders();
    if (!headers) {
        ApiLog::error(kTag, "未知异常: " + QString::fromStdString(headers.error()));
        co_return engine::Result<HttpReply>::fail(headers.error());
    }
    QByteArray body;
    // Content-Type is added after signing and is not part of the signature. Without data the body
    // stays empty and the header is left out.
    if (data) {
        body = QByteArray::fromStdString(data->dump());
        headers.value().emplace_back("Content-Type", "application/json");
    }
    co_return co_await send(manager(), std::move(url), std::move(method), std::move(headers).value(), std::move(body),
                            nullptr, QStringLiteral("未知异常: "), limitMs, maxReplyBytes);
}

QCoro::Task<engine::Result<HttpReply>> HttpUtil::multipartRequest(QUrl url, QString filePath, QueryParams fields,
                                                                  QueryParams query) {
    // Early failures do not reach send, which does its own logging, so they are logged here.
    const auto fail = [](const std::string& error) {
        ApiLog::error(kTag, "文件上传异常: " + QString::fromStdString(error));
        return engine::Result<HttpReply>::fail(error);
    };
    auto headers = signedHeaders();
    if (!headers) co_return fail(headers.error());
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly)) co_return fail("cannot read the file to upload");

    // A raw pointer until send takes it over; no early return may be added between here and that
    // call without freeing it. Content-Type is not set by hand, since Qt's multipart post writes
    // it with the boundary.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(QString::fromLatin1(HttpGuard::headerValue(name))));
        part.setBody(value.toUtf8());
        multipart->append(part);
    }
    QHttpPart filePart;
    QString fileName = QFileInfo(filePath).fileName();
    // The name stands between quotes in the part's header, where a quote would end it early and a
    // line break would start a new header line.
    fileName.remove('"').remove('\r').remove('\n');
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    // setBodyDevice does not take ownership, and the file is read while the upload runs, so it has
    // to live as long as the multipart body.
    filePart.setBodyDevice(file.get());
    file.release()->setParent(multipart);  // streamed from disk, freed with the body
    multipart->append(filePart);
    co_return co_await send(manager(), HttpGuard::withQuery(url, query), "POST", std::move(headers).value(), {},
                            multipart, QStringLiteral("文件上传异常: "));
}

QCoro::Task<engine::Result<HttpReply>> HttpUtil::getAgreementData(QUrl url) {
    QNetworkAccessManager manager;  // its own client, dropped after this call
    // The co_await matters: returning the task directly would destroy the local manager while send
    // still uses it.
    co_return co_await send(manager, std::move(url), "GET", agreementHeaders(), {}, nullptr,
                            QStringLiteral("未知异常: "), std::nullopt, BoundedReply::kTextPage);
}

QCoro::Task<engine::Result<HttpReply>> HttpUtil::send(QNetworkAccessManager& manager, QUrl url, QByteArray method,
                                                      HeaderPairs headers, QByteArray body, QHttpMultiPart* multipart,
                                                      QString failurePrefix, std::optional<int> limitMs,
                                                      qint64 maxReplyBytes) {
    using Result = engine::Result<HttpReply>;
    // Owned from the first line, so that a refused address or a failed probe frees the body and
    // its open file.
    std::unique_ptr<QHttpMultiPart> ownedMultipart(multipart);
    const QString path = HttpGuard::pathForLog(url);
    if (const auto refused = HttpGuard::refusal(url)) {
        ApiLog::error(kTag, failurePrefix + *refused);
        co_return Result::fail(refused->toStdString());
    }
    QNetworkRequest request(url);
    // The signed headers travel with a redirect, so one is followed only to the same scheme, host
    // and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : headers) request.setRawHeader(name.toLatin1(), HttpGuard::headerValue(value));
    ApiLog::info(kTag, httpLogBlock("request begin", {{"url", path}, {"method", QString::fromLatin1(method)}}));

    QElapsedTimer clock;
    clock.start();
    // The probe gets the smaller limit: with connectMs 5000, a limitMs of 3000 gives 3000 and one
    // of 10000 gives 5000.
    const int connectMs = limitMs ? std::min(m_timeouts.connectMs, *limitMs) : m_timeouts.connectMs;
    if (const auto unreachable = co_await HttpGuard::connectProbe(url, connectMs)) {
        ApiLog::error(kTag, httpLogBlock("request error", {{"message", *unreachable},
                                                           {"uri", path},
                                                           {"type", QStringLiteral("connectionTimeout")}}));
        ApiLog::error(kTag, failurePrefix + *unreachable);
        co_return Result::fail(unreachable->toStdString());
    }
    QNetworkReply* reply =
        multipart ? manager.post(request, multipart) : HttpGuard::sendOnce(manager, request, method, body);
    // The upload reads from the multipart until the reply is done, so the reply becomes its owner.
    if (multipart) ownedMultipart.release()->setParent(reply);
    int overallMs = m_timeouts.overallMs;
    // The time spent on the probe is deducted: with limitMs 10000 and 4000 ms used, 6000 ms
    // remain. The floor of 1 keeps the timer interval positive when nothing is left.
    if (limitMs) overallMs = std::max(1, std::min(overallMs, *limitMs - int(clock.elapsed())));
    // An upload is watched for stalls only, so for it limitMs would bound just the probe. The
    // watchers are attached before the first suspension, ahead of any reply signal from the event
    // loop.
    const auto* deadline = multipart ? new ReplyDeadline(reply, m_timeouts.transferStallMs, ReplyDeadline::Kind::Stall)
                                     : new ReplyDeadline(reply, overallMs);
    auto* bounded = new BoundedReply(reply, maxReplyBytes);
    QPointer<QNetworkReply> guard(reply);
    co_await reply;
    // The reply is a child of its manager and may be deleted with it during the wait; from here on
    // only the guard can tell.
    if (!guard) co_return Result::fail("the request was dropped");
    // Deletion is deferred because this code may be running inside the reply's own finished
    // signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });

    const QString duration = QString::number(clock.elapsed()) + " ms";
    // Stays 0 when no HTTP status arrived, and the error log then leaves the status out.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray replyBody = bounded->take();
    const QString error = replyFailure(*reply, *deadline, *bounded, status, replyBody.size()).value_or(QString());
    if (!error.isEmpty()) {
        std::vector<std::pair<QString, QString>> entries{
            {"message", error}, {"uri", path}, {"type", errorKind(reply->error())}, {"duration", duration}};
        if (status != 0) entries.emplace_back("status", QString::number(status));
        ApiLog::error(kTag, httpLogBlock("request error", entries));
        ApiLog::error(kTag, failurePrefix + error);
        co_return Result::fail(error.toStdString());
    }
    ApiLog::info(kTag, httpLogBlock("request successful",
                                    {{"uri", path}, {"status", QString::number(status)}, {"duration", duration}}));
    co_return Result::ok(HttpReply{status, replyBody, decodeBody(replyBody)});
}

// The order picks the most telling reason. An aborted reply also carries a Qt error, so the
// deadline and the size limit are asked first. A complete 404 reply passes the middle checks and
// ends as "HTTP status 404", while a 200 with a short body fails as cut off.
std::optional<QString> HttpUtil::replyFailure(const QNetworkReply& reply, const ReplyDeadline& deadline,
                                              const BoundedReply& body, int status, qint64 bodySize) {
    if (!deadline.reason().isEmpty()) return deadline.reason();
    if (!body.reason().isEmpty()) return body.reason();
    if (status == 0 && reply.error() != QNetworkReply::NoError) return reply.errorString();
    if (const auto cut = HttpGuard::incompleteReply(reply, bodySize)) return cut;
    if (status < 200 || status > 299) return QStringLiteral("HTTP status %1").arg(status);
    return std::nullopt;
}
