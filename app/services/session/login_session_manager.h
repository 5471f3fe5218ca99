#pragma once
// The stored session and automatic sign-in. The preferences "userId" and
// "phone" are plain; "session" and "sign" are credentials and are stored
// only in DataProtector's form (a value that does not open counts as
// absent). Nothing here logs a session, a sign or a password. UI thread
// only; every step is a QCoro task bounded by the account client's and the
// business client's own deadlines.

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/framework/observable.h"
#include "app/models/member/member_data.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"

class LoginSessionManager {
public:
    static constexpr const char* kTag = "loginSessionManager";

    // The signed-in user's membership, none until getUserInfo has it; the
    // forced sign-out empties it.
    static fw::Observable<std::optional<MemberData>>& memberData();

    // True when a stored session was confirmed ("000000") by the service.
    static QCoro::Task<bool> tryAutoLogin();
    static QCoro::Task<void> saveSession(QString phone, QString session, QString sign, QString userId);
    static QCoro::Task<void> clearSession();
    // Loads the membership, then tells the membership listener (the home
    // cards refresh their switches).
    static QCoro::Task<void> getUserInfo();
    // What a loaded membership reaches: the home cards, which the
    // component's wiring (app/main) hands over once at start-up
    // (HomeBasicCardLogic::membershipListener); an empty function takes
    // it back.
    static void setMembershipListener(std::function<void()> listener);

    static QCoro::Task<void> _loginSuccess();
    static QCoro::Task<bool> _verifySessionWithServer(QString session, QString userId);

    // The preference `key` turned back from its protected form; nullopt
    // when unset or when it does not open.
    static std::optional<QString> readProtected(const QString& key);
    // Stores `value` protected under `key` (an empty text stays empty).
    static bool writeProtected(const QString& key, const QString& value);

    // An account reply that counts as success: code "000000" and no error
    // (a reply whose connection dropped after its status carries one).
    static bool succeeded(const AccountResult& result);
    static void setMemberData(std::optional<MemberData> data);
};
