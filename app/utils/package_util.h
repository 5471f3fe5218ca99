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
    // version "+" build number, for example "1.0.0+100".
    static QString getAppVersion();
    // "Qt/<version> (linux <OS version>)": the runtime that runs us.
    static QString userAgent();
};
