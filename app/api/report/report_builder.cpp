/*
 * Builds the JSON and the request parts of a usage report from plain values. Each event builder
 * fills a udmap in a fixed key order and ends by merging the caller's extra fields; event wraps
 * that map, and reportBody joins it with the header map, which reportHeaders also repeats as HTTP
 * headers. Builders that take an account argument leave the key out when it is empty, while those
 * that use the account in Common write it as null.
 */
#include "app/api/report/report_builder.h"

#include "app/utils/package_util.h"

namespace ReportBuilder {

namespace {

Json text(const QString& value) { return value.toStdString(); }
Json textOrNull(const std::optional<QString>& value) { return value ? text(*value) : Json(nullptr); }

// extraFields come last; a key the builder already set keeps its place and
// takes the extra value.
Json withExtra(Json udmap, const Json& extra) {
    // The callers' default extraFields is a null Json, not an empty object. It is skipped here, as
    // is any other value that has no keys to merge.
    if (extra.is_object())
        for (const auto& [key, value] : extra.items()) udmap[key] = value;
    return udmap;
}

// dump() would put quotes around a string, so strings are taken as they are: wired, not "wired".
// Other values keep their JSON form.
std::string plainText(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

Json firstStartup(const Common& c) { return Json{{"time", text(c.time)}, {"version", text(c.version)}}; }

// The account comes from the argument alone; c.account is not consulted, so a caller who omits it
// gets a report without that key even while somebody is signed in.
Json auth(const Common& c, const std::optional<QString>& account, const Json& extra) {
    Json u = Json::object();
    if (account) u["account"] = text(*account);
    u["time"] = text(c.time);
    u["platform"] = PlatformUtil::kPlatformName;
    u["version"] = text(c.version);
    return withExtra(std::move(u), extra);
}

Json setting(const Common& c, const Json& extra) {
    return withExtra(Json{{"account", textOrNull(c.account)}, {"time", text(c.time)}, {"version", text(c.version)}},
                     extra);
}

Json file(const Common& c, const std::optional<QString>& fileId, const std::optional<QString>& fileType,
          const Json& extra) {
    Json u{{"account", textOrNull(c.account)}, {"time", text(c.time)}, {"version", text(c.version)}};
    if (fileId) u["fileId"] = text(*fileId);
    // Two outcomes only: "transcribe" gives the first label and every other value, an empty one
    // included, gives the second.
    if (fileType) u["fileType"] = *fileType == "transcribe" ? "录音转写" : "同声转译";
    return withExtra(std::move(u), extra);
}

// Of the common facts only the time is written: this udmap has neither version nor platform unless
// extra brings them.
Json record(const Common& c, const std::optional<QString>& account, const QString& audioId, const QString& model,
            const QString& sceneMode, const QString& sn, const Json& extra) {
    Json u{{"model", text(model)}, {"sn", text(sn)}};
    if (account) u["account"] = text(*account);
    u["time"] = text(c.time);
    u["audioId"] = text(audioId);
    u["sceneMode"] = text(sceneMode);
    return withExtra(std::move(u), extra);
}

// The keys are added one after another because the optional audioId and platform must land between
// time and version, and the map keeps the order of insertion.
Json recordSetting(const Common& c, const QString& model, const QString& sn, const std::optional<QString>& audioId,
                   const Json& extra, bool hasPlatform) {
    Json u{{"model", text(model)}, {"sn", text(sn)}, {"account", textOrNull(c.account)}, {"time", text(c.time)}};
    if (audioId) u["audioId"] = text(*audioId);
    if (hasPlatform) u["platform"] = PlatformUtil::kPlatformName;
    u["version"] = text(c.version);
    return withExtra(std::move(u), extra);
}

Json device(const Common& c, const std::optional<QString>& account, const QString& model, const QString& sn,
            const Json& extra) {
    Json u{{"model", text(model)}, {"sn", text(sn)}};
    if (account) u["account"] = text(*account);
    u["time"] = text(c.time);
    u["platform"] = PlatformUtil::kPlatformName;
    u["version"] = text(c.version);
    return withExtra(std::move(u), extra);
}

Json switchDevice(const Common& c, const std::optional<QString>& account, const QString& afterSn,
                  const QString& beforeSn, const Json& extra) {
    // The model is a fixed text here, as the caller passes two serials but no model. An extra
    // field named "model" would replace it.
    Json u{{"model", "os1"}, {"beforeSn", text(beforeSn)}, {"afterSn", text(afterSn)}};
    if (account) u["account"] = text(*account);
    u["time"] = text(c.time);
    u["platform"] = PlatformUtil::kPlatformName;
    u["version"] = text(c.version);
    return withExtra(std::move(u), extra);
}

Json event(const QString& id, Json udmap) { return Json{{"id", text(id)}, {"udmap", std::move(udmap)}}; }

Json headerMap(const HeaderFacts& f) {
    const auto orUnknown = [](const QString& v) { return v.isEmpty() ? QStringLiteral("unknown") : v; };
    return Json{{"platform", PlatformUtil::kPlatformName},
                {"app_ver", text(orUnknown(f.appVersion))},
                {"os_release", text(f.osRelease)},
                {"client_ts", text(f.clientTs)},
                {"appid", text(f.appId)},
                {"duid", text(orUnknown(f.deviceId))},
                {"net_type", text(f.netType)},
                {"udp", Json{{"cpu", text(f.cpu)}, {"memory", text(f.memory)}}}};
}

Json reportBody(const Json& header, const Json& event) {
    // Json::array spells out both lists, since a bare brace list can be read as an object or as a
    // copy of its single element.
    return Json{{"header", header}, {"body", Json::array({Json{{"event", Json::array({event})}}})}};
}

// Adding 1023 before the whole-number division rounds up: 1024 gives 2047 / 1024 = 1, 1025 gives
// 2048 / 1024 = 2, and 0 stays 0.
qint64 sizeKiB(qint64 bytes) { return (bytes + 1023) / 1024; }

QueryParams reportQuery(qint64 kib, const QString& appId) {
    return {{"product", "salog"}, {"size", QString::number(kib)},           {"source", "daas"}, {"pv", "1.1"},
            {"appid", appId},     {"platform", PlatformUtil::kPlatformName}};
}

std::vector<std::pair<QByteArray, QByteArray>> reportHeaders(const Json& header) {
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    for (const auto& [key, value] : header.items()) {
        std::string valueText;
        // A nested object is flattened to one line without quotes: cpu "A" and memory "8" become
        // {cpu: A, memory: 8}. Only one level is opened; an object deeper down would appear as
        // JSON.
        if (value.is_object()) {
            std::vector<std::string> parts;
            for (const auto& [k, v] : value.items()) parts.push_back(k + ": " + plainText(v));
            valueText = "{";
            for (size_t i = 0; i < parts.size(); ++i) valueText += (i ? ", " : "") + parts[i];
            valueText += "}";
        } else {
            valueText = plainText(value);
        }
        headers.emplace_back(QByteArray::fromStdString(key), HttpGuard::headerValue(QString::fromStdString(valueText)));
    }
    headers.emplace_back("Accept", "application/json");
    return headers;
}

}  // namespace ReportBuilder
