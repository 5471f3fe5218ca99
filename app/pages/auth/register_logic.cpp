/*
 * Runs the requests behind the registration and password-reset screen. Sending a code stores the
 * msgid of the reply; submit needs that msgid, has the server check the typed code, takes pukey
 * and rcode from the reply and spends them on the final request. Both flows share submit's checks
 * and takeKey, and differ in the calls, the wrong-code number and the reporting. Each flow awaits
 * the network, so a life guard is tested after every wait before the controller's members are used
 * again.
 */
#include "app/pages/auth/register_logic.h"

#include "app/api/report/log_report_utils.h"
#include "app/components/toast_util.h"
#include "app/constants/routes.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/pages/auth/account_reply.h"
#include "app/services/session/login_session_manager.h"
#include "app/utils/check_utils.h"
#include "app/utils/log_util.h"

namespace {

const QString kWrongCode = QStringLiteral("验证码错误，请重新输入");

}  // namespace

RegisterMode registerModeFromType(int type) {
    return type == 2 ? RegisterMode::registerAccount : RegisterMode::forgetPwd;
}

void RegisterLogic::onClose() {
    countdown.stop();
    password.clear();
    confirmPassword.clear();
}

bool RegisterLogic::isPhoneValid() const { return CheckUtils::isPhoneNumber(phoneNumber.value()); }
bool RegisterLogic::isPwdValid() const { return CheckUtils::isValidPassword(password); }
bool RegisterLogic::isConfirmPwdValid() const { return CheckUtils::isValidPassword(confirmPassword); }

QCoro::Task<void> RegisterLogic::submit() {
    if (m_submitPending) {
        LogUtil::info(kTag, "a submit is pending; the tap is ignored");
        co_return;
    }
    // A local of the coroutine, so it lasts through the awaited flow below and is released on each
    // co_return.
    account_reply::Pending pending(this, m_submitPending);
    // Checked before any request, so a mismatch costs neither a network call nor the code.
    if (password != confirmPassword) {
        ToastUtil::showWarning(QStringLiteral("两次输入的密码不一致"));
        co_return;
    }
    fw::LifeGuard guard(this);
    const bool online = co_await account_reply::networkOrWarn();
    // The controller may have been closed during the wait, so the guard is tested first. Offline
    // needs no message here, as networkOrWarn is the one that warns.
    if (!guard || !online) co_return;
    // Only a successful sendVerifyCode fills msgid, so an empty one means there is no request the
    // typed code could be checked against.
    if (msgid.isEmpty()) {
        ToastUtil::showWarning(QStringLiteral("请先获取验证码"));
        co_return;
    }
    if (mode == RegisterMode::registerAccount)
        co_await registerAccount();
    else
        co_await forgetPwd();
}

// Stores the two values together or not at all: both are read into locals first, so a reply with
// only one of them leaves the members untouched and the caller stops before its second request.
bool RegisterLogic::takeKey(const QVariantMap& result) {
    const QJsonObject data = account_reply::data(result);
    const auto pk = account_reply::text(data, "pukey");
    const auto rc = account_reply::text(data, "rcode");
    if (!pk || !rc) {
        LogUtil::warning(kTag, "the code check reply lacks pukey or rcode; nothing is sent");
        ToastUtil::showWarning(QStringLiteral("验证失败，请稍后重试"));
        return false;
    }
    pukey = *pk;
    rcode = *rc;
    return true;
}

