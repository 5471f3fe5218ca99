#pragma once
// Facts about this machine for request headers, usage reports and the log's
// system-information block. Each value is read once and kept for the process.
// Never fails towards the caller: a value that cannot be read has its fallback.
// Blocking only on the first call of each (reads small files under /proc and
// /etc); UI thread or any thread.

#include <QString>

class DeviceUtil {
public:
    // A stable id of this machine for this application: derived from
    // /etc/machine-id by a keyed hash (the raw machine id never leaves the
    // machine), formatted like a GUID without braces. Empty when there is none.
    static QString getDeviceId();
    // The application's version name; empty when unknown.
    static QString getVersionName();
    // "<OS name> <version> (<kernel release>)", for example
    // "Debian GNU/Linux 12 (6.1.0-18-amd64)".
    static QString getOSVersion();
    // The processor's model name, or "Unknown CPU".
    static QString getCpuModel();
    // Installed memory as "<GB with two decimals>GB", or "0.0GB".
    static QString getMemoryInfo();

    // Pure parts, for tests.
    static QString deviceIdFromMachineId(const QByteArray& machineId);
    static QString osVersionFrom(const QByteArray& osRelease, const QString& kernelRelease);
    static QString cpuModelFrom(const QByteArray& cpuinfo);
    static QString memoryInfoFrom(const QByteArray& meminfo);
};
