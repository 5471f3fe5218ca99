#pragma once
// The account service client: one per process (getInstance). Every operation
// is one POST of an AES-128-CBC encrypted envelope {"base", "param"} with the
// signed header set, answered through a RequestCallback exactly once:
//   - reply code "000000": onSuccess;
//   - another reply code: onFailure(code, desc);
//   - a status other than 200 (a 3xx included, redirects are not followed):
//     onFailure(status, a description without the body);
//   - no reply (refused connection, 5 s connect time-out, 30 s overall
//     deadline, dropped connection): onFailure("-1" or the status that had
//     arrived, "", the error);
//   - refused before sending (no options, empty path or argument, bad
//     address, failed password encryption, secret too short): kRefused;
//   - a 200 that does not decrypt, is not an object or has no text code:
//     kUnreadable.
// A throw in onSuccess is traced, never turned into onFailure; nothing
// arrives after the one call. UI thread only; never blocks; requests overlap
// and share one QNetworkAccessManager.

#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/packages/lib_account_api/account/entity/config_options.h"
#include "app/packages/lib_account_api/account/utils/request_callback.h"
#include "engine/result.h"

struct AccountTimeouts {
    int connectMs = 5000;
    int overallMs = 30000;
};

class AccountAPI {
public:
    using Json = nlohmann::ordered_json;
    // Our own codes for outcomes the service never sends.
    static constexpr const char* kRefused = "-2";
    static constexpr const char* kUnreadable = "-3";
    static constexpr const char* kTransport = "-1";

    static AccountAPI& getInstance();

    // Checks and stores the options and fills the empty device members
    // ("unknown" where a fact is missing). Fails, naming the key, when an
    // application id is set and a key is not.
    QCoro::Task<engine::Result<bool>> initWithConfigOptions(ConfigOptions options);
    static engine::Result<bool> assertConfigProperties(const ConfigOptions& options);
    const std::optional<ConfigOptions>& configOptions() const { return m_options; }
    // Forgets the options (tests).
    void reset() { m_options.reset(); }
    void setTimeouts(AccountTimeouts timeouts) { m_timeouts = timeouts; }

    // Sends one request; returns at once.
    void doRequest(const QString& path, std::optional<Json> params, RequestCallback callback);
    static Json buildRequestBody(const ConfigOptions& options, const std::optional<Json>& params);

    // The twelve operations. Each checks its arguments in order; the first
    // empty one is traced ("<name> is empty.") and refused.
    void getPublicKey(RequestCallback callback);
    void loginByPwd8(const QString& loginId, const QString& password, const QString& publicKey, const QString& rCode,
                     int expire, RequestCallback callback);
    void sendMsgCodeForLogin(const QString& phone, RequestCallback callback);
    void checkCodeForLogin(const QString& phone, const QString& mCode, const QString& msgId, int expire,
                           RequestCallback callback);
    void checkSession(const QString& session, const QString& userId, RequestCallback callback);
    void exitForLogout(const QString& session, const QString& userId, RequestCallback callback);
    void sendMsgCodeForRegister(const QString& phone, RequestCallback callback);
    void checkCodeForRegister(const QString& phone, const QString& mCode, const QString& msgId,
                              RequestCallback callback);
    void submitForRegister(const QString& phone, const QString& rCode, const QString& publicKey,
                           const QString& password, RequestCallback callback);
    void sendMsgCodeForFindPwd(const QString& phone, RequestCallback callback);
    void checkCodeForFindPwd(const QString& phone, const QString& mCode, const QString& msgId,
                             RequestCallback callback);
    void submitForFindPwd(const QString& rCode, const QString& password, const QString& publicKey,
                          RequestCallback callback);

    class Outcome;

private:
    AccountAPI() = default;
    QCoro::Task<void> request(QString path, Json envelope, std::shared_ptr<Outcome> outcome);
    QNetworkAccessManager& manager();
    // Empty when every argument is set; else the refusal is traced and sent.
    bool refuseEmpty(std::initializer_list<std::pair<const char*, const QString*>> arguments,
                     const RequestCallback& callback);
    std::optional<QString> encryptPassword(const QString& password, const QString& publicKey, const char* emptyName,
                                           const RequestCallback& callback);

    std::optional<ConfigOptions> m_options;
    AccountTimeouts m_timeouts;
    QPointer<QNetworkAccessManager> m_manager;
};
