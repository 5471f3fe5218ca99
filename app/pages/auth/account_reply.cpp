/*
 * Reads the account service's result maps for the sign-in flows, giving a code, a user message, or
 * the payload and its checked members. A missing or ill-typed entry comes out empty, so callers
 * test for emptiness.
 */
#include "app/pages/auth/account_reply.h"

#include <QJsonDocument>

#include "app/components/toast_util.h"
#include "app/l10n/app_localizations.h"
#include "app/packages/lib_account_api/account/account_api.h"
#include "app/utils/network_util.h"

namespace account_reply {

QString desc(const AccountResult& result) { return result.value(QStringLiteral("desc")).toString(); }
QString code(const AccountResult& result) { return result.value(QStringLiteral("code")).toString(); }

// An "error" entry counts as a broken connection only when "desc" is empty.
QString warningText(const AccountResult& result) {
    const QString text = desc(result);
    const bool transport = code(result) == QLatin1String(AccountAPI::kTransport) ||
                           (text.isEmpty() && !result.value(QStringLiteral("error")).toString().isEmpty());
    if (!transport) return text;
    return AppLocalizations::pick(QStringLiteral("无法连接服务器，请检查网络后重试"),
                                  QStringLiteral("Cannot reach the server. Check the network and try again."));
}

// The payload is JSON inside a text, hence the second parse; an array gives an empty object too.
QJsonObject data(const AccountResult& result) {
    return QJsonDocument::fromJson(result.value(QStringLiteral("data")).toString().toUtf8()).object();
}

// Numbers are refused, not converted: {"userid": 7} gives nullopt.
std::optional<QString> text(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

QCoro::Task<bool> networkOrWarn() {
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!online) ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
    co_return online;
}

}  // namespace account_reply
