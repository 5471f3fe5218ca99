#pragma once
// The controller of one visit to "/auth": sign-in by SMS code or by
// password, the code request and its countdown. A successful sign-in stores
// the session (not awaited), fills UserInfo, resets the sign-out flag,
// replaces the routes with "/home", starts the session check and loads the
// membership. A second tap while a sign-in or code request is pending is
// ignored. The password lives only in its field and here, and is cleared
// when the route closes. UI thread only; the flows are QCoro tasks.

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/pages/auth/code_countdown.h"

enum class LoginMode { verifyCodeLogin = 0, pwdLogin = 1 };
LoginMode loginModeFromType(int type);

class AuthLogic : public fw::Controller {
    Q_OBJECT
public:
    static constexpr const char* kTag = "authLogic";
    static constexpr int kSessionExpireSeconds = 604800;

    LoginMode loginMode = LoginMode::verifyCodeLogin;
    fw::Observable<QString> phoneNumber;
    QString verifyCode;
    QString account;
    QString password;
    CodeCountdown countdown;
    fw::Observable<bool> codeSent{false};
    QString pukey, rcode, msgid;

    void onClose() override;

    QCoro::Task<void> login();
    QCoro::Task<void> getCode();
    void startCountdown() { countdown.start(); }
    void changeLoginMode(int index) { loginMode = loginModeFromType(index); }
    void setPhoneNumber(const QString& text) { phoneNumber.set(text); }

    bool isPhoneValid() const;
    bool isAccountValid() const;
    bool isVerifyCodeValid() const { return verifyCode.size() == 6; }
    bool isLoginPending() const { return loginPending(); }
    // True from a sign-in's start until its result has been handled.
    fw::Observable<bool> loginPending{false};

private:
    QCoro::Task<void> verifyCodeLogin();
    QCoro::Task<void> pwdLogin();
    // Completes the sign-in from a "000000" reply; false (nothing stored)
    // when its data lacks a text userid, session or sign.
    bool loginSuccess(const AccountResult& result, const QString& phone);
    void refused(const AccountResult& result, const QString& phone);

    bool m_codePending = false;
};
