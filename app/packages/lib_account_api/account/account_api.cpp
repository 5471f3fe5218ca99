/*
 * Sends an account request as an encrypted, signed POST and turns what happens into a success or
 * failure callback. doRequest checks that options are stored, builds the envelope and starts the
 * request coroutine, which encrypts the envelope, derives the headers from the result, probes the
 * connection, posts, waits and sorts the reply. Both share one Outcome, whose latch lets the first
 * result through and drops later ones. initWithConfigOptions has to store options before a request
 * can leave, and a running request works on its own copy of them.
 */
#include "app/packages/lib_account_api/account/account_api.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include "app/framework/task.h"
#include "app/packages/lib_account_api/account/utils/account_log.h"
#include "app/packages/lib_account_api/account/utils/account_util.h"
#include "app/packages/lib_account_api/account/utils/aes_util.h"
#include "app/packages/lib_account_api/device_util.h"
#include "app/utils/bounded_reply.h"
#include "app/utils/http_guard.h"

namespace {

const QString kApiTag = QStringLiteral("AccountAPI");
const QString kUnknown = QStringLiteral("unknown");

// Calls whose second arrival changes nothing (a read, ending a session that
// is already ended). Qt may send them again when a kept-alive connection
// turns out dropped, so a stale connection does not fail them; every other
// call reaches the service at most once.
bool changesNothingTwice(const QString& path) {
    // Exact matches against the literals in the operations, so a renamed path has to change here
    // too. A path not listed gets the send-once treatment: a repeated sendMsgCode, for example,
    // could send a second text message.
    return path == QLatin1String("/login/account/getPuKey") || path == QLatin1String("/session/check") ||
           path == QLatin1String("/logout/exit");
}

// Texts a screen may show; none carries a body, a key or an input.
const QString kNotInitialised = QStringLiteral("账号服务未初始化");
const QString kIncomplete = QStringLiteral("请求参数不完整");
const QString kBadAddress = QStringLiteral("账号服务地址无效");
const QString kBadSecret = QStringLiteral("账号服务配置无效");
const QString kUnreadableReply = QStringLiteral("账号服务应答无法解析");

QString failedStatusText(int status) { return QStringLiteral("账号服务请求失败（HTTP %1）").arg(status); }

// An absent value and an empty text count as the same.
bool isEmpty(const std::optional<QString>& value) { return !value || value->isEmpty(); }

// Errors of the connection itself, as opposed to those Qt derives from an
// HTTP status.
bool isTransportError(QNetworkReply::NetworkError error) { return error > 0 && error < 200; }

}  // namespace

// Delivers the first outcome only; a throwing onSuccess is traced.
class AccountAPI::Outcome {
public:
    // Shared by doRequest and the request coroutine, so whichever reports first consumes the one
    // answer.
    explicit Outcome(RequestCallback callback) : m_callback(std::move(callback)) {}
    void succeed(const Response& response) {
        if (m_done) return;
        // Set before the callback runs: if onSuccess throws or leads back here, a later fail()
        // finds the latch closed and cannot send a second answer.
        m_done = true;
        try {
            if (m_callback.onSuccess) m_callback.onSuccess(response);
        } catch (const std::exception& e) {
            AccountLog::printStackTrace(QString::fromUtf8(e.what()));
        } catch (...) {
            AccountLog::printStackTrace(QStringLiteral("unknown error in onSuccess"));
        }
    }
    void fail(const QString& code, const std::optional<QString>& desc, const std::optional<QString>& error) {
        if (m_done) return;
        m_done = true;
        try {
            // An empty std::function is skipped, yet the outcome still counts as delivered.
            if (m_callback.onFailure) m_callback.onFailure(code, desc, error);
        } catch (const std::exception& e) {
            AccountLog::printStackTrace(QString::fromUtf8(e.what()));
        } catch (...) {
            AccountLog::printStackTrace(QStringLiteral("unknown error in onFailure"));
        }
    }

private:
    RequestCallback m_callback;
    bool m_done = false;
};

AccountAPI& AccountAPI::getInstance() {
    static AccountAPI api;
    return api;
}

engine::Result<bool> AccountAPI::assertConfigProperties(const ConfigOptions& options) {
    // Without an application id the keys are not checked at all, so such options are stored even
    // with no address or secret; a request made with a missing secret or key id is then refused in
    // request().
    if (options.requestBase.appId.isEmpty()) return engine::Result<bool>::ok(true);
    if (isEmpty(options.url)) return engine::Result<bool>::fail("the account address (accountHost) is not set");
    if (isEmpty(options.accessKeyId)) return engine::Result<bool>::fail("accessKeyId is not set");
    if (isEmpty(options.accessKeySecret)) return engine::Result<bool>::fail("accessKeySecret is not set");
    return engine::Result<bool>::ok(true);
}

