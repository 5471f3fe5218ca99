/*
 * Answers update checks and serves the packages they point to, both through serve(), which
 * installUpdateService() registers for two paths. A check goes through check() and gets either a
 * catalogue of one entry or a no-update reply; the entry's address leads back to serve(), which
 * counts the fetch and has deliver() stream the bytes with the package's delivery fault. Size and
 * digest are taken when a package is added, so what a fault does to the bytes shows against them.
 * m_mutex guards packages, offer and fetch counts; a separate latch wakes slowed and stalled
 * transfers, and a stalled one ends only after release().
 */
#include "tools/cloud-sim/update_service.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "tools/cloud-sim/account_crypto.h"

namespace cloudsim {

// A one-way latch: once released is set, every later wait returns at once. Transfers hold it by
// shared_ptr, so it stays valid for them even if the service goes first.
struct UpdateRelease {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Waits up to `ms`; false once released.
    bool pause(int ms) {
        std::unique_lock lock(mutex);
        // wait_for gives the predicate's value, so a spurious wake-up does not shorten the pause,
        // and true means the whole time passed without a release.
        return !changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return released; });
    }
    void waitForRelease() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return released; });
    }
};

namespace {

using Json = nlohmann::ordered_json;

// The same allowance, 900 seconds either way, serves Date in seconds and Nonce in milliseconds.
constexpr long kSkewSeconds = 15 * 60;
// Both the unit for hashing a file and the largest piece handed to the sink at once, except in
// throttled delivery, which has its own size.
constexpr size_t kPiece = 64 * 1024;

// MD5 of a file read in pieces, so a large package is never held whole.
std::string fileMd5Hex(const std::string& path, size_t* size) {
    // A file that cannot be opened skips the loop and yields size 0 with the MD5 of no bytes.
    std::ifstream in(path, std::ios::binary);
    std::string piece(kPiece, '\0');
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    *size = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read is usually short and sets the stream's fail state, yet its bytes count:
        // 100000 bytes come as 65536 and then 34464. A file of exactly 65536 bytes needs a second
        // read, which gets 0 and leaves the loop.
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), piece.data(), got);
        *size += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    // High half first, so a byte 0x0f becomes "0f"; the 16 bytes of an MD5 give 32 lower-case
    // digits.
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Bytes [offset, offset + n) of the package, with the wrong-bytes fault applied.
std::string slice(const UpdatePackage& p, size_t size, size_t offset, size_t n) {
    std::string out;
    if (p.filePath.empty()) {
        // substr shortens n at the end of the bytes but throws when offset lies beyond them, so
        // callers have to keep offset within size.
        out = p.bytes.substr(offset, n);
    } else {
        std::ifstream in(p.filePath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        out.resize(n);
        in.read(out.data(), static_cast<std::streamsize>(n));
        // Cut to what was really read, so a short or missing file gives a short or empty piece
        // instead of zero padding.
        out.resize(static_cast<size_t>(in.gcount()));
    }
    // The position is counted in the whole package, so one byte changes however the transfer is
    // sliced. With size 200000 it is byte 100000, which is index 34464 of the piece starting at
    // 65536. The length stays right and only the digest disagrees.
    const size_t flip = size / 2;
    if (p.delivery == UpdatePackage::Delivery::wrongBytes && flip >= offset && flip < offset + out.size())
        out[flip - offset] = static_cast<char>(out[flip - offset] ^ 0x5A);
    return out;
}

std::string nowText() { return std::to_string(std::time(nullptr)); }

}  // namespace

UpdateService::UpdateService(const CloudSim& sim) : m_sim(sim), m_release(std::make_shared<UpdateRelease>()) {}

std::string UpdateService::noUpdateReply() {
    return Json{{"code", "300012"},          {"message", "当前已是最新版本"}, {"data", nullptr}, {"tip", nullptr},
                {"traceId", "trace-update"}, {"curTime", nowText()},          {"ts", 0}}
        .dump();
}

std::string UpdateService::catalogueReply(const Json& entries) {
    return Json{{"code", "000000"},
                {"message", "success"},
                {"data", entries},
                {"tip", nullptr},
                {"traceId", "trace-update"},
                {"curTime", nowText()},
                {"ts", static_cast<long long>(std::time(nullptr)) * 1000}}
        .dump();
}

