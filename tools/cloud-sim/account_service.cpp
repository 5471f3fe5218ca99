/*
 * Plays the server side of a phone-and-password account service, keeping users, codes and sessions
 * in memory. A request enters through serve, which holds one mutex throughout: check verifies
 * headers, signature and decrypted body, the request is recorded, and then a configured fault or
 * the regular handler makes the reply. Replies are mostly JSON encrypted with the key the request
 * used. The handler is a chain of one-time tokens: an SMS code earns an rcode, and an rcode
 * permits one password submission, while password sign-in gets its rcode together with the public
 * key.
 */
#include "tools/cloud-sim/account_service.h"

#include <algorithm>
#include <ctime>

#include "tools/cloud-sim/account_crypto.h"

namespace cloudsim {

namespace {

using Json = nlohmann::ordered_json;

const std::string kDigits = "0123456789";
const std::string kLowerHex = "0123456789abcdef";
const std::string kLowerAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
// 900 seconds in either direction; a difference of exactly 900 still passes.
constexpr long kDateSkewSeconds = 15 * 60;

bool isHex32(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of(kLowerHex) == std::string::npos;
}

// On these paths check decrypts the password member and hands the plain text on through the
// request record.
const std::set<std::string> kPasswordPaths = {"/login/account/byPwd", "/register/phone/submit",
                                              "/userinfo/findPwdV2/submitPwd"};

// A missing member gives an empty string, which lets handle read the phone on paths that have
// none. A member of another type would throw, but check has compared the types before.
std::string text(const Json& param, const char* key) { return param.value(key, std::string()); }

}  // namespace

// The expected param members of each path, in order, with 's' for text and 'i' for an integer.
// check compares the whole list, so a missing, extra or reordered member is refused; the empty
// list for getPuKey demands an empty object.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, char>>>>& AccountService::paramTable() {
    static const std::vector<std::pair<std::string, std::vector<std::pair<std::string, char>>>> table = {
        {"/login/account/getPuKey", {}},
        {"/login/account/byPwd",
         {{"loginid", 's'}, {"password", 's'}, {"rcode", 's'}, {"type", 'i'}, {"expire", 'i'}, {"ccode", 's'}}},
        {"/login/phone/sendMsgCode", {{"phone", 's'}, {"expire", 'i'}, {"ccode", 's'}}},
        {"/login/phone/checkCode", {{"phone", 's'}, {"mcode", 's'}, {"msgid", 's'}, {"expire", 'i'}}},
        {"/session/check", {{"session", 's'}, {"userid", 's'}, {"expire", 'i'}}},
        {"/logout/exit", {{"session", 's'}, {"userid", 's'}}},
        {"/register/phone/sendMsgCode", {{"phone", 's'}, {"expire", 'i'}, {"ccode", 's'}}},
        {"/register/phone/checkCode", {{"phone", 's'}, {"mcode", 's'}, {"msgid", 's'}}},
        {"/register/phone/submit", {{"phone", 's'}, {"password", 's'}, {"rcode", 's'}}},
        {"/userinfo/findPwdV2/sendMsgCode", {{"phone", 's'}, {"expire", 'i'}, {"ccode", 's'}}},
        {"/userinfo/findPwdV2/checkCode", {{"phone", 's'}, {"mcode", 's'}, {"msgid", 's'}}},
        {"/userinfo/findPwdV2/submitPwd", {{"rcode", 's'}, {"password", 's'}}},
    };
    return table;
}

// A 1024-bit key gives 128-byte cipher blocks, the block size check cuts passwords into; change
// both together.
AccountService::AccountService(const CloudSim& sim) : m_sim(sim), m_key(generateKeyPair(1024)) {}

// A phone that is already known gets a new record with a new user id, so its earlier sessions no
// longer match the old id.
void AccountService::addUser(const std::string& phone, const std::string& password) {
    std::lock_guard lock(m_mutex);
    m_users[phone] = makeUser(phone, password);
}

// Takes the next user id, so the caller must hold m_mutex. The nickname ends in the last four
// characters of the phone, "user1234" for one ending in 1234, or in the whole phone when it is
// shorter.
AccountService::User AccountService::makeUser(const std::string& phone, const std::string& password) {
    const std::string tail = phone.substr(phone.size() > 4 ? phone.size() - 4 : 0);
    return User{password, std::to_string(m_nextUserId++), "user" + tail};
}