QCoro::Task<engine::Result<bool>> AccountAPI::initWithConfigOptions(ConfigOptions options) {
    // A failed check returns before anything is stored, so options from an earlier call stay in
    // force.
    const auto checked = assertConfigProperties(options);
    if (!checked) co_return checked;
    RequestBase& base = options.requestBase;
    // A missing fact goes out as "unknown", never as an empty text.
    if (isEmpty(base.versionName)) {
        const QString version = DeviceUtil::getVersionName();
        base.versionName = version.isEmpty() ? kUnknown : version;
    }
    if (isEmpty(base.devId)) {
        const QString id = DeviceUtil::getDeviceId();
        base.devId = id.isEmpty() ? kUnknown : id;
    }
    if (isEmpty(base.ua)) base.ua = DeviceUtil::getUserAgent().value_or(kUnknown);
    // Moved only after the defaults are filled in, because base refers into options.
    m_options = std::move(options);
    co_return engine::Result<bool>::ok(true);
}

// Keys go out in the order they are inserted here, since Json is an ordered map. The trace id is
// asked for anew with each body, while the other base values come from the stored options.
AccountAPI::Json AccountAPI::buildRequestBody(const ConfigOptions& options, const std::optional<Json>& params) {
    const RequestBase& b = options.requestBase;
    const auto text = [](const std::optional<QString>& value) { return value.value_or(QString()).toStdString(); };
    Json base = Json::object();
    base["appid"] = b.appId.toStdString();
    base["modelid"] = b.osId.toStdString();
    base["version"] = text(b.versionName);
    base["devid"] = text(b.devId);
    base["ua"] = text(b.ua);
    base["traceid"] = RequestBase::traceId().toStdString();
    Json envelope = Json::object();
    envelope["base"] = std::move(base);
    // Absent params and params that are not an object both become {}, so "param" is present in
    // either case. getPublicKey, which passes none, sends "param": {}.
    envelope["param"] = params && params->is_object() ? *params : Json::object();
    return envelope;
}

void AccountAPI::doRequest(const QString& path, std::optional<Json> params, RequestCallback callback) {
    auto outcome = std::make_shared<Outcome>(std::move(callback));
    if (!m_options) {
        AccountLog::d(kApiTag, "mConfigOptions is null, have you called initWithConfigOptions() method?");
        outcome->fail(kRefused, kNotInitialised, std::nullopt);
        return;
    }
    if (path.isEmpty()) {
        AccountLog::d(kApiTag, "requestPath is empty.");
        outcome->fail(kRefused, kIncomplete, std::nullopt);
        return;
    }
    try {
        Json envelope = buildRequestBody(*m_options, params);
        // A QCoro task runs at once up to its first wait, so a refused address or an unusable
        // secret answers the callback before doRequest returns. The outcome is passed as a copy so
        // that the catch below can still use it.
        fw::startTask(request(path, std::move(envelope), outcome), kApiTag);
    } catch (const std::exception& e) {
        AccountLog::printStackTrace(QString::fromUtf8(e.what()));
        outcome->fail(kRefused, kIncomplete, QString::fromUtf8(e.what()));
    }
}

QNetworkAccessManager& AccountAPI::manager() {
    // Created on first use as a child of the application object, which deletes it. The QPointer
    // then turns null instead of dangling.
    if (!m_manager) m_manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *m_manager;
}