// Hashing is done before the lock is taken, so a large file does not hold up other requests. A
// package of the same name is replaced, while transfers already running keep the Stored they began
// with.
void UpdateService::addPackage(UpdatePackage package) {
    auto stored = std::make_shared<Stored>();
    if (package.filePath.empty()) {
        stored->size = package.bytes.size();
        stored->md5 = md5Hex(package.bytes);
    } else {
        stored->md5 = fileMd5Hex(package.filePath, &stored->size);
    }
    // Copied first, because package is moved from on the next line.
    const std::string name = package.name;
    stored->package = std::move(package);
    std::lock_guard lock(m_mutex);
    m_packages[name] = std::move(stored);
}

void UpdateService::setDelivery(const std::string& name, UpdatePackage::Delivery delivery) {
    std::lock_guard lock(m_mutex);
    const auto it = m_packages.find(name);
    if (it == m_packages.end()) return;
    // A changed copy is swapped in rather than editing the shared one, since running transfers
    // read theirs without a lock. The new delivery therefore applies from the next fetch on.
    auto changed = std::make_shared<Stored>(*it->second);
    changed->package.delivery = delivery;
    it->second = std::move(changed);
}

void UpdateService::offer(UpdatePackage package, const UpdateOffer& offer) {
    const std::string name = package.name;
    // Stored before it is offered, so a check cannot be given a name that has no package yet.
    // addPackage() locks m_mutex itself and so has to run before the lock below.
    addPackage(std::move(package));
    std::lock_guard lock(m_mutex);
    m_offered = std::make_pair(name, offer);
}

void UpdateService::withdraw() {
    std::lock_guard lock(m_mutex);
    // Drops just the offer; the package stays stored and can still be fetched by its address.
    m_offered.reset();
}

Json UpdateService::entry(const std::string& name, const UpdateOffer& offer) const {
    size_t size = 0;
    std::string md5;
    {
        // Size and digest are read under one lock so that they belong to the same package. An
        // unknown name leaves 0 and an empty sign.
        std::lock_guard lock(m_mutex);
        const auto it = m_packages.find(name);
        if (it != m_packages.end()) {
            size = it->second->size;
            md5 = it->second->md5;
        }
    }
    // Only the install strategy follows the offer; the download and run strategies are fixed at
    // "0".
    const Json strategy{{"force", offer.force}};
    return Json{{"pkgName", name},
                {"action", "install"},
                {"appMainClassType", "desktop"},
                {"newAppVer", offer.versionCode},
                {"newAppVerName", offer.versionName},
                {"changeLog", offer.changeLog},
                {"url", m_sim.baseUrl() + kPackagePrefix + name},
                {"size", size},
                {"sign", md5},
                {"strategyCode", "default"},
                {"downloadStrategy", Json{{"force", "0"}}},
                {"installStrategy", strategy},
                {"runStrategy", Json{{"force", "0"}}},
                {"versionTime", "2026-12-01 10:00:00"},
                {"notify", "1"}};
}

size_t UpdateService::packageRequests(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_packageRequests.find(name);
    return it == m_packageRequests.end() ? 0 : it->second;
}

std::string UpdateService::md5Of(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_packages.find(name);
    return it == m_packages.end() ? std::string() : it->second->md5;
}

size_t UpdateService::sizeOf(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_packages.find(name);
    return it == m_packages.end() ? 0 : it->second->size;
}

void UpdateService::release() {
    {
        // The flag is set under the mutex so that a waiter which has just tested it, but is not
        // yet asleep, cannot miss the notification.
        std::lock_guard lock(m_release->mutex);
        m_release->released = true;
    }
    m_release->changed.notify_all();
}

