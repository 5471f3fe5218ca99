/*
 * Turns the callback-style account client into awaitable calls that yield a result map.
 * AccountVetraSdk is the front used on the UI thread; it forwards to the current platform object,
 * by default MethodChannelAccountVetraSdk, which calls AccountAPI. There, pending() wraps one
 * operation, maps its success, failure or exception to an AccountResult and completes the waiting
 * task with it. The platform sits in one replaceable slot that is read anew on each call. init
 * stands apart and passes the client's Result through unmapped.
 */
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"

#include "app/framework/callback_awaiter.h"
#include "app/framework/checks.h"
#include "app/packages/lib_account_api/account/account_api.h"

namespace {

using Start = std::function<void(const RequestCallback&)>;
using Resolver = std::function<void(AccountResult)>;

// A success has "code" and "data" but no "desc"; a failure has "desc" and "error" but no "data".
AccountResult successMap(const Response& response) { return {{"code", response.code}, {"data", response.data}}; }

// An absent description becomes an empty text, while an absent error stays in the map as a null
// value, so all three keys can be read either way.
AccountResult failureMap(const QString& code, const std::optional<QString>& desc, const std::optional<QString>& error) {
    return {{"code", code}, {"desc", desc.value_or(QString())}, {"error", error ? QVariant(*error) : QVariant()}};
}

// For exceptions thrown while an operation is being started. The error text goes under "data", not
// under "error" as in failureMap.
AccountResult localErrorMap(const QString& error) {
    return {{"code", QString::fromLatin1(AccountVetraSdk::kLocalErrorCode)},
            {"desc", QStringLiteral("Error parsing result from native sdk")},
            {"data", error}};
}

// One pending result per call, completed by the request's one outcome.
QCoro::Task<AccountResult> pending(Start start) {
    // Owns the operation by move, so nothing in it refers to the caller's stack while the result
    // is awaited.
    std::function<void(Resolver)> begin = [start = std::move(start)](Resolver resolve) {
        RequestCallback callback;
        // Both callbacks hold a copy of the same resolver; the client answers just one of them.
        callback.onSuccess = [resolve](const Response& response) { resolve(successMap(response)); };
        callback.onFailure = [resolve](const QString& code, const std::optional<QString>& desc,
                                       const std::optional<QString>& error) { resolve(failureMap(code, desc, error)); };
        try {
            // Refusals such as an empty argument answer during this very call, so resolve may run
            // before start returns.
            start(callback);
        } catch (const std::exception& e) {
            // Without this an exception from the operation would leave its waiter with no result
            // map; callers get a failure as a map instead.
            resolve(localErrorMap(QString::fromUtf8(e.what())));
        } catch (...) {
            resolve(localErrorMap(QStringLiteral("unknown error")));
        }
    };
    co_return co_await fw::awaitCallback<AccountResult>(std::move(begin));
}

AccountAPI& api() { return AccountAPI::getInstance(); }

// A function-local static, built with the default platform on first use, so it does not depend on
// the initialisation order of other files.
std::unique_ptr<AccountVetraSdkPlatform>& platformSlot() {
    static std::unique_ptr<AccountVetraSdkPlatform> platform = std::make_unique<MethodChannelAccountVetraSdk>();
    return platform;
}

}  // namespace

// The reference is good until the next setInstance, which destroys the object behind it; fetch it
// per call rather than keeping it.
AccountVetraSdkPlatform& AccountVetraSdkPlatform::instance() { return *platformSlot(); }

void AccountVetraSdkPlatform::setInstance(std::unique_ptr<AccountVetraSdkPlatform> platform) {
    // Null brings back the default, so the slot is never empty and instance() can dereference it
    // unchecked.
    platformSlot() = platform ? std::move(platform) : std::make_unique<MethodChannelAccountVetraSdk>();
}

