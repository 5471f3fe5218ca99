#pragma once
// The controller of one visit to "/register": registration (mode 2) or a
// password reset (mode 1, and any other number). Both take the phone, the
// new password twice and an SMS code; success shows its toast, reports its
// event and replaces the routes with "/auth" on the password tab. A second
// tap on submit while a flow is pending is ignored (an rcode is single
// use). The countdown stops and the passwords are cleared in onClose. UI
// thread only; the flows are QCoro tasks.

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/pages/auth/code_countdown.h"

enum class RegisterMode { forgetPwd = 1, registerAccount = 2 };
RegisterMode registerModeFromType(int type);

class RegisterLogic : public fw::Controller {
    Q_OBJECT
public:
    static constexpr const char* kTag = "registerLogic";

    RegisterMode mode = RegisterMode::forgetPwd;
    fw::Observable<QString> phoneNumber;
    QString verifyCode, password, confirmPassword;
    QString pukey, rcode, msgid;
    fw::Observable<bool> codeSent{false};
    CodeCountdown countdown;

    void onClose() override;

    void setMode(int type) { mode = registerModeFromType(type); }
    QCoro::Task<void> submit();
    QCoro::Task<void> sendVerifyCode();
    void startCountdown() { countdown.start(); }

    bool isPhoneValid() const;
    bool isPwdValid() const;
    bool isConfirmPwdValid() const;
    bool isSubmitPending() const { return m_submitPending; }

private:
    QCoro::Task<void> registerAccount();
    QCoro::Task<void> forgetPwd();
    // pukey and rcode from a code check's data; false (warned) when either
    // is missing or not a text.
    bool takeKey(const QVariantMap& result);

    bool m_submitPending = false;
    bool m_codePending = false;
};
