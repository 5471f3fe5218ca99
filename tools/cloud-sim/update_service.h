#pragma once
// The update service: the version check and the package downloads.
//
// POST /hardware/firmware/checkAppVersion is checked as the real service
// checks it: exactly one Content-Type application/json, Content-Length,
// Content-MD5 of the plain body, the Date text (within 15 minutes), the
// Nonce (the client's clock in milliseconds as lower-case hex, within 15
// minutes), the "hardware" HMAC-SHA1 signature over the path, and the body
// ({"base", "param"} with base's eight text members in their order and its
// constants, param empty). A failed check answers 401 with the reason. It
// answers "300012" (nothing newer) unless a package is offered or a reply is
// scripted (CloudSim::setReply on the path).
//
// GET /pkg/<name> serves an offered package as its delivery says: whole,
// with wrong bytes, chunked, throttled, closed or stalled in the middle of
// the body, or 404. Package requests are counted per name. Thread-safe.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/cloud_sim.h"

namespace cloudsim {

inline constexpr const char* kUpdateCheckPath = "/hardware/firmware/checkAppVersion";
inline constexpr const char* kPackagePrefix = "/pkg/";

struct UpdatePackage {
    enum class Delivery {
        whole,         // the bytes with their Content-Length
        wrongBytes,    // the right length, one byte changed
        chunked,       // chunked transfer encoding, no Content-Length
        throttled,     // throttleBytes every throttleMs
        closeMidBody,  // half the bytes, then the connection closes
        stallMidBody,  // half the bytes, then nothing until stop()
        notFound       // 404
    };
    std::string name;      // served at /pkg/<name>; also the catalogue's pkgName
    std::string bytes;     // the package, unless filePath is set
    std::string filePath;  // streamed from this file (large packages)
    Delivery delivery = Delivery::whole;
    size_t throttleBytes = 16 * 1024;
    int throttleMs = 20;
};

// One catalogue entry of the check's reply.
struct UpdateOffer {
    std::string versionCode = "2";
    std::string versionName = "1.1.0";
    std::string changeLog = "1. 修复已知问题\n2. 提升转写稳定性";
    std::string force = "0";  // "2" forces the update
};

class UpdateService {
public:
    explicit UpdateService(const CloudSim& sim);

    Reply serve(Received& r);

    // Registers (or replaces) a package for /pkg/<name>; its size and MD5 are
    // read from the bytes or the file.
    void addPackage(UpdatePackage package);
    // Changes how a registered package is delivered.
    void setDelivery(const std::string& name, UpdatePackage::Delivery delivery);
    // Registers the package and answers every check with it alone.
    void offer(UpdatePackage package, const UpdateOffer& offer = {});
    // Checks answer "300012" again (packages stay registered).
    void withdraw();
    // The catalogue entry of a registered package, as the service writes it
    // (url, size and sign filled in); tests build lists from these.
    nlohmann::ordered_json entry(const std::string& name, const UpdateOffer& offer) const;
    // A whole reply body "000000" with these entries.
    static std::string catalogueReply(const nlohmann::ordered_json& entries);
    static std::string noUpdateReply();

    size_t packageRequests(const std::string& name) const;
    size_t checkRequests() const { return m_checks.load(); }
    // The MD5 (lower-case hex) and size of a registered package.
    std::string md5Of(const std::string& name) const;
    size_t sizeOf(const std::string& name) const;

    // Lets stalled deliveries end (the simulator is stopping).
    void release();

private:
    struct Stored {
        UpdatePackage package;
        size_t size = 0;
        std::string md5;
    };
    std::string check(const Received& r) const;
    Reply deliver(const std::string& name);

    const CloudSim& m_sim;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const Stored>> m_packages;
    std::map<std::string, size_t> m_packageRequests;
    std::optional<std::pair<std::string, UpdateOffer>> m_offered;
    std::atomic<size_t> m_checks{0};
    std::shared_ptr<struct UpdateRelease> m_release;
};

}  // namespace cloudsim
