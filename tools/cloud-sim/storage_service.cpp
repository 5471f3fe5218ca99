// The cloud-storage upload: a signed multipart POST with the grant's query
// parameters, the "path" field and the "file" part.

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/cloud_sim.h"

namespace cloudsim {

namespace {

Reply serve(const CloudSim& sim, Received& r) {
    sim.checkSignedHeaders(r, false);
    if (r.method != "POST") r.problem = "uploads are POST";
    if (r.header("Content-Type").rfind("multipart/form-data", 0) != 0) r.problem = "not multipart/form-data";
    // The grant the business service hands out.
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"appId", "sim-app"},
                                      {"accessKeyId", "sim-access"},
                                      {"utc", "2026-12-14T13:38:08Z"},
                                      {"uuid", "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"},
                                      {"signature", "ab+c/d=="}})
        if (r.queryValue(name) != value) r.problem = std::string("grant parameter ") + name + " is wrong";
    const FormPart* file = r.part("file");
    if (!r.part("path")) r.problem = "no path field";
    if (!file || file->filename.empty()) r.problem = "no file part with a file name";
    const std::string size = file ? std::to_string(file->content.size()) : "0";
    nlohmann::ordered_json reply{{"code", "000000"},
                                 {"desc", "success"},
                                 {"data", {{"objectId", "object-" + size}, {"etag", "etag-" + size}}},
                                 {"sid", "sid-1"}};
    return Reply{200, reply.dump()};
}

}  // namespace

void installStorageService(CloudSim& sim) { sim.addService("storage", kStorageUploadPath, serve); }

}  // namespace cloudsim
