#pragma once
// The update check: one signed POST of {"base", "param"} to
// <updateHost>/hardware/firmware/checkAppVersion with the account service's
// access key pair ("hardware" HMAC-SHA1 over path, Content-MD5, Date and
// Nonce from the component's clock). Its own request, not the shared
// clients': redirects are not followed, the address must pass HttpGuard,
// 5 s to connect and 30 s in all. Failures never raise: a status other than
// 200 comes back as that status ("请求失败，状态码：<status>"), anything else
// (no connection, time-out, malformed UTF-8 or JSON, a wrongly typed key)
// as "-1" ("exception <error>"). Nothing of the body, headers or reply is
// logged. UI thread only; calls overlap freely.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/models/update/update_records.h"

struct UpdateApiTimeouts {
    int connectMs = 5000;
    int overallMs = 30000;
};

class UpdateApi {
public:
    static constexpr const char* kTag = "UpdateApi";
    static constexpr const char* kTransportCode = "-1";

    static QCoro::Task<AppUpdateResponse> checkUpdate();
    // {"base": {appid, deviceId, lang, modelId, pVer, productId, romVer,
    // clientVer}, "param": {}} in this order.
    static QCoro::Task<nlohmann::ordered_json> buildRequestBody(QString appId);
    // The newest package whose name contains ".exe" (case-sensitive): the
    // largest version code, the later one among equals; an entry whose code
    // is not a decimal is skipped. None when nothing is left.
    static std::optional<AppUpdateData> getLatestAppData(const AppUpdateResponse& response);

    // The path as the service signs it.
    static QString checkPath();
    // Milliseconds since the epoch in lower-case hex, no leading zeros.
    static QString nonceText(const QDateTime& instant);
    // "Authorization", "Content-MD5", "Date", "Nonce", in this order.
    static std::vector<std::pair<QByteArray, QByteArray>> signedHeaders(const QString& path, const QByteArray& body,
                                                                        const QString& accessKeyId,
                                                                        const QString& accessKeySecret,
                                                                        const QString& date, const QString& nonce);

    static void setTimeouts(UpdateApiTimeouts timeouts);
};