// Takes its arguments by value: the coroutine outlives the doRequest call that started it, and
// references would dangle after the first wait.
QCoro::Task<void> AccountAPI::request(QString path, Json envelope, std::shared_ptr<Outcome> outcome) {
    AccountLog::d(kApiTag, "********************REQUEST START********************");
    // A copy, because reset() or a new initWithConfigOptions may change m_options while this
    // request waits.
    const ConfigOptions options = *m_options;
    const QUrl url(options.url.value_or(QString()) + path);
    AccountLog::d(kApiTag, "url: " + url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
    const auto end = [] { AccountLog::d(kApiTag, "********************REQUEST END********************"); };
    // Checked before encryption and before any connection is opened, so a refused address costs no
    // network traffic.
    if (const auto refused = HttpGuard::refusal(url)) {
        AccountLog::d(kApiTag, "address refused: " + *refused);
        outcome->fail(kRefused, kBadAddress, *refused);
        end();
        co_return;
    }
    // The same secret encrypts the body here and reads the reply at the end.
    const auto secret = options.encryptKeySecret();
    if (!secret || !options.accessKeyId) {
        AccountLog::d(kApiTag, "the access key is not configured");
        outcome->fail(kRefused, kBadSecret, std::nullopt);
        end();
        co_return;
    }
    // Has to precede the headers: getHeaderMap works on the encrypted bytes, and those same bytes
    // are posted.
    const auto body = AesUtil::encrypt(QByteArray::fromStdString(envelope.dump()), *secret, *secret);
    if (!body) {
        AccountLog::d(kApiTag, "encryption failed: " + QString::fromStdString(body.error()));
        outcome->fail(kRefused, kBadSecret, QString::fromStdString(body.error()));
        end();
        co_return;
    }

    QNetworkRequest request(url);
    // With redirects left alone, a 302 arrives as a plain status and ends in the "not 200" branch
    // as onFailure("302", ...).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-Ca-Version", "1.0");
    for (const auto& [name, value] :
         AccountUtil::getHeaderMap(path, body.value(), *options.accessKeyId, *options.accessKeySecret)) {
        // Qt's own header slot, so the request carries exactly one.
        if (name.compare("Content-type", Qt::CaseInsensitive) == 0)
            request.setHeader(QNetworkRequest::ContentTypeHeader, value);
        else
            request.setRawHeader(name.toLatin1(), HttpGuard::headerValue(value));
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.value().size());

    // Bounds the connection phase separately, with connectMs. Nothing has been posted at this
    // point, so a failure here means the service never saw the request.
    if (const auto unreachable = co_await HttpGuard::connectProbe(url, m_timeouts.connectMs)) {
        AccountLog::d(kApiTag, "no connection: " + *unreachable);
        outcome->fail(kTransport, QString(), *unreachable);
        end();
        co_return;
    }
    QNetworkReply* reply = changesNothingTwice(path)
                               ? manager().sendCustomRequest(request, "POST", body.value())
                               : HttpGuard::sendOnce(manager(), request, "POST", body.value());
    const auto* deadline = new ReplyDeadline(reply, m_timeouts.overallMs);
    // An account answer is one encrypted record of a few KB.
    auto* bounded = new BoundedReply(reply, BoundedReply::kJsonAnswer);
    // The reply is a child of the manager and can be destroyed during the wait. When the guard is
    // null, neither reply nor the helpers built on it may be touched.
    QPointer<QNetworkReply> guard(reply);
    co_await reply;
    if (!guard) {
        outcome->fail(kTransport, QString(), QStringLiteral("the request was dropped"));
        end();
        co_return;
    }
    // Releases the reply on each return below. deleteLater rather than delete, as this code may
    // have been resumed from one of the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // Without an HTTP response the attribute is an invalid variant and toInt gives 0, which the
    // code below takes as "no status arrived".
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray replyBody = bounded->take();
    // A connection lost after a 200 header is reported as "200", one lost before any header as
    // "-1".
    const QString remembered = status > 0 ? QString::number(status) : QString::fromLatin1(kTransport);
    // Tested before the status: a body the bound rejected is reported as "-1" even if a status had
    // arrived.
    if (!bounded->reason().isEmpty()) {
        AccountLog::d(kApiTag, "request failed: " + bounded->reason());
        outcome->fail(QString::fromLatin1(kTransport), QString(), bounded->reason());
        end();
        co_return;
    }
    // Qt numbers connection and proxy errors below 200 and those made from an HTTP status above. A
    // 404 gives error 203, so it passes this test and is reported by its status below.
    if (!deadline->reason().isEmpty() || isTransportError(reply->error()) || status <= 0) {
        const QString error = deadline->reason().isEmpty() ? reply->errorString() : deadline->reason();
        AccountLog::d(kApiTag, "request failed: " + error);
        outcome->fail(remembered, QString(), error);
        end();
        co_return;
    }
    // Other 2xx codes fail here as well, because only a 200 is expected to carry a readable
    // record.
    if (status != 200) {
        AccountLog::d(kApiTag, "HTTP status: " + QString::number(status));
        outcome->fail(remembered, failedStatusText(status), std::nullopt);
        end();
        co_return;
    }
    const auto read = Response::read(replyBody, *secret);
    if (!read) {
        AccountLog::d(kApiTag, "the reply cannot be read");
        outcome->fail(kUnreadable, kUnreadableReply, std::nullopt);
        end();
        co_return;
    }
    const Response& response = *read;
    // An HTTP 200 is not yet a success: the code inside the decrypted record decides, and any
    // other code goes to onFailure with the service's own description.
    if (response.code == "000000")
        outcome->succeed(response);
    else
        outcome->fail(response.code, response.desc, std::nullopt);
    end();
}
