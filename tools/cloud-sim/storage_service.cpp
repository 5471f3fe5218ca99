// The cloud-storage upload: a signed multipart POST with the grant's query
// parameters, the "path" field and the "file" part, checked against the
// grants the business service issued (order_model.h).

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/cloud_sim.h"

namespace cloudsim {

namespace {

Reply serveStorage(const CloudSim& sim, Received& r) {
    sim.checkSignedHeaders(r, false);
    if (r.method != "POST") r.problem = "uploads are POST";
    if (r.header("Content-Type").rfind("multipart/form-data", 0) != 0) r.problem = "not multipart/form-data";
    const FormPart* file = r.part("file");
    const FormPart* path = r.part("path");
    if (!path) r.problem = "no path field";
    if (!file || file->filename.empty()) r.problem = "no file part with a file name";
    if (!r.problem.empty()) return Reply{401, "{}"};
    // The upload's own fault was taken while its body was read (cloud_sim.cpp);
    // here only the answer can be spoilt, by the same kinds.
    const nlohmann::ordered_json body =
        sim.orders().storeUpload(r.query, path->content, file->filename, file->size, r.problem);
    if (!r.problem.empty()) return Reply{401, "{}"};
    return Reply{200, body.dump()};
}

}  // namespace

void installStorageService(CloudSim& sim) { sim.addService("storage", kStorageUploadPath, serveStorage); }

}  // namespace cloudsim
