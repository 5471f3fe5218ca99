/*
 * Reads the service settings from a JSON file and keeps one copy for the process. load reads the
 * file up to a bound and hands the bytes to fromJson; current and reload both work on the static
 * inside cached. A missing key or one of the wrong type leaves its field at the default, so only
 * an unreadable file, text that is not an object or a session key of the wrong length fails as a
 * whole.
 */
#include "app/api/service_settings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "app/utils/bounded_read.h"

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

QString withoutTrailingSlash(QString host) {
    while (host.endsWith('/')) host.chop(1);
    return host;
}

ServiceSettings& cached() {
    static ServiceSettings settings = [] {
        auto loaded = ServiceSettings::load(ServiceSettings::configPath());
        if (loaded) return loaded.value();
        // A failed load is cached as well: the file is not tried again until reload.
        ServiceSettings empty;
        empty.loadError = QString::fromStdString(loaded.error());
        return empty;
    }();
    return settings;
}

}  // namespace

QString ServiceSettings::configPath() {
    const QString fromEnv = qEnvironmentVariable("SONVALE_CONFIG");
    // An empty variable counts as unset.
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/sonvale/services.json";
}

engine::Result<ServiceSettings> ServiceSettings::fromJson(const QByteArray& json) {
    using Result = engine::Result<ServiceSettings>;
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so fails in the next check.
    const Json root = Json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (!root.is_object()) return Result::fail("the services configuration is not a JSON object");
    ServiceSettings s;
    s.businessHost = withoutTrailingSlash(textOf(root, "businessHost"));
    s.eventHost = withoutTrailingSlash(textOf(root, "eventHost"));
    s.reportPublicKey = textOf(root, "reportPublicKey").toLatin1();
    s.sessionHeaderKey = textOf(root, "sessionHeaderKey").toUtf8();
    s.signingPrefix = textOf(root, "signingPrefix");
    const auto offset = root.find("signingOffset");
    // A number written as text or with a fraction is passed over and the offset stays 0.
    if (offset != root.end() && offset->is_number_integer()) s.signingOffset = offset->get<int>();
    s.fallbackUserId = textOf(root, "fallbackUserId");
    s.fallbackSn = textOf(root, "fallbackSn");
    s.eventAppId = textOf(root, "eventAppId");
    s.accountHost = withoutTrailingSlash(textOf(root, "accountHost"));
    s.accessKeyId = textOf(root, "accessKeyId");
    s.accessKeySecret = textOf(root, "accessKeySecret");
    s.accountAppId = textOf(root, "accountAppId");
    s.updateHost = withoutTrailingSlash(textOf(root, "updateHost"));
    s.updateAppId = textOf(root, "updateAppId");
    s.updateProductId = textOf(root, "updateProductId");
    s.installerCommand = textOf(root, "installerCommand");
    s.serviceHotline = textOf(root, "serviceHotline");
    // The size is counted in UTF-8 bytes. An absent key is accepted here, but a wrong length
    // rejects the whole configuration.
    if (!s.sessionHeaderKey.isEmpty() && s.sessionHeaderKey.size() != 16)
        return Result::fail("sessionHeaderKey must be 16 characters");
    return Result::ok(s);
}

engine::Result<ServiceSettings> ServiceSettings::load(const QString& path) {
    // A dozen addresses and keys: some hundred bytes. The file lies in the
    // user's own folder, so nothing it holds is read past a generous bound.
    constexpr qint64 kMaxFileBytes = 1024 * 1024;
    const auto read = bounded_read::readWhole(path, kMaxFileBytes);
    if (!read)
        return engine::Result<ServiceSettings>::fail("cannot read the services configuration " +
                                                     QDir::toNativeSeparators(path).toStdString());
    return fromJson(read.value());
}

const ServiceSettings& ServiceSettings::current() { return cached(); }

void ServiceSettings::reload() {
    auto loaded = load(configPath());
    if (loaded) {
        // Assigned in place, so references handed out by current() stay valid but show the new
        // values.
        cached() = loaded.value();
    } else {
        // Clears the old values first, so that after a failed reload no earlier address or key
        // remains in use.
        cached() = ServiceSettings{};
        cached().loadError = QString::fromStdString(loaded.error());
    }
}