QCoro::Task<engine::Result<bool>> MethodChannelAccountVetraSdk::init(ConfigOptions options) {
    // The only call here without pending(): the client already offers it as a task, and its error
    // is a Result rather than a code.
    co_return co_await api().initWithConfigOptions(std::move(options));
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::getPublicKey() {
    // This method is no coroutine itself; it hands back the task pending() created, and that task
    // owns the lambda.
    return pending([](const RequestCallback& cb) { api().getPublicKey(cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::loginByPassword(QString loginId, QString password,
                                                                         QString publicKey, QString rCode, int expire) {
    // Captures by value because the method returns while the request is still running and its
    // parameters are gone by then. The same holds for the lambdas below.
    return pending(
        [=](const RequestCallback& cb) { api().loginByPwd8(loginId, password, publicKey, rCode, expire, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::sendLoginCode(QString phone) {
    return pending([=](const RequestCallback& cb) { api().sendMsgCodeForLogin(phone, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::loginByCode(QString phone, QString mCode, QString msgId,
                                                                     int expire) {
    // Maps to checkCodeForLogin: the check of the texted code is itself the login step.
    return pending([=](const RequestCallback& cb) { api().checkCodeForLogin(phone, mCode, msgId, expire, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::checkSession(QString session, QString userId) {
    return pending([=](const RequestCallback& cb) { api().checkSession(session, userId, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::exitForLogout(QString session, QString userId) {
    return pending([=](const RequestCallback& cb) { api().exitForLogout(session, userId, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::sendRegisterCode(QString phone) {
    return pending([=](const RequestCallback& cb) { api().sendMsgCodeForRegister(phone, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::verifyRegisterCode(QString phone, QString mCode,
                                                                            QString msgId) {
    // Goes to checkCodeForRegister, which takes no expire, unlike the login check.
    return pending([=](const RequestCallback& cb) { api().checkCodeForRegister(phone, mCode, msgId, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::registerAccount(QString phone, QString rCode,
                                                                         QString publicKey, QString password) {
    // The order rCode, publicKey, password has to match submitForRegister; the compiler cannot
    // tell these strings apart.
    return pending([=](const RequestCallback& cb) { api().submitForRegister(phone, rCode, publicKey, password, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::sendFindPwdCode(QString phone) {
    return pending([=](const RequestCallback& cb) { api().sendMsgCodeForFindPwd(phone, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::checkFindPwdCode(QString phone, QString mCode, QString msgId) {
    return pending([=](const RequestCallback& cb) { api().checkCodeForFindPwd(phone, mCode, msgId, cb); });
}

QCoro::Task<AccountResult> MethodChannelAccountVetraSdk::submitFindPwd(QString rCode, QString password,
                                                                       QString publicKey) {
    // Here password comes before publicKey, the reverse of registerAccount.
    return pending([=](const RequestCallback& cb) { api().submitForFindPwd(rCode, password, publicKey, cb); });
}

AccountVetraSdk& AccountVetraSdk::instance() {
    // Runs on each access, not only the first, so a later call from another thread is checked as
    // well.
    fw::assertUiThread("AccountVetraSdk::instance");
    static AccountVetraSdk sdk;
    return sdk;
}

namespace {
// Looked up per call and never stored, so a platform set with setInstance serves the very next
// call.
AccountVetraSdkPlatform& platform() { return AccountVetraSdkPlatform::instance(); }
}  // namespace

QCoro::Task<engine::Result<bool>> AccountVetraSdk::init(ConfigOptions options) {
    // Like the forwards below, returns the platform's task directly without a coroutine of its
    // own, so results arrive unchanged.
    return platform().init(std::move(options));
}
QCoro::Task<AccountResult> AccountVetraSdk::getPublicKey() { return platform().getPublicKey(); }
QCoro::Task<AccountResult> AccountVetraSdk::loginByPassword(QString loginId, QString password, QString publicKey,
                                                            QString rCode, int expire) {
    return platform().loginByPassword(loginId, password, publicKey, rCode, expire);
}
QCoro::Task<AccountResult> AccountVetraSdk::sendLoginCode(QString phone) { return platform().sendLoginCode(phone); }
QCoro::Task<AccountResult> AccountVetraSdk::loginByCode(QString phone, QString mCode, QString msgId, int expire) {
    return platform().loginByCode(phone, mCode, msgId, expire);
}
QCoro::Task<AccountResult> AccountVetraSdk::checkSession(QString session, QString userId) {
    return platform().checkSession(session, userId);
}
QCoro::Task<AccountResult> AccountVetraSdk::exitForLogout(QString session, QString userId) {
    return platform().exitForLogout(session, userId);
}
QCoro::Task<AccountResult> AccountVetraSdk::sendRegisterCode(QString phone) {
    return platform().sendRegisterCode(phone);
}
QCoro::Task<AccountResult> AccountVetraSdk::verifyRegisterCode(QString phone, QString mCode, QString msgId) {
    return platform().verifyRegisterCode(phone, mCode, msgId);
}
QCoro::Task<AccountResult> AccountVetraSdk::registerAccount(QString phone, QString rCode, QString publicKey,
                                                            QString password) {
    // Keeps the platform's order of publicKey before password; the login and recovery forwards
    // have them the other way round.
    return platform().registerAccount(phone, rCode, publicKey, password);
}
QCoro::Task<AccountResult> AccountVetraSdk::sendFindPwdCode(QString phone) { return platform().sendFindPwdCode(phone); }
QCoro::Task<AccountResult> AccountVetraSdk::checkFindPwdCode(QString phone, QString mCode, QString msgId) {
    return platform().checkFindPwdCode(phone, mCode, msgId);
}
QCoro::Task<AccountResult> AccountVetraSdk::submitFindPwd(QString rCode, QString password, QString publicKey) {
    return platform().submitFindPwd(rCode, password, publicKey);
}
