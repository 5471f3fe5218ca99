/*
 * Stores, checks and restores a login. tryAutoLogin reads the saved userId and session and has the
 * account SDK check them; on success _loginSuccess copies them into UserInfo, starts the session
 * checker and launches getUserInfo, which publishes the membership and calls the listener. The
 * session and sign values pass through DataProtector on their way to the preferences. saveSession
 * and clearSession change the preferences alone, so UserInfo and the member data keep what they
 * held.
 */
#include "app/services/session/login_session_manager.h"

#include "app/api/business_api.h"
#include "app/framework/hook_slot.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/preferences/pref_util.h"
#include "app/services/session/session_checker.h"
#include "app/store/store.h"
#include "app/utils/crypto/data_protector.h"
#include "app/utils/log_util.h"

namespace {

const char* kManagerTag = LoginSessionManager::kTag;

// A function-local static is built on first use, so the slot does not depend on the order in which
// other files' statics are built.
fw::HookSlot<std::function<void()>>& membershipListener() {
    static fw::HookSlot<std::function<void()>> slot("LoginSessionManager::setMembershipListener");
    return slot;
}

}  // namespace

fw::Observable<std::optional<MemberData>>& LoginSessionManager::memberData() {
    static fw::Observable<std::optional<MemberData>> data;
    return data;
}

// The refresh runs on each call, also when the new data equals the old.
void LoginSessionManager::setMemberData(std::optional<MemberData> data) {
    memberData().setQuietly(std::move(data));
    memberData().refresh();
}

// Both conditions must hold: code "000000" with a non-empty error text fails, and so does a result
// without a code. An error that is missing, null or empty counts as none.
bool LoginSessionManager::succeeded(const AccountResult& result) {
    const QVariant error = result.value(QStringLiteral("error"));
    const bool hasError = error.isValid() && !error.isNull() && !error.toString().isEmpty();
    return result.value(QStringLiteral("code")).toString() == QLatin1String("000000") && !hasError;
}

// nullopt means nothing is stored, while an empty text means the value was cleared; callers have
// to tell the two apart.
std::optional<QString> LoginSessionManager::readProtected(const QString& key) {
    const auto stored = PrefUtil::getValue<QString>(key);
    if (!stored) return std::nullopt;
    // clearSession leaves an empty text, which is not a credential.
    if (stored->isEmpty()) return QString();
    return DataProtector::unprotect(key, *stored);
}

bool LoginSessionManager::writeProtected(const QString& key, const QString& value) {
    // An empty value skips the sealing, to match readProtected, which answers an empty text
    // without unprotecting it.
    if (value.isEmpty()) return PrefUtil::setValue<QString>(key, QString());
    const auto sealed = DataProtector::protect(key, value);
    // When sealing fails nothing is written: the earlier preference stays, and the plain value is
    // not stored in its place.
    if (!sealed) return false;
    return PrefUtil::setValue<QString>(key, *sealed);
}

QCoro::Task<bool> LoginSessionManager::tryAutoLogin() {
    const auto userId = PrefUtil::getValue<QString>(QStringLiteral("userId"));
    const auto session = readProtected(QStringLiteral("session"));
    // After clearSession both values are present but empty, so they pass this test; the trimmed
    // check in _verifySessionWithServer is what ends the login then.
    if (!userId || !session) {
        LogUtil::info(kManagerTag, "userId or session is null");
        co_return false;
    }
    co_return co_await _verifySessionWithServer(*session, *userId);
}

QCoro::Task<bool> LoginSessionManager::_verifySessionWithServer(QString session, QString userId) {
    LogUtil::info(kManagerTag, "begin handle verifySessionWithServer");
    if (userId.trimmed().isEmpty() || session.trimmed().isEmpty()) {
        LogUtil::info(kManagerTag, "verifySessionWithServer, userId or session is null!");
        co_return false;
    }
    const AccountResult result = co_await AccountVetraSdk::instance().checkSession(session, userId);
    LogUtil::info(kManagerTag, "checkSession result: " + result.value(QStringLiteral("code")).toString());
    // A rejected check leaves the stored credentials in place.
    if (!succeeded(result)) co_return false;
    co_await _loginSuccess();
    co_return true;
}

// Takes its values from the preferences, so these must already hold this login when it runs.
QCoro::Task<void> LoginSessionManager::_loginSuccess() {
    LogUtil::info(kManagerTag, "begin handle loginSuccess");
    UserInfo& user = UserInfo::instance();
    user.userId = PrefUtil::getValue<QString>(QStringLiteral("userId"));
    user.session = readProtected(QStringLiteral("session"));
    user.phone = PrefUtil::getValue<QString>(QStringLiteral("phone"));
    // The bus is optional: without one registered the login goes on.
    if (auto bus = fw::Registry::instance().find<SessionEventBus>()) bus->resetSessionExpired();
    LogUtil::info(kManagerTag, "begin start sessionChecker");
    SessionChecker::instance().start();
    LogUtil::info(kManagerTag, "after start sessionChecker");
    // Started and not awaited, so the login's answer does not wait for the membership, and a
    // failed request does not undo the login.
    fw::startTask(getUserInfo(), kManagerTag);
    LogUtil::info(kManagerTag, "after getUserInfo");
    co_return;
}

QCoro::Task<void> LoginSessionManager::saveSession(QString phone, QString session, QString sign, QString userId) {
    // The writes run in this order and the chain stops at the first that fails. The outcome goes
    // to the log alone, as the coroutine returns no value.
    const bool saved = PrefUtil::setValue<QString>(QStringLiteral("userId"), userId) &&
                       writeProtected(QStringLiteral("session"), session) &&
                       writeProtected(QStringLiteral("sign"), sign) &&
                       PrefUtil::setValue<QString>(QStringLiteral("phone"), phone);
    if (saved)
        LogUtil::info(kManagerTag, "saveSession userId: " + userId);
    else
        LogUtil::error(kManagerTag,
                       "saveSession failed, userId: " + userId + ", error: the session could not be stored");
    co_return;
}

QCoro::Task<void> LoginSessionManager::clearSession() {
    for (const char* key : {"userId", "session", "sign", "phone"})
        PrefUtil::setValue<QString>(QString::fromLatin1(key), QString());
    LogUtil::info(kManagerTag, "clearSession");
    co_return;
}

QCoro::Task<void> LoginSessionManager::getUserInfo() {
    LogUtil::info(kManagerTag, "begin handle getUserMembershipInfo");
    // Kept from before the request to match the reply: asked under session A with B signed in by
    // the time it arrives, the two differ and A's membership is dropped.
    const std::optional<QString> session = UserInfo::instance().session;
    const auto reply = co_await BusinessApi::getUserMembershipInfo();
    // Signed out (or in as someone else) meanwhile: not this user's membership.
    if (UserInfo::instance().session != session) co_return;
    // A failed request keeps the earlier member data and does not call the listener.
    if (!reply) {
        LogUtil::info(kManagerTag, "getUserMembershipInfo failed: " + QString::fromStdString(reply.error()));
        co_return;
    }
    setMemberData(reply.value().data);
    LogUtil::info(kManagerTag, "after handle getUserMembershipInfo");
    // Called after setMemberData, so the listener finds the new membership in place.
    if (const auto* listener = membershipListener().get()) (*listener)();
    LogUtil::info(kManagerTag, "after handle initSwitch");
}

void LoginSessionManager::setMembershipListener(std::function<void()> listener) {
    membershipListener().install(std::move(listener));
}
