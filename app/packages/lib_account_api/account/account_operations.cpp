// The twelve operations of the account client: argument checks, parameter
// maps (keys in the service's order, numbers as JSON integers) and paths.

#include "app/packages/lib_account_api/account/account_api.h"
#include "app/packages/lib_account_api/account/utils/account_log.h"
#include "app/packages/lib_account_api/account/utils/account_util.h"

namespace {

using Json = AccountAPI::Json;

const QString kOperationsTag = QStringLiteral("AccountAPI");
// Sent as JSON text, not as a number, with the three code requests and the password login.
constexpr const char* kCountryCode = "86";
constexpr int kSmsCodeExpire = 300;
// Used by checkSession alone; the two logins take their "expire" from the caller.
constexpr int kSessionExpire = 604800;
constexpr int kPasswordLoginType = 1;

std::string s(const QString& text) { return text.toStdString(); }

// Shared by the login, registration and password recovery code requests, which differ only in
// path. Gives {"phone": ..., "expire": 300, "ccode": "86"}.
Json smsCodeParams(const QString& phone) {
    Json p = Json::object();
    p["phone"] = s(phone);
    p["expire"] = kSmsCodeExpire;
    p["ccode"] = kCountryCode;
    return p;
}

// For registration and password recovery. checkCodeForLogin builds its own object because it adds
// "expire".
Json codeCheckParams(const QString& phone, const QString& mCode, const QString& msgId) {
    Json p = Json::object();
    p["phone"] = s(phone);
    p["mcode"] = s(mCode);
    p["msgid"] = s(msgId);
    return p;
}

}  // namespace

// Returns true once it has answered the callback, so the caller must return without using it
// again. The pairs hold pointers to the caller's own strings, which only need to live for this
// call.
bool AccountAPI::refuseEmpty(std::initializer_list<std::pair<const char*, const QString*>> arguments,
                             const RequestCallback& callback) {
    for (const auto& [name, value] : arguments) {
        // Stops at the first empty argument. With mCode and msgId both empty, checkCodeForLogin
        // logs "mCode is empty." and reports one failure, not two. Only the name is logged, never
        // a value.
        if (!value->isEmpty()) continue;
        AccountLog::d(kOperationsTag, QString::fromLatin1(name) + " is empty.");
        // The callback is taken by reference and not consumed, so when nothing is refused the
        // operation can still move it into doRequest.
        if (callback.onFailure) callback.onFailure(kRefused, QStringLiteral("请求参数不完整"), std::nullopt);
        return true;
    }
    return false;
}

// Gives the encrypted text, or none after it has already answered onFailure. The caller must then
// stop, or the callback would be answered twice.
std::optional<QString> AccountAPI::encryptPassword(const QString& password, const QString& publicKey,
                                                   const char* emptyName, const RequestCallback& callback) {
    const auto encrypted = AccountUtil::encryptByPublicKey(password.toUtf8(), publicKey.toLatin1());
    if (!encrypted) {
        AccountLog::printStackTrace(QString::fromStdString(encrypted.error()));
    } else if (encrypted.value().isEmpty()) {
        // An empty result without an error is refused too, so no request leaves with an empty
        // password. emptyName serves only this log line.
        AccountLog::d(kOperationsTag, QString::fromLatin1(emptyName) + " is empty.");
    } else {
        return encrypted.value();
    }
    // Reached by both failure branches. They differ in the log but look the same to the caller:
    // code "-2" and one text.
    if (callback.onFailure) callback.onFailure(kRefused, QStringLiteral("密码加密失败"), std::nullopt);
    return std::nullopt;
}

void AccountAPI::getPublicKey(RequestCallback callback) {
    // No params, hence an empty "param" object. This path is among those Qt may send again after a
    // dropped connection.
    doRequest("/login/account/getPuKey", std::nullopt, std::move(callback));
}

void AccountAPI::loginByPwd8(const QString& loginId, const QString& password, const QString& publicKey,
                             const QString& rCode, int expire, RequestCallback callback) {
    // Checks the texts only; expire is passed on as given, zero and negative values included.
    if (refuseEmpty({{"loginId", &loginId}, {"password", &password}, {"publicKey", &publicKey}, {"rCode", &rCode}},
                    callback))
        return;
    // Runs after the empty checks, so it never sees an empty password or key, and lends the
    // callback without moving it, since doRequest still needs it.
    const auto encrypted = encryptPassword(password, publicKey, "encryptPwd", callback);
    if (!encrypted) return;
    Json p = Json::object();
    p["loginid"] = s(loginId);
    // Only the encrypted form goes into the parameters; neither the plain password nor the public
    // key is sent.
    p["password"] = s(*encrypted);
    p["rcode"] = s(rCode);
    p["type"] = kPasswordLoginType;
    p["expire"] = expire;
    p["ccode"] = kCountryCode;
    doRequest("/login/account/byPwd", std::move(p), std::move(callback));
}

