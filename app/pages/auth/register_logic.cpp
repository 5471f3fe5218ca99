#include "app/pages/auth/register_logic.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "app/components/toast_util.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/services/session/login_session_manager.h"
#include "app/utils/check_utils.h"
#include "app/utils/log_util.h"
#include "app/utils/network_util.h"
#include "app/utils/report/log_report_utils.h"

namespace {

const QString kWrongCode = QStringLiteral("验证码错误，请重新输入");

QString codeOf(const AccountResult& r) { return r.value(QStringLiteral("code")).toString(); }
QString desc(const AccountResult& r) { return r.value(QStringLiteral("desc")).toString(); }
QJsonObject dataOf(const AccountResult& r) {
    return QJsonDocument::fromJson(r.value(QStringLiteral("data")).toString().toUtf8()).object();
}

struct Pending {
    explicit Pending(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Pending() { m_flag = false; }
    bool& m_flag;
};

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
    Pending pending(m_submitPending);
    if (password != confirmPassword) {
        ToastUtil::showWarning(QStringLiteral("两次输入的密码不一致"));
        co_return;
    }
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return;
    if (!online) {
        ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
        co_return;
    }
    if (msgid.isEmpty()) {
        ToastUtil::showWarning(QStringLiteral("请先获取验证码"));
        co_return;
    }
    if (mode == RegisterMode::registerAccount)
        co_await registerAccount();
    else
        co_await forgetPwd();
}

bool RegisterLogic::takeKey(const QVariantMap& result) {
    const QJsonObject data = dataOf(result);
    const QJsonValue pk = data.value(QStringLiteral("pukey"));
    const QJsonValue rc = data.value(QStringLiteral("rcode"));
    if (!pk.isString() || !rc.isString() || pk.toString().isEmpty() || rc.toString().isEmpty()) {
        LogUtil::warning(kTag, "the code check reply lacks pukey or rcode; nothing is sent");
        ToastUtil::showWarning(QStringLiteral("验证失败，请稍后重试"));
        return false;
    }
    pukey = pk.toString();
    rcode = rc.toString();
    return true;
}

QCoro::Task<void> RegisterLogic::registerAccount() {
    fw::LifeGuard guard(this);
    const QString phone = phoneNumber.value();
    const AccountResult checked = co_await AccountVetraSdk::instance().verifyRegisterCode(phone, verifyCode, msgid);
    if (!guard) co_return;
    AccountResult result = checked;
    if (LoginSessionManager::succeeded(checked)) {
        if (!takeKey(checked)) co_return;
        result = co_await AccountVetraSdk::instance().registerAccount(phone, rcode, pukey, password);
        if (!guard) co_return;
        if (LoginSessionManager::succeeded(result)) {
            ToastUtil::showSuccess(QStringLiteral("注册成功"));
            LogReportUtils::authReportLog("FD2502003002", phone);
            fw::Router::instance().replaceAll(QStringLiteral("/auth"), 1);
            co_return;
        }
    } else if (codeOf(checked) == QLatin1String("110201")) {
        ToastUtil::showWarning(kWrongCode);
        LogReportUtils::authReportLog("FD2502003003", phone, {{"reason", kWrongCode.toStdString()}});
        co_return;
    }
    ToastUtil::showWarning(desc(result));
    LogReportUtils::authReportLog("FD2502003003", phone, {{"reason", desc(result).toStdString()}});
}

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
            fw::Router::instance().replaceAll(QStringLiteral("/auth"), 1);
            co_return;
        }
    } else if (codeOf(checked) == QLatin1String("390202")) {
        ToastUtil::showWarning(kWrongCode);
        co_return;
    }
    ToastUtil::showWarning(desc(result));
}

QCoro::Task<void> RegisterLogic::sendVerifyCode() {
    if (!isPhoneValid() || countdown.countdown.value() >= 1 || m_codePending) co_return;
    Pending pending(m_codePending);
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return;
    if (!online) {
        ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
        co_return;
    }
    auto& sdk = AccountVetraSdk::instance();
    const QString phone = phoneNumber.value();
    AccountResult result;
    if (mode == RegisterMode::registerAccount)
        result = co_await sdk.sendRegisterCode(phone);
    else
        result = co_await sdk.sendFindPwdCode(phone);
    if (!guard) co_return;
    if (LoginSessionManager::succeeded(result)) {
        msgid = dataOf(result).value(QStringLiteral("msgid")).toString();
        codeSent.set(true);
        startCountdown();
        co_return;
    }
    ToastUtil::showWarning(desc(result));
}
