/*
 * Plays the server side of an offline transcription order in memory, from upload grant to result.
 * Each stage is checked against what an earlier one recorded: an upload must match an issued
 * grant, the callback and the order must name a stored object, and a poll must name a created
 * order. A refused request gets a null reply with the reason in problem. Faults are kept apart
 * from this, so a caller asks takeFault itself and acts on the answer. The records, scripts and
 * faults share one mutex, and the queries return copies made under it.
 */
#include "tools/cloud-sim/order_model.h"

#include <algorithm>

#include "tools/cloud-sim/sim_crypto.h"

namespace cloudsim {

namespace {

using Json = nlohmann::ordered_json;

// The sequence matters as well as the names, because keysInOrder compares position by position.
// The refusal text in registerUpload states the number of keys and must change with this list.
const std::vector<std::string> kCallbackKeys{"cloudFileDTOS",   "fileName",     "fileType",    "equipmentType",
                                             "privateType",     "clientFileId", "desc",        "location",
                                             "behaviorType",    "displayType",  "srclanguage", "translanguage",
                                             "transcribeState", "recordingMode"};

// Compared by position like the callback's keys; createOrder's refusal text repeats their number.
const std::vector<std::string> kOrderKeys{"orderType",
                                          "orderName",
                                          "orderFrom",
                                          "audioSource",
                                          "files",
                                          "language",
                                          "languageType",
                                          "hotWords",
                                          "hotWordId",
                                          "candidate",
                                          "roleNum",
                                          "roleType",
                                          "keyWords",
                                          "subtitleCount",
                                          "translateLanguage",
                                          "needSms",
                                          "smsPhone",
                                          "outputType",
                                          "professionalField",
                                          "minSegNum",
                                          "maxSegNum",
                                          "segWeight",
                                          "procType",
                                          "featureIds",
                                          "soundBearingObjectId",
                                          "audioType",
                                          "urlLink",
                                          "soundBearingUrl",
                                          "projectId",
                                          "recordingMode",
                                          "startTime",
                                          "sn"};

const std::string kObjectHex = "0123456789abcdef";

// ordered_json iterates in insertion order, so for a parsed body this is the order of the text.
// The size check comes first and keeps keys[i] in range. Values are not looked at, so a null still
// counts as present.
bool keysInOrder(const Json& body, const std::vector<std::string>& keys) {
    if (!body.is_object() || body.size() != keys.size()) return false;
    size_t i = 0;
    for (auto it = body.begin(); it != body.end(); ++it, ++i)
        if (it.key() != keys[i]) return false;
    return true;
}

// The grant and callback replies carry their payload under "data", while the order replies made by
// istOk carry it under "biz" with a trace id.
Json orderOk(const Json& data) {
    return Json{{"code", "000000"}, {"success", true}, {"desc", "success"}, {"data", data}};
}
Json istOk(const Json& biz) {
    return Json{{"code", "000000"}, {"desc", "success"}, {"biz", biz}, {"traceId", "trace-1"}};
}

}  // namespace

// Replaces the step's earlier fault together with its remaining count. A count of 0 leaves the
// step without a fault.
void OrderModel::setFault(OrderStep step, StepFault fault, int times) {
    std::lock_guard lock(m_mutex);
    m_faults[step] = {fault, times};
}

void OrderModel::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void OrderModel::queueOrder(OrderScript script) {
    std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(script));
}

// createOrder copies the script into the order, so orders that already exist keep the one they
// were created with.
void OrderModel::setDefaultScript(OrderScript script) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(script);
}

std::vector<Grant> OrderModel::grants() const {
    std::lock_guard lock(m_mutex);
    return m_grants;
}
std::vector<StoredObject> OrderModel::objects() const {
    std::lock_guard lock(m_mutex);
    return m_objects;
}
std::vector<Order> OrderModel::orders() const {
    std::lock_guard lock(m_mutex);
    return m_orders;
}
std::vector<Json> OrderModel::callbacks() const {
    std::lock_guard lock(m_mutex);
    return m_callbacks;
}

// Each call uses up one of the counted times, so it should run once per request. With times at 2,
// two calls return the fault and the third returns a default StepFault, whose kind is none. A
// negative count is not decremented and so does not run out.
StepFault OrderModel::takeFault(OrderStep step) {
    std::lock_guard lock(m_mutex);
    const auto it = m_faults.find(step);
    if (it == m_faults.end() || it->second.times == 0) return {};
    if (it->second.times > 0) --it->second.times;
    return it->second.fault;
}

