#pragma once
// The application's package information (built in at compile time) and the
// user-agent text. Any thread; never blocks; never fails.

#include <QString>

struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;      // "1.0.0"
    QString buildNumber;  // "100"
};

class PackageUtil {
public:
    static PackageInfo getPackageInfo();
};

class PlatformUtil {
public:
    // The one platform name of every header, query and report ("X-Platform",
    // the user agent, the usage events, the system information): the system
    // we really run on, which the event collection expects as well.
    static constexpr const char* kPlatformName = "linux";

    // version "+" build number, for example "1.0.0+100".
    static QString getAppVersion();
    // "Qt/<version> (<platform name> <OS version> <kernel>)": the runtime that runs us.
    static QString userAgent();
};
