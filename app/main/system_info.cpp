/*
 * Collects facts about the application and the machine it runs on, then lays them out as one fixed
 * text block. gatherSystemFacts reads os-release once and passes the same bytes to osReleaseValue
 * for each key it needs. buildSystemInfoBlock takes everything from its arguments, so its text can
 * be checked without touching the machine.
 */
#include "app/main/system_info.h"

#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QThread>

#include "app/packages/lib_account_api/device_util.h"
#include "app/utils/package_util.h"

// Scans line by line and returns the first match; a key that is not found gives an empty string.
// For `VERSION_ID="12"` the '=' is at 10, the rest is the four characters `"12"`, and the result
// is 12.
QString osReleaseValue(const QByteArray& osRelease, const QString& key) {
    const auto lines = QString::fromUtf8(osRelease).split('\n');
    for (const QString& line : lines) {
        const int at = line.indexOf('=');
        // Skips lines without '=' (-1) and lines that begin with it (0), which have no key.
        if (at <= 0 || line.left(at).trimmed() != key) continue;
        QString value = line.mid(at + 1).trimmed();
        // The size check keeps a lone quote from counting as both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

SystemFacts gatherSystemFacts() {
    QByteArray osRelease;
    QFile file(QStringLiteral("/etc/os-release"));
    // Reads at most 65536 bytes. When the file does not open, the text stays empty and so do the
    // values taken from it.
    if (file.open(QIODevice::ReadOnly)) osRelease = file.read(1 << 16);
    const PackageInfo package = PackageUtil::getPackageInfo();
    SystemFacts f;
    f.appName = package.appName;
    f.packageName = package.packageName;
    f.version = package.version;
    f.buildNumber = package.buildNumber;
    f.operatingSystemVersion = DeviceUtil::getOSVersion();
    f.numberOfProcessors = QThread::idealThreadCount();
    f.localeName = QLocale::system().name();
    f.computerName = QSysInfo::machineHostName();
    f.osDisplayVersion = osReleaseValue(osRelease, "VERSION_ID");
    f.osBuildVersion = QSysInfo::kernelVersion();
    f.deviceId = DeviceUtil::getDeviceId();
    f.productName = osReleaseValue(osRelease, "PRETTY_NAME");
    f.publishId = osReleaseValue(osRelease, "VERSION_CODENAME");
    // Runs only when VERSION_CODENAME is absent or empty.
    if (f.publishId.isEmpty()) f.publishId = osReleaseValue(osRelease, "BUILD_ID");
    return f;
}

QString buildSystemInfoBlock(const SystemFacts& f, const QDateTime& startTime) {
    const QString heavy(80, '=');
    const QString light(80, '-');
    const QStringList lines = {
        heavy,
        "appInfo:",
        light,
        "appName: " + f.appName,
        "packageName: " + f.packageName,
        "version: " + f.version,
        "buildNumber: " + f.buildNumber,
        light,
        "systemInfo:",
        light,
        QStringLiteral("operatingSystem: ") + QLatin1String(PlatformUtil::kPlatformName),
        "operatingSystemVersion: " + f.operatingSystemVersion,
        "numberOfProcessors: " + QString::number(f.numberOfProcessors),
        "localeName: " + f.localeName,
        "computerName: " + f.computerName,
        "osDisplayVersion: " + f.osDisplayVersion,
        "osBuildVersion: " + f.osBuildVersion,
        "deviceId: " + f.deviceId,
        "productName: " + f.productName,
        "publishId: " + f.publishId,
        light,
        "startTime: " + startTime.toString("yyyy-MM-dd HH:mm:ss.zzz"),
        heavy,
    };
    // join puts breaks only between lines; the added one ends the last line.
    return lines.join('\n') + '\n';
}
