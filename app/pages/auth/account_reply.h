#pragma once
// Small pieces the account screens' flows share: reading a result map, the
// network check with its warning, and the flag of a pending flow. UI thread
// only.

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "app/packages/lib_account_api/account/account_vetra_sdk.h"

namespace account_reply {

QString desc(const AccountResult& result);
// What a failed result's warning says: the service's own text, or, when the
// service could not be reached (or the connection broke before its answer),
// that it could not be reached, in the language in use.
QString warningText(const AccountResult& result);
QString code(const AccountResult& result);
// The reply's "data" text as a JSON object (empty when it is not one).
QJsonObject data(const AccountResult& result);
// A member of `object` that must be a non-empty text.
std::optional<QString> text(const QJsonObject& object, const char* key);
// True when the network is up; otherwise warns "网络连接失败，请检查网络".
QCoro::Task<bool> networkOrWarn();

// Set while a flow runs, cleared however it ends. The flag is a member of
// `owner`: a flow that outlives its screen leaves it alone.
// An observable flag tells its screen, which shows the flow running.
template <typename Flag>
class Pending {
public:
    Pending(QObject* owner, Flag& flag) : m_owner(owner), m_flag(flag) { set(true); }
    ~Pending() {
        if (m_owner) set(false);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

private:
    void set(bool on) {
        if constexpr (std::is_same_v<Flag, bool>)
            m_flag = on;
        else
            m_flag.set(on);
    }
    QPointer<QObject> m_owner;
    Flag& m_flag;
};

}  // namespace account_reply
