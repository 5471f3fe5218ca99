/*
 * Runs the two sign-in flows and the code request as coroutines of one shape: raise a pending
 * flag, check the network, call the account service, then go on or warn. The code flow depends on
 * an earlier getCode, whose reply leaves the msgid it sends back; the password flow fetches its
 * key and rcode itself on each attempt. The answer to a sign-in call goes to loginSuccess, which
 * fills the user record and leaves the page, or to refused.
 */
#include "app/pages/auth/auth_logic.h"

#include "app/api/report/log_report_utils.h"
#include "app/components/toast_util.h"
#include "app/constants/routes.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/auth/account_reply.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/session/session_checker.h"
#include "app/store/store.h"
#include "app/utils/check_utils.h"
#include "app/utils/log_util.h"

using account_reply::text;

// Any value but 1 selects the code form, so 0, 2 and -1 all do.
LoginMode loginModeFromType(int type) { return type == 1 ? LoginMode::pwdLogin : LoginMode::verifyCodeLogin; }

void AuthLogic::onClose() {
    countdown.stop();
    password.clear();
}

bool AuthLogic::isPhoneValid() const { return CheckUtils::isPhoneNumber(phoneNumber.value()); }
bool AuthLogic::isAccountValid() const { return CheckUtils::isPhoneNumber(account); }

// Only tests the flag; the flow it picks raises it, after its own input checks in the code flow.
QCoro::Task<void> AuthLogic::login() {
    if (loginPending()) {
        LogUtil::info(kTag, "a sign-in is pending; the tap is ignored");
        co_return;
    }
    if (loginMode == LoginMode::verifyCodeLogin)
        co_await verifyCodeLogin();
    else
        co_await pwdLogin();
}

QCoro::Task<void> AuthLogic::verifyCodeLogin() {
    if (!isPhoneValid() || !isVerifyCodeValid()) co_return;
    if (msgid.isEmpty()) {
        ToastUtil::showWarning(QStringLiteral("请先获取验证码"));
        co_return;
    }
    // Raised before the first wait, so a second tap already finds it set.
    account_reply::Pending pending(this, loginPending);
    // The controller can be destroyed during a wait, so the guard is tested after each one, before
    // a member is touched.
    fw::LifeGuard guard(this);
    const bool online = co_await account_reply::networkOrWarn();
    if (!guard || !online) co_return;
    // A copy, because the field can be edited while the request runs: the number sent is also the
    // one reported and stored.
    const QString phone = phoneNumber.value();
    LogReportUtils::authReportLog("FD2502001001", phone);
    const AccountResult result =
        co_await AccountVetraSdk::instance().loginByCode(phone, verifyCode, msgid, kSessionExpireSeconds);
    if (!guard) co_return;
    if (LoginSessionManager::succeeded(result)) {
        loginSuccess(result, phone);
        co_return;
    }
    refused(result, phone);
}

QCoro::Task<void> AuthLogic::pwdLogin() {
    account_reply::Pending pending(this, loginPending);
    fw::LifeGuard guard(this);
    const bool online = co_await account_reply::networkOrWarn();
    if (!guard || !online) co_return;
    const AccountResult key = co_await AccountVetraSdk::instance().getPublicKey();
    if (!guard) co_return;
    if (!LoginSessionManager::succeeded(key)) {
        ToastUtil::showWarning(account_reply::warningText(key));
        co_return;
    }
    const QJsonObject data = account_reply::data(key);
    // Both members are needed for the password call; a reply with one of them stops here and
    // leaves the previous pukey and rcode in place.
    const auto pk = text(data, "pukey");
    const auto rc = text(data, "rcode");
    if (!pk || !rc) {
        LogUtil::warning(kTag, "the public key reply lacks pukey or rcode");
        ToastUtil::showWarning(QStringLiteral("登录失败，请稍后重试"));
        co_return;
    }
    pukey = *pk;
    rcode = *rc;
    const QString loginId = account;
    LogReportUtils::authReportLog("FD2502001002", loginId);
    const AccountResult result =
        co_await AccountVetraSdk::instance().loginByPassword(loginId, password, pukey, rcode, kSessionExpireSeconds);
    if (!guard) co_return;
    if (LoginSessionManager::succeeded(result)) {
        loginSuccess(result, loginId);
        co_return;
    }
    refused(result, loginId);
}

void AuthLogic::refused(const AccountResult& result, const QString& phone) {
    ToastUtil::showWarning(account_reply::warningText(result));
    LogReportUtils::authReportLog("FD2502001003", phone, {{"reason", account_reply::desc(result).toStdString()}});
}

bool AuthLogic::loginSuccess(const AccountResult& result, const QString& phone) {
    const QJsonObject data = account_reply::data(result);
    const auto userId = text(data, "userid");
    const auto session = text(data, "session");
    const auto sign = text(data, "sign");
    // Tested before the first write, so a partial reply never leaves a user id without its
    // session.
    if (!userId || !session || !sign) {
        LogUtil::warning(kTag, "the sign-in reply lacks userid, session or sign; nothing is stored");
        ToastUtil::showWarning(QStringLiteral("登录失败，请稍后重试"));
        return false;
    }
    UserInfo& user = UserInfo::instance();
    user.userId = *userId;
    user.session = *session;
    user.phone = phone;
    if (auto bus = fw::Registry::instance().find<SessionEventBus>()) bus->resetSessionExpired();
    fw::startTask(LoginSessionManager::saveSession(phone, *session, *sign, *userId), kTag);
    password.clear();
    // The user record is filled before home replaces the routes, and the password is cleared first
    // too. Replacing the routes can close this controller, so the lines after it use no instance
    // member.
    fw::Router::instance().replaceAll(route::home);
    SessionChecker::instance().start();
    fw::startTask(LoginSessionManager::getUserInfo(), kTag);
    return true;
}

QCoro::Task<void> AuthLogic::getCode() {
    if (m_codePending) co_return;
    account_reply::Pending pending(this, m_codePending);
    fw::LifeGuard guard(this);
    const bool online = co_await account_reply::networkOrWarn();
    if (!guard || !online) co_return;
    // Tested after the network wait, since the number may have changed meanwhile. A countdown of 1
    // still refuses; 0 lets the request through.
    if (!isPhoneValid() || countdown.countdown.value() >= 1) co_return;
    // Set before the request goes out, so the send button shows the wait at once.
    codeSent.set(true);
    startCountdown();
    const AccountResult result = co_await AccountVetraSdk::instance().sendLoginCode(phoneNumber.value());
    if (!guard) co_return;
    if (LoginSessionManager::succeeded(result)) {
        // A reply without msgid leaves it empty, and verifyCodeLogin then asks for a code first.
        msgid = account_reply::data(result).value(QStringLiteral("msgid")).toString();
        co_return;
    }
    ToastUtil::showWarning(account_reply::warningText(result));
}

#include "moc_auth_logic.cpp"
