// The event-collection service: POST /log with the report query, the report
// header fields as headers and the envelope as body, which it opens with the
// private report key back to the report JSON.

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/cloud_sim.h"

namespace cloudsim {

namespace {

Reply serveEvents(const CloudSim& sim, Received& r) {
    const auto refuse = [&](const std::string& why) {
        if (r.problem.empty()) r.problem = why;
    };
    if (r.method != "POST" || r.path != "/log") refuse("reports are POST /log");
    const std::vector<std::pair<std::string, std::string>> fixed{{"product", "salog"},
                                                                 {"source", "daas"},
                                                                 {"pv", "1.1"},
                                                                 {"platform", "linux"},
                                                                 {"appid", sim.secrets().eventAppId}};
    for (const auto& [name, value] : fixed)
        if (r.queryValue(name) != value) refuse("query parameter " + name + " is wrong");
    if (r.queryValue("size") != std::to_string((r.body.size() + 1023) / 1024)) refuse("size is not the envelope's KiB");
    if (r.header("Content-Length") != std::to_string(r.body.size())) refuse("Content-Length is wrong");
    if (r.header("appid") != sim.secrets().eventAppId || r.header("platform") != "linux")
        refuse("report header fields missing");
    std::string error;
    const auto report = openEnvelope(r.body, sim.secrets().reportKey.key.get(), &error);
    if (!report) {
        refuse("envelope: " + error);
    } else {
        r.report = *report;
        if (!nlohmann::ordered_json::accept(*report)) refuse("the report is not JSON");
    }
    return Reply{200, R"({"code":"000000","desc":"success"})"};
}

}  // namespace

void installEventService(CloudSim& sim) { sim.addService("event", "/log", serveEvents); }

}  // namespace cloudsim