bool AccountService::hasUser(const std::string& phone) const {
    std::lock_guard lock(m_mutex);
    return m_users.count(phone) > 0;
}

// An unknown phone gives an empty string, the same as an empty password; hasUser tells them apart.
std::string AccountService::passwordOf(const std::string& phone) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_users.find(phone);
    return it == m_users.end() ? std::string() : it->second.password;
}

// One fault per path, a later one replacing the earlier. It is not used up by a request and stays
// until clearFaults.
void AccountService::setFault(const std::string& path, AccountFault fault) {
    std::lock_guard lock(m_mutex);
    m_faults[path] = std::move(fault);
}

void AccountService::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void AccountService::revokeSessions() {
    std::lock_guard lock(m_mutex);
    m_sessions.clear();
}

// The observer runs inside the request that made the code, with m_mutex held, so other threads'
// calls wait until it returns.
void AccountService::setSmsObserver(std::function<void(const std::string&, const std::string&)> observer) {
    std::lock_guard lock(m_mutex);
    m_smsObserver = std::move(observer);
}

// The newest code sent to the phone for whichever purpose; it stays readable after the code has
// been used up.
std::string AccountService::lastSmsCode(const std::string& phone) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_lastSms.find(phone);
    return it == m_lastSms.end() ? std::string() : it->second;
}

std::vector<AccountRequest> AccountService::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The first 16 characters of the secret serve as both AES key and IV, matching the decryption in
// check. If encryption fails, for instance because the secret is shorter, the reply is a 200 with
// an empty body.
Reply AccountService::encrypted(const std::string& plain) const {
    const std::string key = m_sim.secrets().accountKeySecret.substr(0, 16);
    return Reply{200, aesCbcEncrypt(plain, key, key).value_or(std::string())};
}

// Also notes the code in the newest request record, which is the current one because serve adds it
// before answering and keeps the lock. Without data the member is left out, whereas a JSON null is
// written as null.
Reply AccountService::answer(const std::string& code, const std::string& desc, const std::optional<Json>& data) {
    Json reply{{"code", code}, {"desc", desc}};
    if (data) reply["data"] = *data;
    if (!m_requests.empty()) m_requests.back().code = code;
    return encrypted(reply.dump());
}

