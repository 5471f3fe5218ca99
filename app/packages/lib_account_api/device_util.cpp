/*
 * Gathers facts about the machine and the window and turns them into the texts that identify this
 * device. Reads go through the current DeviceProbe, while the functions named "...From" work only
 * on the values given to them. The device id, version name and user agent are kept after their
 * first successful computation in one shared state, which setProbe clears. The other facts are
 * read afresh on each call.
 */
#include "app/packages/lib_account_api/device_util.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <cmath>

namespace {

// An unset optional means not computed yet, which differs from a computed empty text. Probe and
// cached values sit together so that one assignment resets them all.
struct State {
    std::shared_ptr<DeviceProbe> probe = std::make_shared<SystemDeviceProbe>();
    std::optional<QString> deviceId;
    std::optional<QString> versionName;
    std::optional<QString> userAgent;
};

State& state() {
    static State s;
    return s;
}

DeviceProbe& probe() { return *state().probe; }

QByteArray fileOrEmpty(const QString& path) { return probe().readFile(path).value_or(QByteArray()); }

// Returns the value of the first line whose key matches exactly, so NAME does not pick up
// PRETTY_NAME. The line is split at its first separator, and later ones stay in the value. A
// missing key gives an empty text, the same as an empty value.
QString valueOfKey(const QByteArray& text, const QString& key, QChar separator) {
    const auto lines = QString::fromUtf8(text).split('\n');
    for (const QString& line : lines) {
        const int at = line.indexOf(separator);
        // Skips lines without a separator (-1) and lines that start with one (0), which have no
        // key.
        if (at <= 0) continue;
        if (line.left(at).trimmed() != key) continue;
        QString value = line.mid(at + 1).trimmed();
        // One matching pair of quotes is removed: "12" in quotes becomes 12. The size test keeps a
        // lone quote from counting as both ends.
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QByteArray osRelease() {
    auto text = probe().readFile("/etc/os-release");
    // The second path is tried when the first file is empty as well as when it cannot be read.
    if (!text || text->isEmpty()) text = probe().readFile("/usr/lib/os-release");
    return text.value_or(QByteArray());
}

QString kernelRelease() { return QString::fromUtf8(fileOrEmpty("/proc/sys/kernel/osrelease")).trimmed(); }

QString dmiValue(const char* name) {
    const QString value = QString::fromUtf8(fileOrEmpty(QStringLiteral("/sys/class/dmi/id/") + name)).trimmed();
    return value.isEmpty() ? QString::fromUtf8(DeviceUtil::kUnknownPart) : value;
}

int processorCount(const QByteArray& cpuinfo) {
    int count = 0;
    // Each logical processor has its own "processor" line in /proc/cpuinfo, so the count includes
    // hardware threads. Text without such lines gives 0.
    for (const QString& line : QString::fromUtf8(cpuinfo).split('\n'))
        if (line.section(':', 0, 0).trimmed() == "processor") ++count;
    return count;
}

}  // namespace

// Takes the first 16 bytes of the SHA-256 as 32 upper-case hex digits and groups them 8-4-4-4-12.
// The same machine id always gives the same result, so a change to the prefix or the cut would
// give every device a new id.
QString DeviceUtil::deviceIdFromMachineId(const QByteArray& machineId) {
    // The file usually ends in a line break, which must not enter the hash. An empty id returns
    // early; otherwise all machines without one would share the same hash.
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
    // With an empty release text and kernel 6.1.0 the result is "Linux (6.1.0)".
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

// Returns GiB, with 0 standing for a missing or unreadable entry; callers test for it. For
// example, 8388608 kB divided by 1048576 gives 8.
double DeviceUtil::memoryGibFrom(const QByteArray& meminfo) {
    static const QRegularExpression kb(R"(^\s*(\d+)\s*kB\s*$)");
    const auto match = kb.match(valueOfKey(meminfo, "MemTotal", ':'));
    if (!match.hasMatch()) return 0;
    return match.captured(1).toDouble() / (1024.0 * 1024.0);
}

QString DeviceUtil::memoryText(double gib) {
    // Written as a negated comparison so that NaN is caught along with zero and negative values. A
    // value of 8 gives "8.00GB".
    if (!(gib > 0) || !std::isfinite(gib)) return "0.0GB";
    return QString::number(gib, 'f', 2) + "GB";
}

QString DeviceUtil::versionNameFrom(const QString& productVersion) { return productVersion.section('+', 0, 0); }

QString DeviceUtil::resolutionFrom(const WindowMetrics& m) {
    // A ratio of zero or less would make the division meaningless, so the physical size is then
    // used as it is.
    const double ratio = m.devicePixelRatio > 0 ? m.devicePixelRatio : 1.0;
    const auto width = static_cast<long long>(m.physicalWidth / ratio);
    const auto height = static_cast<long long>(m.physicalHeight / ratio);
    // The smaller side comes first, so turning the screen does not change the text: 2880 by 1620
    // at ratio 1.5 gives "1080*1920". Fractions were cut off by the casts above.
    return QString::number(std::min(width, height)) + '*' + QString::number(std::max(width, height));
}

// The first result is kept even when it is empty, so the file is read once until setProbe resets
// the state.
QString DeviceUtil::getDeviceId() {
    // The platform facts' "deviceId" alone: gathering all 25 facts (processor
    // and memory tables, the kernel and system release) held up the start.
    if (!state().deviceId) state().deviceId = deviceIdFromMachineId(fileOrEmpty("/etc/machine-id"));
    return *state().deviceId;
}

// Reads its files again on every call and takes nothing from the cached state. Facts with no
// source here stay in the list as empty texts, so the set of keys is the same on every machine.
PlatformFacts DeviceUtil::initPlatformState() {
    const QByteArray release = osRelease();
    const QString kernel = kernelRelease();
    const QByteArray cpuinfo = fileOrEmpty("/proc/cpuinfo");
    const double gib = memoryGibFrom(fileOrEmpty("/proc/meminfo"));
    // Drops everything from the first dash: 6.5.0-14-generic becomes 6, 5 and 0. The helper below
    // returns an empty text for a part that is not there.
    const QStringList kernelParts = kernel.section('-', 0, 0).split('.');
    const auto part = [&](int i) { return i < kernelParts.size() ? kernelParts[i] : QString(); };
    const int cores = processorCount(cpuinfo);
    return {
        {"numberOfCores", cores > 0 ? QString::number(cores) : QString()},
        {"computerName", QString::fromUtf8(fileOrEmpty("/proc/sys/kernel/hostname")).trimmed()},
        {"systemMemoryInMegabytes",
         gib > 0 ? QString::number(static_cast<qint64>(std::llround(gib * 1024))) : QString()},
        {"userName", qEnvironmentVariable("USER")},
        {"majorVersion", part(0)},
        {"minorVersion", part(1)},
        {"buildNumber", part(2)},
        {"platformId", ""},
        {"csdVersion", ""},
        {"servicePackMajor", ""},
        {"servicePackMinor", ""},
        {"suitMask", ""},
        {"productType", ""},
        {"reserved", ""},
        {"buildLab", kernel},
        {"buildLabEx", ""},
        {"digitalProductId", ""},
        {"displayVersion", valueOfKey(release, "VERSION_ID", '=')},
        {"editionId", valueOfKey(release, "ID", '=')},
        {"installDate", ""},
        {"productId", ""},
        {"productName", valueOfKey(release, "PRETTY_NAME", '=')},
        {"registeredOwner", ""},
        {"releaseId", valueOfKey(release, "VERSION_CODENAME", '=')},
        {"deviceId", deviceIdFromMachineId(fileOrEmpty("/etc/machine-id"))},
    };
}

QString DeviceUtil::getVersionName() {
    if (!state().versionName) state().versionName = versionNameFrom(probe().productVersion());
    return *state().versionName;
}

QString DeviceUtil::getOSVersion() { return osVersionFrom(osRelease(), kernelRelease()); }

QString DeviceUtil::getCpuModel() { return cpuModelFrom(fileOrEmpty("/proc/cpuinfo")); }

QString DeviceUtil::getMemoryInfo() {
    double gib = memoryGibFrom(fileOrEmpty("/proc/meminfo"));
    if (!(gib > 0)) {
        // sysinfo is only asked when /proc/meminfo gave nothing usable. The divisor is 1024 cubed,
        // so both sources end in GiB; if both fail, the text is "0.0GB".
        if (const auto bytes = probe().sysinfoTotalMemory()) gib = static_cast<double>(*bytes) / 1073741824.0;
    }
    return memoryText(gib);
}

QMap<QString, QString> DeviceUtil::getDeviceInfo() {
    return {{"brand", dmiValue("sys_vendor")}, {"model", dmiValue("product_name")}, {"subModel", ""}};
}

std::optional<QString> DeviceUtil::deviceResolution() {
    const auto metrics = probe().windowMetrics();
    if (!metrics) return std::nullopt;
    return resolutionFrom(*metrics);
}

std::optional<QString> DeviceUtil::getUserAgent() {
    if (state().userAgent) return state().userAgent;
    const auto info = getDeviceInfo();
    const QString os = getOSVersion();
    const auto resolution = deviceResolution();
    // Without a window nothing is cached, so a later call tries again. Once built, the text stays
    // the same even if the window is resized.
    if (!resolution) return std::nullopt;
    // The order of the fields is fixed. The empty subModel keeps its place, so two bars stand next
    // to each other after the model.
    state().userAgent = QStringList{info.value("brand"),
                                    info.value("model"),
                                    info.value("subModel"),
                                    QString::fromLatin1(kUserAgentPlatform),
                                    os,
                                    *resolution}
                            .join('|');
    return state().userAgent;
}

void DeviceUtil::setProbe(std::shared_ptr<DeviceProbe> newProbe) {
    // Replacing the whole state also drops the values computed from the old probe and puts the
    // system probe back, which is what a null argument leaves in place.
    state() = State{};
    if (newProbe) state().probe = std::move(newProbe);
}
