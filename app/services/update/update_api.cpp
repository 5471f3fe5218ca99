/*
 * Asks the update service which packages it offers and picks the newest from the answer.
 * checkUpdate builds the JSON body, signs it, probes the host, posts and then vets the reply in
 * stages before parsing it. Refused addresses, transport trouble and unreadable answers become
 * ordinary responses carrying kTransportCode, so a caller looks at the code instead of catching
 * something. getLatestAppData is a separate step that works on a response already in hand. The
 * time limits and the network manager are shared by all checks of the process.
 */
#include "app/services/update/update_api.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include "app/api/service_settings.h"
#include "app/framework/clock.h"
#include "app/packages/lib_account_api/account/utils/account_util.h"
#include "app/packages/lib_account_api/device_util.h"
#include "app/utils/bounded_reply.h"
#include "app/utils/http_guard.h"
#include "app/utils/log_util.h"
#include "app/utils/package_util.h"

namespace {

using Json = nlohmann::ordered_json;

UpdateApiTimeouts& timeouts() {
    static UpdateApiTimeouts t;
    return t;
}

// Parented to the application object and held by a QPointer: when that object goes, the pointer
// turns null and the next call makes a new manager instead of using a dead one.
QNetworkAccessManager& updateManager() {
    static QPointer<QNetworkAccessManager> m;
    if (!m) m = new QNetworkAccessManager(QCoreApplication::instance());
    return *m;
}

// For checks that got no usable answer. An HTTP status other than 200 doesn't come through here;
// it keeps its own number as the code.
AppUpdateResponse failure(const QString& error) {
    LogUtil::error(UpdateApi::kTag, "请求异常：" + error);
    AppUpdateResponse r;
    r.code = QString::fromLatin1(UpdateApi::kTransportCode);
    r.message = "exception " + error;
    return r;
}

}  // namespace

void UpdateApi::setTimeouts(UpdateApiTimeouts t) { timeouts() = t; }

// The one source of the path for both the URL and the signature, which must agree.
QString UpdateApi::checkPath() { return QStringLiteral("/hardware") + QStringLiteral("/firmware/checkAppVersion"); }

// Milliseconds since the epoch in lower-case hex without a prefix: an instant of 1000 ms gives
// "3e8".
QString UpdateApi::nonceText(const QDateTime& instant) { return QString::number(instant.toMSecsSinceEpoch(), 16); }

// The signature covers the path without the host, the body's MD5, the date and the nonce. The body
// must therefore be the exact bytes that are posted, and date and nonce must go out as they were
// signed.
std::vector<std::pair<QByteArray, QByteArray>> UpdateApi::signedHeaders(const QString& path, const QByteArray& body,
                                                                        const QString& accessKeyId,
                                                                        const QString& accessKeySecret,
                                                                        const QString& date, const QString& nonce) {
    const QString contentMd5 = AccountUtil::md5Base64(body);
    const QString signature = AccountUtil::hmacSha1Base64(
        accessKeySecret.toUtf8(), AccountUtil::stringToSign(path, contentMd5, date, nonce).toUtf8());
    return {{"Authorization", HttpGuard::headerValue("hardware " + accessKeyId + ':' + signature)},
            {"Content-MD5", contentMd5.toLatin1()},
            {"Date", HttpGuard::headerValue(date)},
            {"Nonce", nonce.toLatin1()}};
}

QCoro::Task<Json> UpdateApi::buildRequestBody(QString appId) {
    const QString deviceId = DeviceUtil::getDeviceId();
    const ServiceSettings& settings = ServiceSettings::current();
    Json base = Json::object();
    base["appid"] = appId.toStdString();
    base["deviceId"] = deviceId.isEmpty() ? std::string("unknown") : deviceId.toStdString();
    base["lang"] = "zh-TW";
    base["modelId"] = "recorder_desktop";
    base["pVer"] = "1.1";
    base["productId"] = settings.updateProductId.toStdString();
    base["romVer"] = "0";
    base["clientVer"] = PackageUtil::getPackageInfo().buildNumber.toStdString();
    // A braced list of pairs that each start with a string becomes a JSON object, here
    // {"base":{…},"param":{}}, not an array.
    co_return Json{{"base", base}, {"param", Json::object()}};
}

