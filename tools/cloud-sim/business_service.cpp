// The business service: membership, benefits, feedback, agreements, upload
// grants and callbacks, the offline orders and the speech sessions. Every request must carry a
// valid signed header set with a session, except the agreement texts, which
// may also be fetched signed out.

#include <functional>

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/cloud_sim.h"

namespace cloudsim {

namespace {

using Json = nlohmann::ordered_json;

Json businessOk(const Json& data) {
    return Json{{"code", "000000"}, {"success", true}, {"desc", "success"}, {"data", data}};
}

// rfind with position 0 can match at the start alone, so the rest of a long path is not searched.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Fixed values, not worked out from the clock: isExpire stays false whatever the date of the run.
Json memberData() {
    return Json{
        {"expirationSoon", false},
        {"expireTime", 1893456000000},
        {"isExpire", false},
        {"level", 1},
        {"memberBenefits", Json::array({Json{{"benefitsCode", "ast"}, {"benefitsName", "live transcription"}}})},
        {"popVo", Json::object()},
        {"privilegeName", "member"},
        {"remark", ""},
        {"startTime", 1700000000000},
        {"validityDay", "365"}};
}

// Checks the headers first, then picks the reply by method and path. A failed check leaves its
// reason in r.problem while routing goes on; dispatch() then replaces whatever is returned here
// with a 401 carrying that reason.
Reply serveBusiness(const CloudSim& sim, Received& r) {
    const std::string& p = r.path;
    const bool agreement = startsWith(p, "/vantic/v1/introduction/info/");
    // Leave to omit the session covers GET alone; any other method on an agreement path still
    // needs X-Session.
    sim.checkSignedHeaders(r, agreement && r.method == "GET");
    const auto json = [](const Json& body) { return Reply{200, body.dump()}; };
    if (r.method == "GET" && p == "/vantic/v1/member/user") return json(businessOk(memberData()));
    if (r.method == "GET" && p == "/vantic/v1/member/privilege/gift")
        return json(businessOk(Json{{"benefitsUrl", ""}, {"status", 0}}));
    if (r.method == "POST" && p == "/vantic/v1/feedback")
        return json(Json{{"code", "000000"}, {"desc", "success"}, {"dialog", ""}, {"success", true}, {"traceId", "t"}});
    if (r.method == "POST" && p == "/vantic/v1/ast") {
        if (!sim.speech().running()) return Reply{503, R"({"code":"503","desc":"speech service not running"})"};
        return json(businessOk(Json{{"url", sim.speech().openSession(r.body)}}));
    }
    if (r.method == "GET" && agreement) return json(businessOk(Json{{"value", "<html><body>agreement</body></html>"}}));
    // The offline order flow: checked and answered by the order model,
    // each step spoilt by its scripted fault.
    OrderModel& orders = sim.orders();
    // refusedWith: the step's refusal, carrying the fault's code.
    const auto orderStep = [&](OrderStep step, const std::function<Json(const std::string&)>& refusedWith,
                               const std::function<Json()>& answer) {
        // Taken before the header check below, so a request that fails the check has called
        // takeFault() for this step too.
        const StepFault fault = orders.takeFault(step);
        // The body is a placeholder, since dispatch() builds the 401 body from r.problem.
        // Returning here keeps a refused request away from answer().
        if (!r.problem.empty()) return Reply{401, "{}"};
        const Json refused = refusedWith(fault.code);
        // These four kinds return before answer() runs, so a spoilt step registers no upload and
        // creates no order. none, slow and throttle go on to the real answer.
        if (fault.kind == FaultKind::refuse || fault.kind == FaultKind::http500 || fault.kind == FaultKind::drop ||
            fault.kind == FaultKind::silent)
            return withFault(fault, {}, refused.dump());
        const Json body = answer();
        // answer() is given r.problem by reference and may fill it, so it is tested again before
        // the body is used.
        if (!r.problem.empty()) return Reply{401, "{}"};
        return withFault(fault, Reply{200, body.dump()}, refused.dump());
    };
    const auto refusedData = [](const std::string& code) {
        return Json{{"code", code}, {"success", false}, {"desc", "refused"}};
    };
    // Unlike refusedData, this shape has a traceId and no success member.
    const auto refusedIst = [](const std::string& code) {
        return Json{{"code", code}, {"desc", "refused"}, {"traceId", "trace-1"}};
    };
    if (r.method == "POST" && p == "/cloud/v2/authorization")
        return orderStep(OrderStep::authorization, refusedData, [&] {
            // With exceptions off, a body that is not JSON becomes a discarded value instead of
            // throwing out of the handler.
            return orders.issueGrant(Json::parse(r.body, nullptr, false), sim.baseUrl() + kStorageUploadPath,
                                     r.problem);
        });
    // The double slash is part of the path: the comparison is exact, so a single slash here would
    // end in the 404 below.
    if (r.method == "POST" && p == "/cloud//v2/upload/callback")
        return orderStep(OrderStep::callback, refusedData,
                         [&] { return orders.registerUpload(r.body, r.header("X-User-Id"), r.problem); });
    if (r.method == "POST" && p == "/PellowAIService/v1/pellowOrders")
        return orderStep(OrderStep::create, refusedIst, [&] { return orders.createOrder(r.body, r.problem); });
    const std::string audios = "/PellowAIService/v1/pellowAudios/";
    const std::string results = "/transcriptResults";
    // The strict size test demands at least one character of order id and keeps the subtractions
    // from wrapping below zero.
    if (r.method == "GET" && startsWith(p, audios) && p.size() > audios.size() + results.size() &&
        p.compare(p.size() - results.size(), results.size(), results) == 0) {
        // Cuts out what lies between the two fixed texts. They are 33 and 18 characters long, so a
        // path of 54 gives 54 - 33 - 18 = 3 characters from position 33.
        const std::string orderId = p.substr(audios.size(), p.size() - audios.size() - results.size());
        return orderStep(OrderStep::result, refusedIst,
                         [&] { return orders.pollOrder(orderId, r.queryValue("resultType"), r.problem); });
    }
    return Reply{404, R"({"code":"404","desc":"no such path"})"};
}

}  // namespace

// Shared by the order steps above and the upload handler in cloud_sim.cpp. It only describes the
// fault in the Reply; the waiting and the dropping are done by the code that sends it.
Reply withFault(const StepFault& fault, Reply normal, std::string refusedBody) {
    switch (fault.kind) {
        case FaultKind::none:
            return normal;
        case FaultKind::refuse:
            return Reply{200, std::move(refusedBody)};
        case FaultKind::http500:
            return Reply{500, R"({"code":"500","desc":"internal error"})"};
        case FaultKind::drop: {
            Reply dropped{200, ""};
            dropped.dropConnection = true;
            return dropped;
        }
        // For an order step, throttle acts as a plain delay. Uploads are slowed while the body is
        // read, and their handler does not pass throttle here.
        case FaultKind::slow:
        case FaultKind::throttle:
            normal.delay = std::chrono::milliseconds(fault.delayMs);
            return normal;
        case FaultKind::silent: {
            Reply silent;
            silent.neverAnswer = true;
            return silent;
        }
    }
    // Reached only by a kind outside the cases above; it also gives every path a return value.
    return normal;
}

// One handler serves three prefixes, and it compares full paths itself.
void installBusinessService(CloudSim& sim) {
    for (const char* prefix : {"/vantic/", "/cloud/", "/PellowAIService/"})
        sim.addService("business", prefix, serveBusiness);
}

}  // namespace cloudsim