void AccountAPI::sendMsgCodeForLogin(const QString& phone, RequestCallback callback) {
    if (refuseEmpty({{"phone", &phone}}, callback)) return;
    doRequest("/login/phone/sendMsgCode", smsCodeParams(phone), std::move(callback));
}

void AccountAPI::checkCodeForLogin(const QString& phone, const QString& mCode, const QString& msgId, int expire,
                                   RequestCallback callback) {
    if (refuseEmpty({{"phone", &phone}, {"mCode", &mCode}, {"msgId", &msgId}}, callback)) return;
    Json p = Json::object();
    p["phone"] = s(phone);
    p["mcode"] = s(mCode);
    p["msgid"] = s(msgId);
    // The one difference from codeCheckParams: this call sends the caller's "expire" along.
    p["expire"] = expire;
    doRequest("/login/phone/checkCode", std::move(p), std::move(callback));
}

void AccountAPI::checkSession(const QString& session, const QString& userId, RequestCallback callback) {
    if (refuseEmpty({{"session", &session}, {"userId", &userId}}, callback)) return;
    Json p = Json::object();
    p["session"] = s(session);
    p["userid"] = s(userId);
    // A fixed value, so callers cannot choose it as they can at login.
    p["expire"] = kSessionExpire;
    doRequest("/session/check", std::move(p), std::move(callback));
}

void AccountAPI::exitForLogout(const QString& session, const QString& userId, RequestCallback callback) {
    if (refuseEmpty({{"session", &session}, {"userId", &userId}}, callback)) return;
    Json p = Json::object();
    p["session"] = s(session);
    p["userid"] = s(userId);
    // On the list of repeatable paths in account_api.cpp; a changed path here would lose that
    // treatment there.
    doRequest("/logout/exit", std::move(p), std::move(callback));
}

void AccountAPI::sendMsgCodeForRegister(const QString& phone, RequestCallback callback) {
    if (refuseEmpty({{"phone", &phone}}, callback)) return;
    doRequest("/register/phone/sendMsgCode", smsCodeParams(phone), std::move(callback));
}

void AccountAPI::checkCodeForRegister(const QString& phone, const QString& mCode, const QString& msgId,
                                      RequestCallback callback) {
    if (refuseEmpty({{"phone", &phone}, {"mCode", &mCode}, {"msgId", &msgId}}, callback)) return;
    // Same three parameters as the password recovery check; the path alone tells the service which
    // flow is meant.
    doRequest("/register/phone/checkCode", codeCheckParams(phone, mCode, msgId), std::move(callback));
}

// publicKey comes before password here, the reverse of loginByPwd8 and submitForFindPwd. All are
// QString, so swapped arguments would still compile.
void AccountAPI::submitForRegister(const QString& phone, const QString& rCode, const QString& publicKey,
                                   const QString& password, RequestCallback callback) {
    if (refuseEmpty({{"phone", &phone}, {"rCode", &rCode}, {"publicKey", &publicKey}, {"password", &password}},
                    callback))
        return;
    const auto encrypted = encryptPassword(password, publicKey, "encryptPwd", callback);
    if (!encrypted) return;
    // Key order is phone, password, rcode, which differs from both the argument order and the
    // order of the checks.
    Json p = Json::object();
    p["phone"] = s(phone);
    p["password"] = s(*encrypted);
    p["rcode"] = s(rCode);
    doRequest("/register/phone/submit", std::move(p), std::move(callback));
}

void AccountAPI::sendMsgCodeForFindPwd(const QString& phone, RequestCallback callback) {
    if (refuseEmpty({{"phone", &phone}}, callback)) return;
    doRequest("/userinfo/findPwdV2/sendMsgCode", smsCodeParams(phone), std::move(callback));
}

void AccountAPI::checkCodeForFindPwd(const QString& phone, const QString& mCode, const QString& msgId,
                                     RequestCallback callback) {
    if (refuseEmpty({{"phone", &phone}, {"mCode", &mCode}, {"msgId", &msgId}}, callback)) return;
    doRequest("/userinfo/findPwdV2/checkCode", codeCheckParams(phone, mCode, msgId), std::move(callback));
}

// Sends no phone number: the parameters are just rcode and the encrypted new password.
void AccountAPI::submitForFindPwd(const QString& rCode, const QString& password, const QString& publicKey,
                                  RequestCallback callback) {
    if (refuseEmpty({{"rCode", &rCode}, {"password", &password}, {"publicKey", &publicKey}}, callback)) return;
    // The different name shows in the log only, telling an empty result here from one in login or
    // registration.
    const auto encrypted = encryptPassword(password, publicKey, "encryptNewPwd", callback);
    if (!encrypted) return;
    Json p = Json::object();
    p["rcode"] = s(rCode);
    p["password"] = s(*encrypted);
    doRequest("/userinfo/findPwdV2/submitPwd", std::move(p), std::move(callback));
}