// Two requests in a row: the code check, then the registration with the rcode and pukey that the
// check returned. Success replaces all routes, with argument 1 opening the password tab.
QCoro::Task<void> RegisterLogic::registerAccount() {
    fw::LifeGuard guard(this);
    // Copied once, so the check, the registration and the report name the same number even if the
    // field is edited during a wait.
    const QString phone = phoneNumber.value();
    const AccountResult checked = co_await AccountVetraSdk::instance().verifyRegisterCode(phone, verifyCode, msgid);
    if (!guard) co_return;
    // Holds the reply the closing warning is about: the check's own if that failed, otherwise the
    // registration's, assigned below.
    AccountResult result = checked;
    if (LoginSessionManager::succeeded(checked)) {
        if (!takeKey(checked)) co_return;
        result = co_await AccountVetraSdk::instance().registerAccount(phone, rcode, pukey, password);
        if (!guard) co_return;
        if (LoginSessionManager::succeeded(result)) {
            ToastUtil::showSuccess(QStringLiteral("注册成功"));
            LogReportUtils::authReportLog("FD2502003002", phone);
            fw::Router::instance().replaceAll(route::auth, 1);
            co_return;
        }
    } else if (account_reply::code(checked) == QLatin1String("110201")) {
        // This one reply code gets a fixed text in place of the server's, and the report carries
        // the same text as its reason. Returning here keeps the general warning below from showing
        // a second toast.
        ToastUtil::showWarning(kWrongCode);
        LogReportUtils::authReportLog("FD2502003003", phone, {{"reason", kWrongCode.toStdString()}});
        co_return;
    }
    // Reached when the check failed for another reason or the registration was refused. The user
    // sees warningText, while the report gets the reply's desc.
    ToastUtil::showWarning(account_reply::warningText(result));
    LogReportUtils::authReportLog("FD2502003003", phone, {{"reason", account_reply::desc(result).toStdString()}});
}

// The same two steps as registerAccount, with the find-password calls. The final request names no
// phone, only rcode, the new password and pukey, and a failure is shown to the user but not
// reported.
QCoro::Task<void> RegisterLogic::forgetPwd() {
    fw::LifeGuard guard(this);
    const QString phone = phoneNumber.value();
    const AccountResult checked = co_await AccountVetraSdk::instance().checkFindPwdCode(phone, verifyCode, msgid);
    if (!guard) co_return;
    AccountResult result = checked;
    if (LoginSessionManager::succeeded(checked)) {
        if (!takeKey(checked)) co_return;
        result = co_await AccountVetraSdk::instance().submitFindPwd(rcode, password, pukey);
        if (!guard) co_return;
        if (LoginSessionManager::succeeded(result)) {
            ToastUtil::showSuccess(QStringLiteral("修改成功"));
            LogReportUtils::authReportLog("FD2502002002", phone);
            fw::Router::instance().replaceAll(route::auth, 1);
            co_return;
        }
    } else if (account_reply::code(checked) == QLatin1String("390202")) {
        // The reset check has its own number for a wrong code, so the 110201 test of the
        // registration flow would not match here.
        ToastUtil::showWarning(kWrongCode);
        co_return;
    }
    ToastUtil::showWarning(account_reply::warningText(result));
}

QCoro::Task<void> RegisterLogic::sendVerifyCode() {
    // Returns silently in these cases. The countdown blocks repeats after a success, and
    // m_codePending covers the time before it: a second click while the first request is still
    // waiting finds the countdown at 0 but the flag set.
    if (!isPhoneValid() || countdown.countdown.value() >= 1 || m_codePending) co_return;
    account_reply::Pending pending(this, m_codePending);
    fw::LifeGuard guard(this);
    const bool online = co_await account_reply::networkOrWarn();
    if (!guard || !online) co_return;
    auto& sdk = AccountVetraSdk::instance();
    const QString phone = phoneNumber.value();
    AccountResult result;
    if (mode == RegisterMode::registerAccount)
        result = co_await sdk.sendRegisterCode(phone);
    else
        result = co_await sdk.sendFindPwdCode(phone);
    if (!guard) co_return;
    if (LoginSessionManager::succeeded(result)) {
        // Kept for the later code check. If the reply has no msgid the result is an empty string,
        // and submit will ask for a code again. A failed send never gets here, so an earlier msgid
        // stays usable.
        msgid = account_reply::data(result).value(QStringLiteral("msgid")).toString();
        codeSent.set(true);
        startCountdown();
        co_return;
    }
    ToastUtil::showWarning(account_reply::warningText(result));
}

#include "moc_register_logic.cpp"