// Returns the first problem found, or empty text when the request passes. The record is filled on
// the way, so a request refused late still shows its envelope. The order matters: later steps rely
// on types and values that earlier ones have established.
std::string AccountService::check(const Received& r, AccountRequest& record) {
    if (r.method != "POST") return "not a POST";
    if (r.header("Accept") != "application/json") return "Accept is not application/json";
    if (r.header("X-Ca-Version") != "1.0") return "X-Ca-Version is not 1.0";
    if (r.headers.count("content-type") != 1 || r.header("Content-Type") != "application/json")
        return "not exactly one Content-Type application/json";
    if (r.header("Content-Length") != std::to_string(r.body.size())) return "Content-Length is not the body's";
    if (r.header("Content-Md5") != md5Base64(r.body)) return "Content-Md5 does not match the body";
    const std::string date = r.header("Date");
    const auto when = parseRequestDate(date);
    if (!when) return "Date is not \"EEE, d MMM yyyy HH:mm:ss GMT\"";
    if (std::labs(static_cast<long>(*when - std::time(nullptr))) > kDateSkewSeconds)
        return "Date is more than 15 minutes off";
    const std::string nonce = r.header("Nonce");
    if (!isHex32(nonce)) return "Nonce is not 32 lower-case hex digits";
    // insert reports false for a nonce already in the set. The nonce is spent here, so a request
    // refused further down cannot be sent again with the same one.
    if (!m_nonces.insert(nonce).second) return "Nonce was used before";
    const SimSecrets& secrets = m_sim.secrets();
    // The method and content type can be fixed text because they were checked above. The body is
    // covered through its MD5, which was compared with the actual bytes.
    const std::string toSign =
        "POST\n" + r.path + "\n\n" + r.header("Content-Md5") + "\napplication/json\n" + date + "\n" + nonce + "\n\n";
    if (r.header("Authorization") !=
        "account " + secrets.accountKeyId + ":" + hmacSha1Base64(secrets.accountKeySecret, toSign))
        return "Authorization signature does not match";

    const std::string key = secrets.accountKeySecret.substr(0, 16);
    const auto plain = aesCbcDecrypt(r.body, key, key);
    if (!plain) return "the body does not decrypt";
    // With exceptions switched off, bad JSON gives a discarded value, which is not an object and
    // so fails the next test.
    const Json envelope = Json::parse(*plain, nullptr, false);
    if (!envelope.is_object()) return "the body is not a JSON object";
    record.envelope = envelope;
    std::vector<std::string> keys;
    for (const auto& item : envelope.items()) keys.push_back(item.key());
    // ordered_json keeps the members in the order of the text, so param before base is refused
    // too.
    if (keys != std::vector<std::string>{"base", "param"}) return "the envelope's keys are not base, param";
    const Json& base = envelope["base"];
    if (!base.is_object()) return "base is not an object";
    std::vector<std::string> baseKeys;
    for (const auto& item : base.items()) {
        baseKeys.push_back(item.key());
        // Ensures that the conversions to std::string below cannot throw.
        if (!item.value().is_string()) return "base." + item.key() + " is not text";
    }
    if (baseKeys != std::vector<std::string>{"appid", "modelid", "version", "devid", "ua", "traceid"})
        return "base keys are not appid, modelid, version, devid, ua, traceid";
    if (base["appid"] != secrets.accountAppId) return "base.appid is not this application";
    if (base["modelid"] != "Windows") return "base.modelid is not Windows";
    for (const char* name : {"version", "devid", "ua"})
        if (base[name].get<std::string>().empty()) return std::string("base.") + name + " is empty";
    const std::string traceId = base["traceid"];
    if (!isHex32(traceId)) return "base.traceid is not 32 lower-case hex digits";
    if (!m_traceIds.insert(traceId).second) return "base.traceid was used before";

    const Json& param = envelope["param"];
    if (!param.is_object()) return "param is not an object";
    const auto& table = paramTable();
    const auto row = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == r.path; });
    if (row == table.end()) return "no such account path";
    std::vector<std::pair<std::string, char>> got;
    for (const auto& item : param.items()) {
        // A fraction such as 300.0, a boolean, null or a nested value becomes '?', which matches
        // no table entry.
        const char type = item.value().is_number_integer() ? 'i' : item.value().is_string() ? 's' : '?';
        got.emplace_back(item.key(), type);
    }
    if (got != row->second) return "param members or their types differ from the path's table";
    if (param.contains("ccode") && param["ccode"] != "86") return "ccode is not 86";
    if (param.contains("type") && param["type"] != 1) return "type is not 1";
    // 12 is the length of "/sendMsgCode"; the size test comes first so that the subtraction cannot
    // wrap around.
    const bool smsRequest = r.path.size() > 12 && r.path.compare(r.path.size() - 12, 12, "/sendMsgCode") == 0;
    if (smsRequest && param["expire"] != 300) return "expire is not 300";
    if (r.path == "/session/check" && param["expire"] != 604800) return "expire is not 604800";
    for (const auto& item : param.items())
        if (item.value().is_string() && item.value().get<std::string>().empty()) return item.key() + " is empty";

    if (kPasswordPaths.count(r.path)) {
        // A long password arrives as several RSA blocks joined before the base64 step: 256 decoded
        // bytes are two blocks, decrypted one by one and appended in order.
        bool ok = false;
        const std::string blocks = base64Decode(param["password"].get<std::string>(), &ok);
        if (!ok || blocks.empty() || blocks.size() % 128 != 0) return "password is not RSA-1024 blocks in base64";
        std::string password;
        for (size_t at = 0; at < blocks.size(); at += 128) {
            std::string error;
            const auto part = rsaDecrypt(blocks.substr(at, 128), m_key.key.get(), &error);
            if (!part) return "a password block does not decrypt";
            password += *part;
        }
        record.password = password;
    }
    return {};
}

// Refused requests are recorded as well, and their 401 carries the problem as plain text instead
// of an encrypted reply. Faults are looked up after the check, so a malformed request gets its 401
// even on a path with a fault.
Reply AccountService::serve(Received& r) {
    std::lock_guard lock(m_mutex);
    AccountRequest record;
    record.path = r.path;
    record.problem = check(r, record);
    m_requests.push_back(record);
    if (!record.problem.empty()) {
        r.problem = record.problem;
        return Reply{401, record.problem};
    }
    const Json param = record.envelope["param"];
    const auto fault = m_faults.find(r.path);
    if (fault != m_faults.end()) return faultReply(fault->second, r.path, param, record.password);
    return handle(r.path, param, record.password);
}

