#include "app/pages/auth/account_reply.h"

#include <QJsonDocument>

#include "app/components/toast_util.h"
#include "app/utils/network_util.h"

namespace account_reply {

QString desc(const AccountResult& result) { return result.value(QStringLiteral("desc")).toString(); }
QString code(const AccountResult& result) { return result.value(QStringLiteral("code")).toString(); }

QJsonObject data(const AccountResult& result) {
    return QJsonDocument::fromJson(result.value(QStringLiteral("data")).toString().toUtf8()).object();
}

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