// Returns the first breach as text, or an empty string when the request passes. The order matters:
// later steps rely on what earlier ones established.
std::string UpdateService::check(const Received& r) const {
    if (r.method != "POST") return "not a POST";
    if (r.headers.count("content-type") != 1 || r.header("Content-Type") != "application/json")
        return "not exactly one Content-Type application/json";
    if (r.header("Content-Length") != std::to_string(r.body.size())) return "Content-Length is not the body's";
    if (r.header("Content-MD5") != md5Base64(r.body)) return "Content-MD5 does not match the body";
    const std::string date = r.header("Date");
    const auto when = parseRequestDate(date);
    if (!when) return "Date is not \"EEE, d MMM yyyy HH:mm:ss GMT\"";
    const std::time_t now = std::time(nullptr);
    if (std::labs(static_cast<long>(*when - now)) > kSkewSeconds) return "Date is more than 15 minutes off";
    const std::string nonce = r.header("Nonce");
    // For example "3e8" is 1000 ms, while "03e8" and "3E8" are refused.
    static const std::regex hexMs("^[1-9a-f][0-9a-f]{0,15}$");
    if (!std::regex_match(nonce, hexMs)) return "Nonce is not milliseconds in lower-case hex without leading zeros";
    // Sixteen digits can exceed a signed 64-bit value; strtoll then gives the largest one, which
    // the range test below refuses.
    const long long nonceMs = std::strtoll(nonce.c_str(), nullptr, 16);
    if (std::llabs(nonceMs - static_cast<long long>(now) * 1000) > kSkewSeconds * 1000LL)
        return "Nonce is more than 15 minutes off";
    const SimSecrets& secrets = m_sim.secrets();
    // The body is covered through its MD5, already matched above, and the content type can be a
    // literal because the header was compared with it.
    const std::string toSign =
        "POST\n" + r.path + "\n\n" + r.header("Content-MD5") + "\napplication/json\n" + date + "\n" + nonce + "\n\n";
    if (r.header("Authorization") !=
        "hardware " + secrets.accountKeyId + ":" + hmacSha1Base64(secrets.accountKeySecret, toSign))
        return "Authorization signature does not match";

    // Parsing without exceptions gives a discarded value for broken JSON, and that is not an
    // object either.
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return "the body is not a JSON object";
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    // Json keeps keys in the order received, so this compares order as well as names: "param"
    // before "base" is refused. It also makes the lookups in the const body below valid, as they
    // need the key to exist.
    if (keys != std::vector<std::string>{"base", "param"}) return "the body's keys are not base, param";
    const Json& base = body["base"];
    if (!base.is_object()) return "base is not an object";
    std::vector<std::string> baseKeys;
    for (const auto& item : base.items()) {
        baseKeys.push_back(item.key());
        // Having every value proved text here lets the get<std::string>() calls further down run
        // without a type error.
        if (!item.value().is_string()) return "base." + item.key() + " is not text";
    }
    if (baseKeys !=
        std::vector<std::string>{"appid", "deviceId", "lang", "modelId", "pVer", "productId", "romVer", "clientVer"})
        return "base keys are not appid, deviceId, lang, modelId, pVer, productId, romVer, clientVer";
    if (base["appid"] != secrets.updateAppId) return "base.appid is not this application";
    if (base["productId"] != secrets.updateProductId) return "base.productId is not this product";
    if (base["lang"] != "zh-TW") return "base.lang is not zh-TW";
    if (base["modelId"] != "recorder_desktop") return "base.modelId is not recorder_desktop";
    if (base["pVer"] != "1.1") return "base.pVer is not 1.1";
    if (base["romVer"] != "0") return "base.romVer is not 0";
    if (base["deviceId"].get<std::string>().empty()) return "base.deviceId is empty";
    static const std::regex decimal("^[0-9]+$");
    if (!std::regex_match(base["clientVer"].get<std::string>(), decimal)) return "base.clientVer is not a decimal";
    if (!body["param"].is_object() || !body["param"].empty()) return "param is not an empty object";
    if (r.body != body.dump()) return "the body is not compact JSON";
    return {};
}