Json OrderModel::issueGrant(const Json& request, const std::string& uploadUrl, std::string& problem) {
    // The presence checks must come before the indexing, because operator[] on a const Json has
    // undefined behaviour for a missing key.
    if (!request.is_object() || !request.contains("fileSize") || !request["fileSize"].is_number_integer() ||
        !request.contains("code") || !request["code"].is_string() || !request.contains("fileName") ||
        !request["fileName"].is_string()) {
        problem = "the grant request needs fileSize (integer), code and fileName (texts)";
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    Grant g;
    g.fileName = request["fileName"].get<std::string>();
    g.fileSize = request["fileSize"].get<std::int64_t>();
    // The counter keeps paths distinct when file names repeat: the first grant for a.wav gets
    // audio/1/a.wav, the second audio/2/a.wav.
    g.path = "audio/" + std::to_string(++m_counter) + "/" + g.fileName;
    g.url = uploadUrl;
    g.appId = "sim-app";
    g.accessKeyId = "AK" + randomText(14, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    g.utc = "2026-12-14T13:38:08Z";
    // Follows the 8-4-4-4-12 layout of a version 4 UUID, with the version digit 4 and the variant
    // digit 8 fixed.
    g.uuid = randomText(8, kObjectHex) + "-" + randomText(4, kObjectHex) + "-4" + randomText(3, kObjectHex) + "-8" +
             randomText(3, kObjectHex) + "-" + randomText(12, kObjectHex);
    // The characters +, / and = have meanings of their own in URLs, and storeUpload compares the
    // signature exactly, so it must come back from the query unchanged.
    g.signature = randomText(22, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") + "+/==";
    m_grants.push_back(g);
    return orderOk(Json{{"path", g.path},
                        {"url", g.url},
                        {"appId", g.appId},
                        {"accessKeyId", g.accessKeyId},
                        {"utc", g.utc},
                        {"uuid", g.uuid},
                        {"signature", g.signature}});
}

Json OrderModel::storeUpload(const std::multimap<std::string, std::string>& query, const std::string& path,
                             const std::string& fileName, std::size_t size, std::string& problem) {
    // A missing parameter reads as empty text, which matches no grant because the five compared
    // fields are filled in by issueGrant.
    const auto value = [&](const char* name) {
        const auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    };
    std::lock_guard lock(m_mutex);
    // All five values must belong to the same grant. Grants stay in the list after use, so a
    // repeated upload matches again and stores another object under a new id.
    const auto grant = std::find_if(m_grants.begin(), m_grants.end(), [&](const Grant& g) {
        return g.uuid == value("uuid") && g.signature == value("signature") && g.appId == value("appId") &&
               g.accessKeyId == value("accessKeyId") && g.utc == value("utc");
    });
    if (grant == m_grants.end()) {
        problem = "the upload's query matches no grant";
        return nullptr;
    }
    // Path and size are tested after the grant is found, not as part of the search, so that each
    // mismatch gets its own reason.
    if (grant->path != path) {
        problem = "the path field is not the grant's";
        return nullptr;
    }
    if (static_cast<std::int64_t>(size) != grant->fileSize) {
        problem = "the file has " + std::to_string(size) + " bytes, the grant " + std::to_string(grant->fileSize);
        return nullptr;
    }
    StoredObject object{"obj-" + randomText(16, kObjectHex), grant->uuid, fileName, size};
    m_objects.push_back(object);
    return Json{{"code", "000000"},
                {"desc", "success"},
                {"data", {{"objectId", object.objectId}, {"etag", "etag-" + std::to_string(size)}}},
                {"sid", "sid-1"}};
}

// Accepts exactly one entry. A missing objectId becomes null through the default and fails the
// text test. It must not lock m_mutex itself, since the callers hold it and std::mutex is not
// recursive.
bool OrderModel::namesStoredObject(const Json& files) const {
    if (!files.is_array() || files.size() != 1 || !files[0].is_object()) return false;
    const Json objectId = files[0].value("objectId", Json());
    return objectId.is_string() && std::any_of(m_objects.begin(), m_objects.end(), [&](const StoredObject& o) {
               return o.objectId == objectId.get<std::string>();
           });
}

Json OrderModel::registerUpload(const std::string& body, const std::string& userId, std::string& problem) {
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so fails the key check below. Parsing needs no shared state and is done before the lock
    // is taken.
    const Json request = Json::parse(body, nullptr, false);
    if (!keysInOrder(request, kCallbackKeys)) {
        problem = "the callback does not carry its 14 keys in order";
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    if (!namesStoredObject(request["cloudFileDTOS"])) {
        problem = "the callback names no object stored here";
        return nullptr;
    }
    // Stored before the reply is built, so the first callback is numbered project-1.
    m_callbacks.push_back(request);
    return orderOk(Json{{"privateCloudStorage", true},
                        {"projectId", "project-" + std::to_string(m_callbacks.size())},
                        {"cloudProjectId", "cloud-project-" + std::to_string(m_callbacks.size())},
                        {"userId", userId}});
}

Json OrderModel::createOrder(const std::string& body, std::string& problem) {
    const Json request = Json::parse(body, nullptr, false);
    if (!keysInOrder(request, kOrderKeys)) {
        problem = "the order does not carry its 32 keys in order";
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    if (!namesStoredObject(request["files"])) {
        problem = "the order names no object stored here";
        return nullptr;
    }
    // The id is taken before the order is added, hence the + 1. Orders are not removed, so ids do
    // not repeat.
    Order order{"order-" + std::to_string(m_orders.size() + 1), request, m_default, 0};
    // Reached only after the checks, so a refused order does not use up a queued script.
    if (!m_queued.empty()) {
        order.script = m_queued.front();
        m_queued.erase(m_queued.begin());
    }
    m_orders.push_back(order);
    return istOk(Json{{"orderId", order.orderId}, {"workTime", true}, {"success", true}});
}

Json OrderModel::pollOrder(const std::string& orderId, const std::string& resultType, std::string& problem) {
    if (resultType != "1") {
        problem = "resultType is not 1";
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    const auto order =
        std::find_if(m_orders.begin(), m_orders.end(), [&](const Order& o) { return o.orderId == orderId; });
    if (order == m_orders.end()) {
        problem = "no such order";
        return nullptr;
    }
    // Counts polls of a known order, including those answered with a failure or "not ready". With
    // readyAfterPolls at 2, polls 1 and 2 get "300008" and poll 3 gets the transcript.
    const int poll = ++order->polls;
    const OrderScript& s = order->script;
    // Tested first, so a failure code wins over neverReady and over the poll count.
    if (!s.failCode.empty()) return Json{{"code", s.failCode}, {"desc", "order failed"}, {"traceId", "trace-1"}};
    if (s.neverReady || poll <= s.readyAfterPolls)
        return Json{{"code", "300008"}, {"desc", "not ready"}, {"traceId", "trace-1"}};
    Json biz{{"transcriptResult", s.transcript}, {"status", 2}};
    // With readyAfterPolls at 2 and translationAfterPolls at 1, poll 3 has the transcript alone
    // and poll 4 adds the translation.
    if (s.translation && poll > s.readyAfterPolls + s.translationAfterPolls) biz["translateResult"] = *s.translation;
    return istOk(biz);
}

// The wait gives up the mutex while it sleeps, so other requests go on. It returns on release or
// at the limit without telling which, and at once if release was called before, as the flag is not
// reset.
void OrderModel::waitUntilReleased(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_released.wait_for(lock, limit, [&] { return m_releasing; });
}

void OrderModel::release() {
    {
        // The flag is set under the mutex so that a waiter between its test and its sleep cannot
        // miss the notification.
        std::lock_guard lock(m_mutex);
        m_releasing = true;
    }
    m_released.notify_all();
}

// Names match exactly, including case; an unknown one gives an empty optional for the caller to
// report.
std::optional<OrderStep> OrderModel::stepOf(const std::string& name) {
    static const std::map<std::string, OrderStep> steps{{"authorization", OrderStep::authorization},
                                                        {"upload", OrderStep::upload},
                                                        {"callback", OrderStep::callback},
                                                        {"create", OrderStep::create},
                                                        {"result", OrderStep::result}};
    const auto it = steps.find(name);
    return it == steps.end() ? std::nullopt : std::optional(it->second);
}

// "none" is a known name and gives FaultKind::none, which differs from the empty optional returned
// for an unknown one.
std::optional<FaultKind> OrderModel::kindOf(const std::string& name) {
    static const std::map<std::string, FaultKind> kinds{
        {"refuse", FaultKind::refuse}, {"500", FaultKind::http500},       {"drop", FaultKind::drop},
        {"slow", FaultKind::slow},     {"throttle", FaultKind::throttle}, {"silent", FaultKind::silent},
        {"none", FaultKind::none}};
    const auto it = kinds.find(name);
    return it == kinds.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace cloudsim
