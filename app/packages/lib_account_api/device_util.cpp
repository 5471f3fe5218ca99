#include "app/packages/lib_account_api/device_util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <sys/utsname.h>

namespace {

QByteArray readSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(1 << 20);
}

QString valueOfKey(const QByteArray& text, const QString& key, QChar separator) {
    const auto lines = QString::fromUtf8(text).split('\n');
    for (const QString& line : lines) {
        const int at = line.indexOf(separator);
        if (at <= 0) continue;
        if (line.left(at).trimmed() != key) continue;
        QString value = line.mid(at + 1).trimmed();
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

QString DeviceUtil::deviceIdFromMachineId(const QByteArray& machineId) {
    const QByteArray id = machineId.trimmed();
    if (id.isEmpty()) return {};
    // Keyed so the id differs from the raw machine id and from other programs'.
    const QByteArray digest =
        QCryptographicHash::hash("sonvale-device-id\n" + id, QCryptographicHash::Sha256).left(16).toHex().toUpper();
    return QString::fromLatin1(digest.left(8) + '-' + digest.mid(8, 4) + '-' + digest.mid(12, 4) + '-' +
                               digest.mid(16, 4) + '-' + digest.mid(20, 12));
}

QString DeviceUtil::osVersionFrom(const QByteArray& osRelease, const QString& kernelRelease) {
    QString name = valueOfKey(osRelease, "NAME", '=');
    const QString version = valueOfKey(osRelease, "VERSION_ID", '=');
    if (name.isEmpty()) name = "Linux";
    QString text = version.isEmpty() ? name : name + ' ' + version;
    if (!kernelRelease.isEmpty()) text += " (" + kernelRelease + ')';
    return text;
}

QString DeviceUtil::cpuModelFrom(const QByteArray& cpuinfo) {
    const QString model = valueOfKey(cpuinfo, "model name", ':');
    if (model.isEmpty() || model == "Unknown CPU") return "Unknown CPU";
    return model;
}

QString DeviceUtil::memoryInfoFrom(const QByteArray& meminfo) {
    static const QRegularExpression kb(R"(^\s*(\d+)\s*kB\s*$)");
    const auto match = kb.match(valueOfKey(meminfo, "MemTotal", ':'));
    if (!match.hasMatch()) return "0.0GB";
    const double gb = match.captured(1).toDouble() / (1024.0 * 1024.0);
    if (gb <= 0) return "0.0GB";
    return QString::number(gb, 'f', 2) + "GB";
}

QString DeviceUtil::getDeviceId() {
    static const QString id = deviceIdFromMachineId(readSmallFile("/etc/machine-id"));
    return id;
}

QString DeviceUtil::getVersionName() {
    static const QString version = QStringLiteral(SONVALE_VERSION);
    return version;
}

QString DeviceUtil::getOSVersion() {
    static const QString text = [] {
        struct utsname u {};
        const QString kernel = ::uname(&u) == 0 ? QString::fromUtf8(u.release) : QString();
        QByteArray osRelease = readSmallFile("/etc/os-release");
        if (osRelease.isEmpty()) osRelease = readSmallFile("/usr/lib/os-release");
        return osVersionFrom(osRelease, kernel);
    }();
    return text;
}

QString DeviceUtil::getCpuModel() {
    static const QString model = cpuModelFrom(readSmallFile("/proc/cpuinfo"));
    return model;
}

QString DeviceUtil::getMemoryInfo() {
    static const QString memory = memoryInfoFrom(readSmallFile("/proc/meminfo"));
    return memory;
}
