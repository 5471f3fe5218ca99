/*
 * Takes each HTTP request through dispatch(), which copies it into a Received, lets the first
 * service with a matching prefix check and answer it, records it and holds the reply back if
 * asked. The constructor registers the services and the HTTP routes, so both are in place before
 * start() opens the port. Uploads have a route of their own that reads the body piece by piece and
 * applies the scripted upload fault. Canned replies, recorded requests, the observer and the
 * stopping flag share m_mutex, and m_changed wakes both tests waiting for requests and handlers
 * holding an answer.
 */
#include "tools/cloud-sim/cloud_sim.h"

#include "tools/cloud-sim/update_service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace cloudsim {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold.
std::string lowerName(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const std::string kAnyCaseAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

SimSecrets SimSecrets::generate() {
    SimSecrets s;
    s.sessionHeaderKey = randomText(16, kAnyCaseAlnum);
    s.signingPrefix = randomText(21, kAnyCaseAlnum);
    // One random digit plus 3 gives an offset from 3 to 12; the digit '7', for example, gives 10.
    s.signingOffset = 3 + static_cast<int>(randomText(1, "0123456789")[0] - '0');
    s.eventAppId = randomText(10, kAnyCaseAlnum);
    s.reportKey = generateKeyPair(1024);
    s.accountKeyId = randomText(16, "abcdefghijklmnopqrstuvwxyz0123456789");
    s.accountKeySecret = randomText(32, "abcdefghijklmnopqrstuvwxyz0123456789");
    s.accountAppId = randomText(8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    s.updateAppId = randomText(8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    s.updateProductId = randomText(8, "0123456789abcdef");
    return s;
}

// Names are stored in lower case by dispatch(), so the lookup lowers its argument too. A missing
// header and an empty one both come back as an empty string.
std::string Received::header(const std::string& name) const {
    const auto it = headers.find(lowerName(name));
    return it == headers.end() ? std::string() : it->second;
}

std::string Received::queryValue(const std::string& name) const {
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

// Returns the first part with that name, or null. The pointer leads into parts, so it lasts only
// as long as that vector is unchanged.
const FormPart* Received::part(const std::string& name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

CloudSim::CloudSim(SimSecrets secrets) : m_secrets(std::move(secrets)), m_server(std::make_unique<httplib::Server>()) {
    installBusinessService(*this);
    installStorageService(*this);
    m_account = installAccountService(*this);  // before "/log", which would take "/login/"
    installEventService(*this);
    m_update = installUpdateService(*this);
    // Sends the reply for both kinds of route. parts and fault are null except for uploads.
    const auto respond = [this](const httplib::Request& request, httplib::Response& response,
                                const std::vector<FormPart>* parts, const StepFault* fault) {
        Received received;
        Reply reply = dispatch(request, received, parts);
        // The fault applies only to a request that passed its checks, so a 401 is never hidden by
        // it. throttle is left out because it was already spent while the body was read.
        if (fault && received.problem.empty() && fault->kind != FaultKind::throttle) {
            // Waits on the order model, so its release() in stop() can cut the delay short.
            // dispatch() has already done its own holding back by now, so the delay that
            // withFault() sets is cleared below.
            if (fault->kind == FaultKind::slow) m_orders->waitUntilReleased(std::chrono::milliseconds(fault->delayMs));
            reply = withFault(*fault, reply, R"({"code":")" + fault->code + R"(","desc":"refused","sid":"sid-1"})");
            if (fault->kind == FaultKind::slow) reply.delay = {};
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        // A streamed body wins over a drop, and a drop over the plain body. The status and headers
        // set above hold for all three.
        if (reply.stream)
            reply.stream(response);
        else if (reply.dropConnection)  // promises a body, then gives up on it
            response.set_content_provider(1024, "application/octet-stream",
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
        else
            response.set_content(reply.body, "application/json");
    };
    const auto handle = [respond](const httplib::Request& request, httplib::Response& response) {
        respond(request, response, nullptr, nullptr);
    };
    // Uploads are read as a stream, so a large file is never held whole and
    // the upload faults can read slowly (throttled) or stop reading (silent).
    // The form is parsed here: httplib's own multipart reader slows to a
    // crawl on large parts.
    m_server->Post(kStorageUploadPath, [this, respond](const httplib::Request& request, httplib::Response& response,
                                                       const httplib::ContentReader& reader) {
        // Taken before the first byte is read, since throttle and silent act during the read.
        const StepFault fault = m_orders->takeFault(OrderStep::upload);
        const auto started = std::chrono::steady_clock::now();
        std::size_t total = 0;
        // Called with the length of each chunk; returning false makes the reader stop.
        const auto pace = [&](std::size_t length) {
            total += length;
            if (fault.kind == FaultKind::silent) {
                m_orders->waitUntilReleased(std::chrono::hours(1));
                return false;
            }
            if (fault.kind == FaultKind::throttle && fault.bytesPerSecond > 0) {
                // The due time comes from the total so far, not from this chunk, so small timing
                // errors do not add up. At 100000 bytes per second, 50000 bytes are due after
                // 500000 microseconds; if 200 ms have passed, the wait is 300 ms.
                const auto due = started + std::chrono::microseconds(total * 1000000 / fault.bytesPerSecond);
                const auto now = std::chrono::steady_clock::now();
                if (due > now)
                    m_orders->waitUntilReleased(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
            }
            return true;
        };
        // The request is const, so the body goes into a copy. The copy is made before the type is
        // hidden below and thus keeps the real Content-Type for the service.
        httplib::Request copy = request;
        const std::string contentType = request.get_header_value("Content-Type");
        const auto boundary = MultipartScanner::boundaryOf(contentType);
        // Without a boundary the body is collected as it is and no parts are passed on.
        if (!boundary) {
            reader([&](const char* data, size_t length) {
                if (!pace(length)) return false;
                copy.body.append(data, length);
                return true;
            });
            respond(copy, response, nullptr, &fault);
            return;
        }
        // httplib hands a multipart body only to its own parser; with the
        // type hidden for the read it hands over the raw bytes. The request
        // is httplib's own (non-const) object, and the type is put back at once.
        auto& headers = const_cast<httplib::Request&>(request).headers;
        const auto typeHeader = headers.find("Content-Type");
        typeHeader->second = "application/octet-stream";
        MultipartScanner scanner(*boundary);
        // pace() comes first, so a chunk it rejects never reaches the scanner. Either one
        // returning false ends the read.
        reader([&](const char* data, size_t length) { return pace(length) && scanner.feed({data, length}); });
        typeHeader->second = contentType;
        // The scanner lives until this call returns, and dispatch() copies the parts, so the
        // pointer does not outlast it.
        respond(copy, response, &scanner.parts(), &fault);
    });
    // Short keep-alive so stop() does not wait long on idle client connections.
    m_server->set_keep_alive_timeout(1);
    // The patterns take every path; choosing a service is left to dispatch().
    m_server->Get(".*", handle);
    m_server->Post(".*", handle);
    m_server->Put(".*", handle);
    m_server->Delete(".*", handle);
}

// The thread must be joined before the members go: destroying a joinable std::thread ends the
// process.
CloudSim::~CloudSim() { stop(); }

// A second call while running returns true and ignores port.
bool CloudSim::start(int port) {
    if (m_thread.joinable()) return true;
    // Binding happens on the calling thread, so the port is known and a failure can be returned
    // before any thread exists. Both ways of failing end up as -1.
    m_port =
        port == 0 ? m_server->bind_to_any_port("127.0.0.1") : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_speech->start();
    return true;
}

// Wakes every held handler first and stops the server afterwards; in the other order join() would
// wait for handlers that are still holding an answer. The joinable() test lets it be called again,
// as the destructor does.
void CloudSim::stop() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so a handler cannot test the flag, miss the notification and then
        // sleep on.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_update->release();
    m_orders->release();
    m_speech->stop();
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

// Meaningful once start() has succeeded; before that the port is 0.
std::string CloudSim::baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void CloudSim::setReply(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[{method, path}] = std::move(reply);
}

void CloudSim::clearReplies() {
    std::lock_guard lock(m_mutex);
    m_replies.clear();
}

std::vector<Received> CloudSim::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void CloudSim::clearReceived() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

// Counts requests since the last clearReceived(). dispatch() notifies before it holds a reply
// back, so a request counts even while its answer is pending.
bool CloudSim::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

void CloudSim::setObserver(std::function<void(const Received&)> observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

// Takes no lock, and dispatch() reads the list without one, so services have to be added before
// start().
void CloudSim::addService(std::string name, std::string pathPrefix, ServiceHandler handler) {
    m_services.push_back({std::move(name), std::move(pathPrefix), std::move(handler)});
}

// Call it after start(), because the host entries contain the bound port.
std::string CloudSim::servicesConfig() const {
    nlohmann::ordered_json config{{"businessHost", baseUrl()},
                                  {"eventHost", baseUrl()},
                                  {"reportPublicKey", m_secrets.reportKey.publicKeyBase64},
                                  {"sessionHeaderKey", m_secrets.sessionHeaderKey},
                                  {"signingPrefix", m_secrets.signingPrefix},
                                  {"signingOffset", m_secrets.signingOffset},
                                  {"fallbackUserId", m_secrets.fallbackUserId},
                                  {"fallbackSn", m_secrets.fallbackSn},
                                  {"eventAppId", m_secrets.eventAppId},
                                  {"accountHost", baseUrl()},
                                  {"accessKeyId", m_secrets.accountKeyId},
                                  {"accessKeySecret", m_secrets.accountKeySecret},
                                  {"accountAppId", m_secrets.accountAppId},
                                  {"updateHost", baseUrl()},
                                  {"updateAppId", m_secrets.updateAppId},
                                  {"updateProductId", m_secrets.updateProductId},
                                  {"serviceHotline", "400-000-0000"}};
    return config.dump(2);
}

void CloudSim::checkSignedHeaders(Received& r, bool allowSignedOut) const {
    // Keeps the first reason only. Later checks still run, so session and signatureValid are
    // filled in even after an early failure.
    const auto refuse = [&](const std::string& why) {
        if (r.problem.empty()) r.problem = why;
    };
    if (r.header("X-Check") != "1") refuse("X-Check is not 1");
    const std::string utcTime = r.header("X-UTCTime");
    // Checks the form, not the date: 29 characters, the last four being " GMT" from position 25.
    // The size test comes first because substr throws when the text is shorter than 25.
    if (utcTime.size() != 29 || utcTime.substr(25) != " GMT") refuse("X-UTCTime is not an RFC 1123 time");
    // Holds the session as sent, still encrypted; the signature is computed over that and not over
    // the decrypted text.
    const SignedHeaders signedHeaders{r.header("X-User-Id"), r.header("X-Session"), utcTime,
                                      r.header("X-Phone-Device-Id")};
    const bool signedOut = signedHeaders.session.empty();
    if (signedOut && !allowSignedOut) refuse("no X-Session");
    // The model, platform, user and serial headers are demanded only along with a session.
    if (!signedOut) {
        bool ok = false;
        const std::string cipher = base64Decode(signedHeaders.session, &ok);
        std::string error;
        const auto plain = ok ? aesEcbDecrypt(cipher, m_secrets.sessionHeaderKey, &error) : std::nullopt;
        if (!plain)
            refuse("X-Session does not decrypt: " + (ok ? error : std::string("not base64")));
        else
            r.session = *plain;
        if (r.header("X-Model") != "OS1" || r.header("X-Platform") != "linux") refuse("X-Model or X-Platform wrong");
        if (signedHeaders.userId.empty() || r.header("X-SN-Id").empty()) refuse("X-User-Id or X-SN-Id missing");
    }
    const std::string expected =
        expectedSignature(signedHeaders, m_secrets.signingPrefix, m_secrets.signingOffset, signedOut);
    r.signatureValid = r.header("New-Signature") == expected;
    if (!r.signatureValid) refuse("New-Signature does not match");
}

Reply CloudSim::dispatch(const httplib::Request& request, Received& r, const std::vector<FormPart>* parts) {
    r.method = request.method;
    r.target = request.target;
    r.path = request.path;
    for (const auto& [name, value] : request.params) r.query.emplace(name, value);
    for (const auto& [name, value] : request.headers) r.headers.emplace(lowerName(name), value);
    r.body = request.body;
    // Uploads bring parts already scanned; for other requests they come from httplib's own
    // multipart parser.
    if (parts)
        r.parts = *parts;
    else
        for (const auto& [name, file] : request.files)
            r.parts.push_back({file.name, file.filename, file.content_type, file.content, file.content.size()});
    Reply reply{404, R"({"code":"404","desc":"no such path"})"};
    r.service = "unknown";
    for (const auto& service : m_services) {
        if (r.path.rfind(service.prefix, 0) != 0) continue;
        r.service = service.name;
        reply = service.handler(*this, r);
        // A refusal overrides whatever the handler returned, so handlers only need to set problem.
        if (!r.problem.empty()) {
            nlohmann::ordered_json refusal{{"code", "401"}, {"desc", r.problem}};
            reply = Reply{401, refusal.dump()};
        }
        break;
    }
    std::function<void(const Received&)> observer;
    {
        std::lock_guard lock(m_mutex);
        if (r.problem.empty()) {
            // The service has already run by now, so a canned reply changes the answer but not
            // what the handler did. It also works for a path that no service claims, in place of
            // the 404.
            const auto canned = m_replies.find({r.method, r.path});
            if (canned != m_replies.end()) reply = canned->second;
        }
        // Recorded before the upload fault is applied in respond, so a status changed there does
        // not show up here.
        r.status = reply.status;
        m_received.push_back(r);
        observer = m_observer;
    }
    m_changed.notify_all();
    // Called on a copy and outside the lock, so the observer may call received() or setReply()
    // without deadlock.
    if (observer) observer(r);
    holdBack(reply);
    return reply;
}

// Waiting on m_changed frees m_mutex meanwhile, so other requests go on. The predicate ignores
// wake-ups from newly recorded requests and ends the wait early on stop().
void CloudSim::holdBack(const Reply& reply) {
    if (!reply.neverAnswer && reply.delay.count() <= 0) return;
    std::unique_lock lock(m_mutex);
    if (reply.neverAnswer)
        m_changed.wait(lock, [&] { return m_stopping; });
    else
        m_changed.wait_for(lock, reply.delay, [&] { return m_stopping; });
}

}  // namespace cloudsim
