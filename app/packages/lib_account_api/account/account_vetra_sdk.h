/*
 * Separates the account calls into a facade for callers, an abstract platform and a default
 * implementation, so that the implementation can be swapped while callers keep the same object.
 * The three classes repeat the same set of calls with the same parameters, so a new call or a
 * changed signature has to be carried through all of them. None of them declares a member for a
 * session, a code or a message id: the caller keeps these values between steps and passes them in
 * again. Each call is a coroutine, and its outcome is there only once the task has been awaited.
 */
#pragma once
// The facade through which the application calls the account service. Each
// method yields one result map:
//   success:     {"code": "000000", "data": JSON text or ""}
//   failure:     {"code", "desc" ("" when none), "error" (text or null)}
//   local error: {"code": "9999", "desc": "Error parsing result from native
//                 sdk", "data": the error's text}
// A refused request (see AccountAPI) arrives as a failure with our own
// code. AccountVetraSdk forwards to AccountVetraSdkPlatform::instance(),
// by default MethodChannelAccountVetraSdk, which calls AccountAPI in this
// process. UI thread only; never blocks.

#include <QString>
#include <QVariantMap>

#include <memory>

#include <qcoro/qcorotask.h>

#include "app/packages/lib_account_api/account/entity/config_options.h"
#include "engine/result.h"

using AccountResult = QVariantMap;

// Every call is pure virtual, so a replacement given to setInstance, such as a test double, must
// implement the whole set before it can be constructed.
class AccountVetraSdkPlatform {
public:
    // Needed because setInstance takes ownership through a pointer to this base; without a virtual
    // destructor, deleting a derived platform that way would be undefined.
    virtual ~AccountVetraSdkPlatform() = default;
    static AccountVetraSdkPlatform& instance();
    // Replaces the implementation (nullptr restores the default).
    static void setInstance(std::unique_ptr<AccountVetraSdkPlatform> platform);

    // Unlike the other calls this yields an engine::Result, so there is no "code" entry to look
    // up. Parameters are taken by value here and below because a coroutine may outlive the
    // caller's arguments: its frame keeps its own copies, where a reference could dangle after the
    // first suspension.
    virtual QCoro::Task<engine::Result<bool>> init(ConfigOptions options) = 0;
    virtual QCoro::Task<AccountResult> getPublicKey() = 0;
    virtual QCoro::Task<AccountResult> loginByPassword(QString loginId, QString password, QString publicKey,
                                                       QString rCode, int expire) = 0;
    virtual QCoro::Task<AccountResult> sendLoginCode(QString phone) = 0;
    virtual QCoro::Task<AccountResult> loginByCode(QString phone, QString mCode, QString msgId, int expire) = 0;
    virtual QCoro::Task<AccountResult> checkSession(QString session, QString userId) = 0;
    virtual QCoro::Task<AccountResult> exitForLogout(QString session, QString userId) = 0;
    virtual QCoro::Task<AccountResult> sendRegisterCode(QString phone) = 0;
    virtual QCoro::Task<AccountResult> verifyRegisterCode(QString phone, QString mCode, QString msgId) = 0;
    // The publicKey comes before the password here, while submitFindPwd takes the password first.
    // All are QString, so the compiler accepts a swapped pair without a word.
    virtual QCoro::Task<AccountResult> registerAccount(QString phone, QString rCode, QString publicKey,
                                                       QString password) = 0;
    virtual QCoro::Task<AccountResult> sendFindPwdCode(QString phone) = 0;
    virtual QCoro::Task<AccountResult> checkFindPwdCode(QString phone, QString mCode, QString msgId) = 0;
    virtual QCoro::Task<AccountResult> submitFindPwd(QString rCode, QString password, QString publicKey) = 0;
};

// Marking each method override turns a signature that drifts from the base into a compile error
// instead of a silent new overload.
class MethodChannelAccountVetraSdk : public AccountVetraSdkPlatform {
public:
    QCoro::Task<engine::Result<bool>> init(ConfigOptions options) override;
    QCoro::Task<AccountResult> getPublicKey() override;
    QCoro::Task<AccountResult> loginByPassword(QString loginId, QString password, QString publicKey, QString rCode,
                                               int expire) override;
    QCoro::Task<AccountResult> sendLoginCode(QString phone) override;
    QCoro::Task<AccountResult> loginByCode(QString phone, QString mCode, QString msgId, int expire) override;
    QCoro::Task<AccountResult> checkSession(QString session, QString userId) override;
    QCoro::Task<AccountResult> exitForLogout(QString session, QString userId) override;
    QCoro::Task<AccountResult> sendRegisterCode(QString phone) override;
    QCoro::Task<AccountResult> verifyRegisterCode(QString phone, QString mCode, QString msgId) override;
    QCoro::Task<AccountResult> registerAccount(QString phone, QString rCode, QString publicKey,
                                               QString password) override;
    QCoro::Task<AccountResult> sendFindPwdCode(QString phone) override;
    QCoro::Task<AccountResult> checkFindPwdCode(QString phone, QString mCode, QString msgId) override;
    QCoro::Task<AccountResult> submitFindPwd(QString rCode, QString password, QString publicKey) override;
};

class AccountVetraSdk {
public:
    static AccountVetraSdk& instance();
    // The "code" of a local error map; compare against this constant to tell such an error from
    // the service's own codes.
    static constexpr const char* kLocalErrorCode = "9999";

    QCoro::Task<engine::Result<bool>> init(ConfigOptions options);
    QCoro::Task<AccountResult> getPublicKey();
    QCoro::Task<AccountResult> loginByPassword(QString loginId, QString password, QString publicKey, QString rCode,
                                               int expire);
    QCoro::Task<AccountResult> sendLoginCode(QString phone);
    QCoro::Task<AccountResult> loginByCode(QString phone, QString mCode, QString msgId, int expire);
    QCoro::Task<AccountResult> checkSession(QString session, QString userId);
    QCoro::Task<AccountResult> exitForLogout(QString session, QString userId);
    QCoro::Task<AccountResult> sendRegisterCode(QString phone);
    QCoro::Task<AccountResult> verifyRegisterCode(QString phone, QString mCode, QString msgId);
    // "register" is a reserved word of C++.
    QCoro::Task<AccountResult> registerAccount(QString phone, QString rCode, QString publicKey, QString password);
    QCoro::Task<AccountResult> sendFindPwdCode(QString phone);
    QCoro::Task<AccountResult> checkFindPwdCode(QString phone, QString mCode, QString msgId);
    QCoro::Task<AccountResult> submitFindPwd(QString rCode, QString password, QString publicKey);

private:
    // Private, so that code outside the class reaches the facade through instance().
    AccountVetraSdk() = default;
};