QCoro::Task<AppUpdateResponse> UpdateApi::checkUpdate() {
    // A copy, not a reference: the function suspends further down, and one check must use the same
    // host and keys throughout.
    const ServiceSettings settings = ServiceSettings::current();
    const Json body = co_await buildRequestBody(settings.updateAppId);
    // Serialized once, so the signed bytes and the posted bytes cannot differ.
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    const QString path = checkPath();
    const QUrl url(settings.updateHost + path);
    if (const auto refused = HttpGuard::refusal(url)) co_return failure(*refused);
    if (settings.accessKeyId.isEmpty() || settings.accessKeySecret.isEmpty())
        co_return failure(QStringLiteral("the access key is not configured"));

    QNetworkRequest request(url);
    // The signature is bound to this path, so a redirect is not followed; a 3xx ends in the branch
    // for statuses other than 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Date and nonce are two readings of the clock, as the service expects.
    const QString date = AccountUtil::dateText(fw::Clock::instance().now());
    const QString nonce = nonceText(fw::Clock::instance().now());
    for (const auto& [name, value] :
         signedHeaders(path, bytes, settings.accessKeyId, settings.accessKeySecret, date, nonce))
        request.setRawHeader(name, value);
    // Qt's own slots, so each header goes out once.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());

    const UpdateApiTimeouts limits = timeouts();
    if (const auto unreachable = co_await HttpGuard::connectProbe(url, limits.connectMs))
        co_return failure(*unreachable);
    QNetworkReply* reply = updateManager().post(request, bytes);
    const auto* deadline = new ReplyDeadline(reply, limits.overallMs);
    // The answer lists a few packages, a few hundred bytes each.
    auto* bounded = new BoundedReply(reply, BoundedReply::kJsonAnswer);
    // Turns null if the reply is destroyed during the wait; nothing attached to it may be touched
    // then.
    QPointer<QNetworkReply> guard(reply);
    co_await reply;
    if (!guard) co_return failure(QStringLiteral("the request was dropped"));
    // deleteLater, because this coroutine may be resumed from inside one of the reply's own
    // signals, where a direct delete would destroy the sender.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray replyBody = bounded->take();
    // The specific reasons come before the status: a reply that was stopped midway can already
    // carry 200.
    if (!deadline->reason().isEmpty()) co_return failure(deadline->reason());
    if (!bounded->reason().isEmpty()) co_return failure(bounded->reason());
    // Without a status line the attribute is empty and toInt gives 0.
    if (status == 0) co_return failure(reply->errorString());
    if (const auto cut = HttpGuard::incompleteReply(*reply, replyBody.size())) co_return failure(*cut);
    if (status != 200) {
        const QString text = QStringLiteral("请求失败，状态码：%1").arg(status);
        LogUtil::error(kTag, text);
        AppUpdateResponse r;
        r.code = QString::number(status);
        r.message = text;
        co_return r;
    }
    // Stateless makes a sequence cut off at the end of the body count as an error instead of being
    // held back for a next call.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = strict.decode(replyBody);
    if (strict.hasError()) co_return failure(QStringLiteral("the reply is not valid UTF-8"));
    const std::string utf8 = decoded.toStdString();
    // With false as the third argument malformed text yields a discarded value, not an exception.
    const Json parsed = Json::parse(utf8, nullptr, false);
    if (parsed.is_discarded()) co_return failure(QStringLiteral("the reply is not JSON"));
    const auto response = AppUpdateResponse::read(parsed);
    if (!response) co_return failure(QString::fromStdString(response.error()));
    co_return response.value();
}

std::optional<AppUpdateData> UpdateApi::getLatestAppData(const AppUpdateResponse& response) {
    if (!response.data || response.data->empty()) return std::nullopt;
    std::optional<AppUpdateData> best;
    qint64 bestVersion = 0;
    for (const AppUpdateData& entry : *response.data) {
        if (!entry.pkgName.contains(QLatin1String(".exe"))) continue;
        // A code that is not a decimal can never be compared, so never wins.
        const auto version = versionNumber(entry.newAppVer);
        if (!version) continue;
        // The first comparable entry is taken whatever its number; after that an equal one
        // replaces it, so among codes 120, 130, 130 the last entry wins.
        if (!best || *version >= bestVersion) {
            best = entry;
            bestVersion = *version;
        }
    }
    return best;
}