// Apart from delay, the kinds return without calling handle, so users, codes and sessions stay as
// they were. Those that go through answer also set the code in the request record; the others do
// not.
Reply AccountService::faultReply(const AccountFault& fault, const std::string& path, const Json& param,
                                 const std::string& password) {
    using Kind = AccountFault::Kind;
    switch (fault.kind) {
        case Kind::code:
            return answer(fault.code, fault.desc, std::nullopt);
        case Kind::dataAbsent:
            return answer("000000", "success", std::nullopt);
        case Kind::dataNull:
            return answer("000000", "success", Json(nullptr));
        case Kind::dataObject:
            // The fault's text must be valid JSON, since this form of parse throws otherwise.
            return answer("000000", "success", Json::parse(fault.dataJson));
        case Kind::page502:
            return Reply{502, "<html><body><h1>502 Bad Gateway</h1></body></html>"};
        case Kind::undecryptable:
            // 24 bytes, not a multiple of 16, so it cannot be whole CBC blocks.
            return Reply{200, "this is not a ciphertext"};
        case Kind::notJson:
            // Decrypts properly and then fails to parse, unlike the kind above, which already
            // fails at decryption.
            return encrypted("<<not json>>");
        case Kind::noTextCode:
            return encrypted(R"({"code":0,"desc":"numeric code"})");
        case Kind::delay: {
            // The request takes effect at once, for example creating the session; just the reply
            // is held back.
            Reply reply = handle(path, param, password);
            reply.delay = std::chrono::milliseconds(fault.delayMs);
            return reply;
        }
        case Kind::noAnswer: {
            Reply reply{200, ""};
            reply.neverAnswer = true;
            return reply;
        }
        case Kind::drop: {
            Reply reply{200, ""};
            reply.dropConnection = true;
            return reply;
        }
        case Kind::redirect: {
            Reply reply{302, ""};
            reply.headers = {{"Location", m_sim.baseUrl() + "/moved"}};
            return reply;
        }
    }
    return Reply{500, ""};
}

// Login codes carry an empty phone because getPuKey is asked before any phone is known; the others
// belong to the phone that passed the SMS check.
std::string AccountService::issueRcode(const std::string& purpose, const std::string& phone) {
    const std::string rcode = randomText(24, kLowerAlnum);
    m_rcodes[rcode] = Rcode{purpose, phone};
    return rcode;
}

// An empty phone skips the owner comparison. The code is erased on a full match, so a wrong
// purpose or phone leaves it usable.
bool AccountService::takeRcode(const std::string& rcode, const std::string& purpose, const std::string& phone) {
    const auto it = m_rcodes.find(rcode);
    if (it == m_rcodes.end() || it->second.purpose != purpose) return false;
    if (!phone.empty() && it->second.phone != phone) return false;
    m_rcodes.erase(it);
    return true;
}

// The user must exist, because the lookup would otherwise create an empty one; both callers make
// sure of it. Earlier sessions of the phone stay valid.
Json AccountService::signIn(const std::string& phone) {
    const User& user = m_users[phone];
    const std::string session = randomText(32, kLowerAlnum);
    m_sessions[session] = phone;
    return Json{{"userid", user.userId},
                {"session", session},
                {"nickname", user.nickname},
                {"sign", randomText(32, kLowerAlnum)}};
}

