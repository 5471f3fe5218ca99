// The business service: membership, benefits, feedback, agreements, upload
// grants and callbacks, the offline orders and the speech sessions. Every request must carry a
// valid signed header set with a session, except the agreement texts, which
// may also be fetched signed out.

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/cloud_sim.h"

namespace cloudsim {

namespace {

using Json = nlohmann::ordered_json;

Json ok(const Json& data) { return Json{{"code", "000000"}, {"success", true}, {"desc", "success"}, {"data", data}}; }
Json istOk(const Json& biz) {
    return Json{{"code", "000000"}, {"desc", "success"}, {"biz", biz}, {"traceId", "trace-1"}};
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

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

Reply serve(const CloudSim& sim, Received& r) {
    const std::string& p = r.path;
    const bool agreement = startsWith(p, "/vantic/v1/introduction/info/");
    sim.checkSignedHeaders(r, agreement && r.method == "GET");
    const auto json = [](const Json& body) { return Reply{200, body.dump()}; };
    if (r.method == "GET" && p == "/vantic/v1/member/user") return json(ok(memberData()));
    if (r.method == "GET" && p == "/vantic/v1/member/privilege/gift")
        return json(ok(Json{{"benefitsUrl", ""}, {"status", 0}}));
    if (r.method == "POST" && p == "/vantic/v1/feedback")
        return json(Json{{"code", "000000"}, {"desc", "success"}, {"dialog", ""}, {"success", true}, {"traceId", "t"}});
    if (r.method == "POST" && p == "/vantic/v1/ast") {
        if (!sim.speech().running()) return Reply{503, R"({"code":"503","desc":"speech service not running"})"};
        return json(ok(Json{{"url", sim.speech().openSession(r.body)}}));
    }
    if (r.method == "GET" && agreement) return json(ok(Json{{"value", "<html><body>agreement</body></html>"}}));
    if (r.method == "POST" && p == "/cloud/v2/authorization") {
        const Json request = Json::parse(r.body, nullptr, false);
        const std::string name = request.is_object() ? request.value("fileName", "") : "";
        return json(ok(Json{{"path", "audio/" + name},
                            {"url", sim.baseUrl() + kStorageUploadPath},
                            {"appId", "sim-app"},
                            {"accessKeyId", "sim-access"},
                            {"utc", "2026-12-14T13:38:08Z"},
                            {"uuid", "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"},
                            {"signature", "ab+c/d=="}}));
    }
    if (r.method == "POST" && p == "/cloud//v2/upload/callback")
        return json(ok(Json{{"privateCloudStorage", true},
                            {"projectId", "project-1"},
                            {"cloudProjectId", "cloud-project-1"},
                            {"userId", r.header("X-User-Id")}}));
    if (r.method == "POST" && p == "/PellowAIService/v1/pellowOrders")
        return json(istOk(Json{{"orderId", "order-1"}, {"workTime", true}, {"success", true}}));
    if (r.method == "GET" && startsWith(p, "/PellowAIService/v1/pellowAudios/"))
        return json(istOk(Json{{"transcriptResult", Json::object()}, {"status", 2}}));
    return Reply{404, R"({"code":"404","desc":"no such path"})"};
}

}  // namespace

void installBusinessService(CloudSim& sim) {
    for (const char* prefix : {"/vantic/", "/cloud/", "/PellowAIService/"}) sim.addService("business", prefix, serve);
}

}  // namespace cloudsim
