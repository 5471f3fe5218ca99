#pragma once
// A loopback HTTP server (127.0.0.1, ephemeral port, its own threads) that
// stands in for the business service, the cloud-storage upload and the
// event-collection service, checking what the real services check: the signed
// header set and its signature, the session header, the report envelope and
// multipart uploads. Tests change its replies per method and path (status,
// body, delay, never answering) and read back every request received.
// All members are thread-safe. start() and stop() block briefly; stop() also
// releases handlers that are holding back an answer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/cloud-sim/multipart_scanner.h"
#include "tools/cloud-sim/order_model.h"
#include "tools/cloud-sim/sim_crypto.h"
#include "tools/cloud-sim/speech_service.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace cloudsim {

// The values the application must be configured with to talk to this
// simulator; generate() draws fresh ones (no secret is ever committed).
struct SimSecrets {
    std::string sessionHeaderKey;
    std::string signingPrefix;
    int signingOffset = 0;
    std::string fallbackUserId = "4711802236519048";
    std::string fallbackSn = "7720B3648047715596K";
    std::string eventAppId;
    KeyPair reportKey;
    std::string accountKeyId;      // 16 lower-case letters and digits
    std::string accountKeySecret;  // 32 lower-case letters and digits
    std::string accountAppId;      // 8 upper-case letters and digits
    std::string updateAppId;       // 8 upper-case letters and digits
    std::string updateProductId;   // 8 lower-case hex digits
    static SimSecrets generate();
};

struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool neverAnswer = false;                                  // hold the connection open until stop()
    std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers, e.g. Location
    bool dropConnection = false;                               // close the connection in the middle of the body
    // Fills the response itself (a streamed body); status and headers above still apply.
    std::function<void(httplib::Response&)> stream;
};

struct Received {
    std::string service;  // "business", "storage", "event", "account", "update" or "unknown"
    std::string method;
    std::string target;                               // the raw request target: path and query as sent
    std::string path;                                 // the decoded path
    std::multimap<std::string, std::string> query;    // decoded parameters in order
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::vector<FormPart> parts;  // multipart fields, in order
    bool signatureValid = false;
    std::string session;  // the decrypted X-Session
    std::string report;   // the decrypted report body (event service)
    std::string problem;  // why the service refused the request; empty when it did not
    int status = 0;       // the status answered

    std::string header(const std::string& name) const;
    std::string queryValue(const std::string& name) const;
    const FormPart* part(const std::string& name) const;
};

class CloudSim;
class AccountService;
class UpdateService;

// A service's handler: checks the request (filling problem and the decoded
// fields) and answers its default reply.
using ServiceHandler = std::function<Reply(const CloudSim&, Received&)>;

class CloudSim {
public:
    explicit CloudSim(SimSecrets secrets = SimSecrets::generate());
    ~CloudSim();
    CloudSim(const CloudSim&) = delete;
    CloudSim& operator=(const CloudSim&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port). False when it cannot.
    // The speech service starts too when the process has a QCoreApplication.
    bool start(int port = 0);
    void stop();
    int port() const { return m_port; }
    std::string baseUrl() const;
    const SimSecrets& secrets() const { return m_secrets; }
    // The real-time speech service behind POST /vantic/v1/ast.
    SpeechSim& speech() const { return *m_speech; }

    // A canned reply for one method and decoded path, used instead of the
    // service's default once the request passes the service's checks.
    void setReply(const std::string& method, const std::string& path, Reply reply);
    void clearReplies();

    std::vector<Received> received() const;
    void clearReceived();
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    // Called on a server thread for every request, after it is recorded.
    void setObserver(std::function<void(const Received&)> observer);

    // The services configuration (JSON) that points the application here.
    std::string servicesConfig() const;

    // Checks the signed header set of r; fills session and signatureValid or
    // problem. allowSignedOut accepts a request signed without session.
    void checkSignedHeaders(Received& r, bool allowSignedOut) const;

    // Services register themselves here; the first whose prefix matches the
    // path serves the request.
    void addService(std::string name, std::string pathPrefix, ServiceHandler handler);
    // The account service (its own file), for tests to seed and script.
    AccountService& account() const { return *m_account; }
    // The update service (its own file): the version check and the packages.
    UpdateService& update() const { return *m_update; }
    // Upload grants, stored objects, callbacks and offline orders, with
    // their scripted results and faults (order_model.h).
    OrderModel& orders() const { return *m_orders; }

private:
    struct Service {
        std::string name, prefix;
        ServiceHandler handler;
    };
    // parts: the form parts of a body read raw and parsed here (uploads).
    Reply dispatch(const httplib::Request& request, Received& received, const std::vector<FormPart>* parts = nullptr);
    void holdBack(const Reply& reply);

    SimSecrets m_secrets;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::vector<Service> m_services;
    std::unique_ptr<SpeechSim> m_speech = std::make_unique<SpeechSim>();
    std::shared_ptr<AccountService> m_account;
    std::shared_ptr<UpdateService> m_update;
    std::unique_ptr<OrderModel> m_orders = std::make_unique<OrderModel>();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, Reply> m_replies;
    std::vector<Received> m_received;
    std::function<void(const Received&)> m_observer;
};

// The services, one file each.
void installBusinessService(CloudSim& sim);
void installStorageService(CloudSim& sim);
void installEventService(CloudSim& sim);
std::shared_ptr<AccountService> installAccountService(CloudSim& sim);
std::shared_ptr<UpdateService> installUpdateService(CloudSim& sim);

// The reply of a request that a step's fault spoils: refusedBody (HTTP 200)
// for a refusal, a 500, a dropped connection, a delay or no answer at all.
Reply withFault(const StepFault& fault, Reply normal, std::string refusedBody);

// Path of the storage upload that the business service's grants name.
inline constexpr const char* kStorageUploadPath = "/storage/upload";

}  // namespace cloudsim
