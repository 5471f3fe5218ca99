#pragma once
// The system-information block that start-up writes to the log, and the
// facts it shows. The facts are read from this machine: /etc/os-release, the
// host name, the locale and the application-specific device id (never the
// raw machine id). UI thread; blocking only for small file reads.

#include <QDateTime>
#include <QString>

struct SystemFacts {
    QString appName, packageName, version, buildNumber;
    QString operatingSystemVersion;  // "Debian GNU/Linux 12 (6.1.0-18-amd64)"
    int numberOfProcessors = 0;
    QString localeName;        // "zh_CN"
    QString computerName;      // the host name
    QString osDisplayVersion;  // VERSION_ID of os-release
    QString osBuildVersion;    // the kernel release
    QString deviceId;
    QString productName;  // PRETTY_NAME of os-release
    QString publishId;    // VERSION_CODENAME (or BUILD_ID) of os-release
};

// One value of an os-release text ("KEY=value", optionally quoted).
QString osReleaseValue(const QByteArray& osRelease, const QString& key);

SystemFacts gatherSystemFacts();

// The block: 23 lines, each ended by "\n".
QString buildSystemInfoBlock(const SystemFacts& facts, const QDateTime& startTime);
