#pragma once
// The offline-order side of the business and storage services: upload
// grants, stored objects, upload callbacks and transcription orders, checked
// as the real services check them, with scripted results and faults per
// step. Reached as CloudSim::orders(). Thread-safe; nothing blocks except
// the faults that are meant to (slow, throttled, silent).
//
// Checks: the grant request's types ("fileSize" an integer, "code" and
// "fileName" texts); an upload whose query and "path" field are those of a
// grant issued here, of that grant's fileSize bytes; the callback's 14 keys
// and the order's 32 keys in their order (null when absent), naming an
// object stored here. A failed check is a 401 with the reason (problem).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cloudsim {

enum class OrderStep { authorization, upload, callback, create, result };

enum class FaultKind {
    none,
    refuse,    // answers the fault's code (HTTP 200)
    http500,   // HTTP 500
    drop,      // closes the connection in the middle of the body
    slow,      // answers after delayMs
    throttle,  // reads the request body at bytesPerSecond (an upload), else as slow
    silent,    // never answers (an upload: stops reading its body)
};

struct StepFault {
    FaultKind kind = FaultKind::none;
    std::string code = "100001";
    int delayMs = 2000;
    std::size_t bytesPerSecond = 1 << 20;
};

// What an order's polls answer.
struct OrderScript {
    int readyAfterPolls = 0;                                               // polls answered "300008" before the result
    bool neverReady = false;                                               // "300008" for ever
    std::string failCode;                                                  // answered at every poll instead of a result
    nlohmann::ordered_json transcript = nlohmann::ordered_json::object();  // "transcriptResult"
    std::optional<nlohmann::ordered_json> translation;                     // "translateResult"
    int translationAfterPolls = 0;  // further polls, once ready, before the translation is there
};

struct Grant {
    std::string path, url, appId, accessKeyId, utc, uuid, signature;
    std::int64_t fileSize = 0;
    std::string fileName;
};

struct StoredObject {
    std::string objectId;
    std::string grantUuid;
    std::string fileName;
    std::size_t size = 0;
};

struct Order {
    std::string orderId;
    nlohmann::ordered_json request;
    OrderScript script;
    int polls = 0;
};

class OrderModel {
public:
    using Json = nlohmann::ordered_json;

    // The fault for the next `times` requests of a step (-1: every one).
    void setFault(OrderStep step, StepFault fault, int times = -1);
    void clearFaults();
    // The script of the next order created; later orders take the default.
    void queueOrder(OrderScript script);
    void setDefaultScript(OrderScript script);

    std::vector<Grant> grants() const;
    std::vector<StoredObject> objects() const;
    std::vector<Order> orders() const;
    std::vector<Json> callbacks() const;

    // For the services: the fault of this request (none when unscripted).
    StepFault takeFault(OrderStep step);
    // Each answers the reply body, or fills problem.
    Json issueGrant(const Json& request, const std::string& uploadUrl, std::string& problem);
    Json storeUpload(const std::multimap<std::string, std::string>& query, const std::string& path,
                     const std::string& fileName, std::size_t size, std::string& problem);
    Json registerUpload(const std::string& body, const std::string& userId, std::string& problem);
    Json createOrder(const std::string& body, std::string& problem);
    Json pollOrder(const std::string& orderId, const std::string& resultType, std::string& problem);

    // Holds a silent fault's request until released (stop()).
    void waitUntilReleased(std::chrono::milliseconds limit);
    void release();

    static std::optional<OrderStep> stepOf(const std::string& name);
    static std::optional<FaultKind> kindOf(const std::string& name);

private:
    // One file entry naming an object stored here; m_mutex held.
    bool namesStoredObject(const Json& files) const;
    struct Scripted {
        StepFault fault;
        int times = -1;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releasing = false;
    std::map<OrderStep, Scripted> m_faults;
    std::vector<OrderScript> m_queued;
    OrderScript m_default;
    std::vector<Grant> m_grants;
    std::vector<StoredObject> m_objects;
    std::vector<Order> m_orders;
    std::vector<Json> m_callbacks;
    int m_counter = 0;
};

}  // namespace cloudsim
