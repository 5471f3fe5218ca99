#pragma once
// The pure parts of the usage reports: each builder's "udmap" (key order is
// part of the format), the event, the report body, the process header map
// and the request's query and headers. Plain values in and out: any thread,
// never blocks, cannot fail.

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/utils/http_guard.h"

namespace ReportBuilder {

using Json = nlohmann::ordered_json;

// What every builder stamps: the local time text, the version name and the
// signed-in user's phone (none while nobody is signed in).
struct Common {
    QString time;
    QString version;
    std::optional<QString> account;
};

Json firstStartup(const Common& c);
Json auth(const Common& c, const std::optional<QString>& account, const Json& extra);
Json setting(const Common& c, const Json& extra);
Json file(const Common& c, const std::optional<QString>& fileId, const std::optional<QString>& fileType,
          const Json& extra);
Json record(const Common& c, const std::optional<QString>& account, const QString& audioId, const QString& model,
            const QString& sceneMode, const QString& sn, const Json& extra);
Json recordSetting(const Common& c, const QString& model, const QString& sn, const std::optional<QString>& audioId,
                   const Json& extra, bool hasPlatform);
Json device(const Common& c, const std::optional<QString>& account, const QString& model, const QString& sn,
            const Json& extra);
Json switchDevice(const Common& c, const std::optional<QString>& account, const QString& afterSn,
                  const QString& beforeSn, const Json& extra);

Json event(const QString& id, Json udmap);

struct HeaderFacts {
    QString appVersion, osRelease, clientTs, appId, deviceId, netType, cpu, memory;
};
Json headerMap(const HeaderFacts& facts);

// {"header": H, "body": [{"event": [event]}]}
Json reportBody(const Json& header, const Json& event);
// Kibibytes, rounded up.
qint64 sizeKiB(qint64 bytes);
QueryParams reportQuery(qint64 sizeKiB, const QString& appId);
// Every entry of H as a header ("udp" as "{cpu: …, memory: …}"), then Accept.
std::vector<std::pair<QByteArray, QByteArray>> reportHeaders(const Json& header);

}  // namespace ReportBuilder