Reply UpdateService::serve(Received& r) {
    if (r.path == kUpdateCheckPath) {
        ++m_checks;
        r.problem = check(r);
        if (!r.problem.empty()) return Reply{401, r.problem};
        std::optional<std::pair<std::string, UpdateOffer>> offered;
        {
            std::lock_guard lock(m_mutex);
            // Copied out so the lock is gone before entry() takes the same mutex.
            offered = m_offered;
        }
        // Built per request: the address names the port the server listens on.
        if (!offered) return Reply{200, noUpdateReply()};
        return Reply{200, catalogueReply(Json::array({entry(offered->first, offered->second)}))};
    }
    if (r.method != "GET") {
        r.problem = "packages are fetched with GET";
        return Reply{405, r.problem};
    }
    // The prefix is cut by length alone, so this relies on the path being one registered under
    // kPackagePrefix.
    const std::string name = r.path.substr(std::string(kPackagePrefix).size());
    {
        std::lock_guard lock(m_mutex);
        // Counted before the lookup, so fetches that end in 404 count too, while methods other
        // than GET do not.
        ++m_packageRequests[name];
    }
    return deliver(name);
}

Reply UpdateService::deliver(const std::string& name) {
    std::shared_ptr<const Stored> stored;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_packages.find(name);
        if (it != m_packages.end()) stored = it->second;
    }
    using Delivery = UpdatePackage::Delivery;
    if (!stored || stored->package.delivery == Delivery::notFound) return Reply{404, "no such package"};
    Reply reply{200, ""};
    // A local copy lets the stream capture the latch and the package without capturing this, so a
    // transfer can outlast the service.
    auto release = m_release;
    reply.stream = [stored, release](httplib::Response& response) {
        const UpdatePackage& p = stored->package;
        const size_t size = stored->size;
        if (p.delivery == Delivery::chunked) {
            response.set_chunked_content_provider(
                "application/octet-stream", [stored, size](size_t offset, httplib::DataSink& sink) {
                    // Offset is what has been sent so far: 100000 bytes go out at offsets 0 and
                    // 65536, and the call at 100000 ends the body. No length is announced in this
                    // mode.
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    const std::string piece = slice(stored->package, size, offset, kPiece);
                    return sink.write(piece.data(), piece.size());
                });
            return;
        }
        // The full size is announced up front, so a body cut short is visible to the client as
        // incomplete.
        response.set_content_provider(size, "application/octet-stream",
                                      [stored, size, release](size_t offset, size_t length, httplib::DataSink& sink) {
                                          const UpdatePackage& pkg = stored->package;
                                          const bool cuts = pkg.delivery == Delivery::closeMidBody ||
                                                            pkg.delivery == Delivery::stallMidBody;
                                          size_t n = std::min(length, kPiece);
                                          if (pkg.delivery == Delivery::throttled) {
                                              n = std::min(length, pkg.throttleBytes);
                                              // The first piece goes out at once and later ones
                                              // wait. A release during the pause ends the transfer
                                              // instead of speeding it up.
                                              if (offset > 0 && !release->pause(pkg.throttleMs)) return false;
                                          }
                                          if (cuts && offset >= size / 2) {
                                              // Holds the serving thread, with half the body sent
                                              // and the connection open, until release() is
                                              // called.
                                              if (pkg.delivery == Delivery::stallMidBody) release->waitForRelease();
                                              return false;  // the connection closes with the body unfinished
                                          }
                                          // Stops exactly at the half. With size 200000 the pieces
                                          // are 65536 and 34464, and the next call, at offset
                                          // 100000, takes the branch above. A size of 1 has half 0
                                          // and sends nothing.
                                          if (cuts) n = std::min(n, size / 2 - offset);
                                          const std::string piece = slice(pkg, size, offset, n);
                                          // An empty piece, as from a file that has since shrunk,
                                          // ends the transfer; reporting success without progress
                                          // would have the provider called again for the same
                                          // offset.
                                          return !piece.empty() && sink.write(piece.data(), piece.size());
                                      });
    };
    return reply;
}

std::shared_ptr<UpdateService> installUpdateService(CloudSim& sim) {
    auto service = std::make_shared<UpdateService>(sim);
    // The handlers hold the service weakly, so the caller has to keep the returned pointer; once
    // it is dropped, requests get 503.
    std::weak_ptr<UpdateService> weak = service;
    const auto handler = [weak](const CloudSim&, Received& r) {
        const auto s = weak.lock();
        return s ? s->serve(r) : Reply{503, "the update service is gone"};
    };
    sim.addService("update", kUpdateCheckPath, handler);
    // Both paths share one handler because serve() tells them apart by the path.
    sim.addService("update", kPackagePrefix, handler);
    return service;
}

}  // namespace cloudsim
