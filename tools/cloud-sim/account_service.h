#pragma once
// The account service: sign-in by password or SMS code, sessions, sign-out,
// registration and password reset. Every request is checked as the real
// service checks it (headers, Date within 15 minutes, single-use nonce,
// HMAC-SHA1 signature, the AES-128-CBC envelope with its key order, a fresh
// trace id, each path's "param" members and types, RSA-1024 password
// blocks); a failed check answers 401 with the reason. Service outcomes
// (wrong password, wrong SMS code, ended session, used rcode) are encrypted
// replies with their codes. Tests script faults per path and revoke
// sessions. Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/cloud_sim.h"

namespace cloudsim {

struct AccountFault {
    enum class Kind {
        code,           // an encrypted reply with this code and desc
        dataAbsent,     // "000000" without "data"
        dataNull,       // "000000" with "data": null
        dataObject,     // "000000" with data = dataJson
        page502,        // 502 with an HTML page
        undecryptable,  // 200 whose body is not AES under the key
        notJson,        // 200 that decrypts to text that is not JSON
        noTextCode,     // 200 whose object has a number as code
        delay,          // the normal answer after delayMs
        noAnswer,       // hold the connection until stop()
        drop,           // close the connection in the middle of the reply
        redirect        // 302 to another path
    };
    Kind kind = Kind::code;
    std::string code, desc;
    std::string dataJson = "{}";
    int delayMs = 0;
};

// One request as the service read it.
struct AccountRequest {
    std::string path;
    nlohmann::ordered_json envelope;  // the decrypted envelope; null when it did not decrypt
    std::string password;             // the decrypted password, when the path has one
    std::string problem;              // the failed check; empty when it passed
    std::string code;                 // the reply code sent
};

class AccountService {
public:
    explicit AccountService(const CloudSim& sim);

    Reply serve(Received& r);

    void addUser(const std::string& phone, const std::string& password);
    bool hasUser(const std::string& phone) const;
    std::string passwordOf(const std::string& phone) const;
    // A persistent fault for one path, until cleared.
    void setFault(const std::string& path, AccountFault fault);
    void clearFaults();
    // Ends every session (the next check answers "020002").
    void revokeSessions();
    // Called for every SMS code sent, with the phone and the six digits.
    void setSmsObserver(std::function<void(const std::string& phone, const std::string& code)> observer);
    std::string lastSmsCode(const std::string& phone) const;
    std::vector<AccountRequest> requests() const;
    std::string publicKeyBase64() const { return m_key.publicKeyBase64; }

    // The account paths and their "param" members in order, with the JSON
    // type of each ("s" text, "i" integer).
    static const std::vector<std::pair<std::string, std::vector<std::pair<std::string, char>>>>& paramTable();

private:
    struct User {
        std::string password, userId, nickname;
    };
    struct Sms {
        std::string phone, code, purpose;
    };
    struct Rcode {
        std::string purpose, phone;
    };
    User makeUser(const std::string& phone, const std::string& password);
    Reply answer(const std::string& code, const std::string& desc, const std::optional<nlohmann::ordered_json>& data);
    Reply encrypted(const std::string& plain) const;
    std::string check(const Received& r, AccountRequest& record);
    Reply handle(const std::string& path, const nlohmann::ordered_json& param, const std::string& password);
    Reply faultReply(const AccountFault& fault, const std::string& path, const nlohmann::ordered_json& param,
                     const std::string& password);
    std::string issueRcode(const std::string& purpose, const std::string& phone);
    bool takeRcode(const std::string& rcode, const std::string& purpose, const std::string& phone);
    nlohmann::ordered_json signIn(const std::string& phone);

    const CloudSim& m_sim;
    KeyPair m_key;
    mutable std::mutex m_mutex;
    std::map<std::string, User> m_users;
    std::map<std::string, std::string> m_sessions;  // session -> phone
    std::map<std::string, Sms> m_sms;               // msgid -> code
    std::map<std::string, Rcode> m_rcodes;
    std::set<std::string> m_nonces, m_traceIds;
    std::map<std::string, AccountFault> m_faults;
    std::map<std::string, std::string> m_lastSms;
    std::vector<AccountRequest> m_requests;
    std::function<void(const std::string&, const std::string&)> m_smsObserver;
    int m_nextUserId = 100001;
};

}  // namespace cloudsim