// Expects m_mutex to be held and param to have passed check.
Reply AccountService::handle(const std::string& path, const Json& param, const std::string& password) {
    const auto smsFor = [&](const std::string& purpose) {
        const std::string phone = text(param, "phone");
        const std::string msgId = randomText(32, kLowerHex);
        const std::string code = randomText(6, kDigits);
        // Stored by message id, so a second request for the same phone does not cancel the first
        // code.
        m_sms[msgId] = Sms{phone, code, purpose};
        m_lastSms[phone] = code;
        if (m_smsObserver) m_smsObserver(phone, code);
        return answer("000000", "success", Json{{"msgid", msgId}});
    };
    // Wrong or unknown codes answer the path's own code; a right one is used up.
    const auto takeSms = [&](const std::string& purpose) {
        const auto it = m_sms.find(text(param, "msgid"));
        if (it == m_sms.end() || it->second.purpose != purpose || it->second.phone != text(param, "phone") ||
            it->second.code != text(param, "mcode"))
            return false;
        m_sms.erase(it);
        return true;
    };
    const std::string phone = text(param, "phone");
    if (path == "/login/account/getPuKey")
        return answer("000000", "success", Json{{"pukey", m_key.publicKeyBase64}, {"rcode", issueRcode("login", "")}});
    if (path == "/login/account/byPwd") {
        // The rcode is spent before the password is compared, so another try after a wrong
        // password needs a new getPuKey call.
        if (!takeRcode(text(param, "rcode"), "login", "")) return answer("100105", "rcode无效，请重试", std::nullopt);
        const auto user = m_users.find(text(param, "loginid"));
        if (user == m_users.end() || user->second.password != password)
            return answer("100102", "账号或密码错误", std::nullopt);
        return answer("000000", "success", signIn(user->first));
    }
    if (path == "/login/phone/sendMsgCode") return smsFor("login");
    if (path == "/login/phone/checkCode") {
        // A right code is used up even when the phone then turns out to have no user.
        if (!takeSms("login")) return answer("100201", "验证码错误", std::nullopt);
        if (!m_users.count(phone)) return answer("100104", "用户不存在", std::nullopt);
        return answer("000000", "success", signIn(phone));
    }
    if (path == "/session/check" || path == "/logout/exit") {
        const auto session = m_sessions.find(text(param, "session"));
        // The session must belong to the user id sent with it; an unknown session and a foreign
        // one get the same answer.
        if (session == m_sessions.end() || m_users[session->second].userId != text(param, "userid"))
            return answer("020002", "登录已失效，请重新登录", std::nullopt);
        if (path == "/logout/exit") m_sessions.erase(session);
        return answer("000000", "success", std::nullopt);
    }
    if (path == "/register/phone/sendMsgCode") return smsFor("register");
    if (path == "/register/phone/checkCode") {
        if (!takeSms("register")) return answer("110201", "验证码错误", std::nullopt);
        return answer("000000", "success",
                      Json{{"pukey", m_key.publicKeyBase64}, {"rcode", issueRcode("register", phone)}});
    }
    if (path == "/register/phone/submit") {
        // This rcode is tied to the phone that passed checkCode, so another phone cannot register
        // with it. It is spent even if the phone is already registered.
        if (!takeRcode(text(param, "rcode"), "register", phone))
            return answer("100105", "rcode无效，请重试", std::nullopt);
        if (m_users.count(phone)) return answer("110202", "手机号已注册", std::nullopt);
        m_users[phone] = makeUser(phone, password);
        return answer("000000", "success", std::nullopt);
    }
    if (path == "/userinfo/findPwdV2/sendMsgCode") return smsFor("findPwd");
    if (path == "/userinfo/findPwdV2/checkCode") {
        if (!takeSms("findPwd")) return answer("390202", "验证码错误", std::nullopt);
        if (!m_users.count(phone)) return answer("100104", "用户不存在", std::nullopt);
        return answer("000000", "success",
                      Json{{"pukey", m_key.publicKeyBase64}, {"rcode", issueRcode("findPwd", phone)}});
    }
    if (path == "/userinfo/findPwdV2/submitPwd") {
        const auto it = m_rcodes.find(text(param, "rcode"));
        if (it == m_rcodes.end() || it->second.purpose != "findPwd")
            return answer("100105", "rcode无效，请重试", std::nullopt);
        // This path sends no phone, so the account comes from the rcode's record; it is copied
        // because the erase below destroys that record.
        const std::string owner = it->second.phone;
        m_rcodes.erase(it);
        m_users[owner].password = password;
        return answer("000000", "success", std::nullopt);
    }
    // check lets through just the paths in paramTable, and each has a branch above, so this
    // answers a path added there without one.
    return Reply{404, "no such account path"};
}

// Each handler holds a shared pointer, so the service lives as long as the simulator keeps them,
// even if the caller drops the returned one. The five prefixes cover the paths in paramTable; a
// new path outside them needs its own prefix here.
std::shared_ptr<AccountService> installAccountService(CloudSim& sim) {
    auto service = std::make_shared<AccountService>(sim);
    for (const char* prefix : {"/login/", "/session/", "/logout/", "/register/", "/userinfo/"})
        sim.addService("account", prefix, [service](const CloudSim&, Received& r) { return service->serve(r); });
    return service;
}

}  // namespace cloudsim
