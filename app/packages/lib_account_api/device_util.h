#pragma once
// Facts about this machine for the account client, request headers, usage
// reports and the log's system-information block, read through one
// DeviceProbe (files, sysinfo(2) and the main window's metrics; no child
// process). The device id, the version name and the user-agent text are
// computed once and kept for the process, an empty value too; the other
// facts are read on every call (their callers keep them). Never fails
// towards the caller: a value that cannot be read has its fallback.
// UI thread only.

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/packages/lib_account_api/device_probe.h"

// The platform facts in their fixed key order; "" where Linux has none.
using PlatformFacts = std::vector<std::pair<QString, QString>>;

class DeviceUtil {
public:
    // The account service's names for this platform: wire literals.
    static constexpr const char* kOsId = "Windows";
    static constexpr const char* kUserAgentPlatform = "WINDOWS";
    // Brand or model that cannot be read.
    static constexpr const char* kUnknownPart = "未知";

    // A stable id of this machine for this application: derived from
    // /etc/machine-id by a keyed hash (the raw machine id never leaves the
    // machine), formatted like a GUID without braces. Empty when there is none.
    static QString getDeviceId();
    // The 25 platform facts; only "deviceId" is read by the account client.
    static PlatformFacts initPlatformState();
    // The application's version name: the product version up to its "+".
    static QString getVersionName();
    // "<OS name> <version> (<kernel release>)", for example
    // "Debian GNU/Linux 12 (6.1.0-18-amd64)".
    static QString getOSVersion();
    // The processor's model name, or "Unknown CPU".
    static QString getCpuModel();
    // Installed memory as "<GiB with two decimals>GB" (/proc/meminfo, then
    // sysinfo(2)), or "0.0GB".
    static QString getMemoryInfo();
    // "brand", "model" (the DMI vendor and product, "未知" when unreadable)
    // and "subModel" (always "").
    static QMap<QString, QString> getDeviceInfo();
    // "brand|model||WINDOWS|<OS version>|<resolution>"; none (and nothing
    // kept) while there is no window yet.
    static std::optional<QString> getUserAgent();
    // The window's logical size, short side first: "768*1366".
    static std::optional<QString> deviceResolution();

    // Replaces the probe and forgets every kept value (tests); nullptr
    // restores the real machine.
    static void setProbe(std::shared_ptr<DeviceProbe> probe);

    // Pure parts.
    static QString deviceIdFromMachineId(const QByteArray& machineId);
    static QString osVersionFrom(const QByteArray& osRelease, const QString& kernelRelease);
    static QString cpuModelFrom(const QByteArray& cpuinfo);
    // MemTotal in GiB; 0 when it is missing or unreadable.
    static double memoryGibFrom(const QByteArray& meminfo);
    static QString memoryText(double gib);
    static QString versionNameFrom(const QString& productVersion);
    static QString resolutionFrom(const WindowMetrics& metrics);
};
