/*
 * Fills the package record from build macros and joins its fields, or Qt's runtime queries, into
 * the version and user-agent texts.
 */
#include "app/utils/package_util.h"

#include <QSysInfo>

#ifndef SONVALE_VERSION
// When the build defines neither macro, getAppVersion gives "0.0.0+0".
#define SONVALE_VERSION "0.0.0"
#endif
#ifndef SONVALE_BUILD_NUMBER
#define SONVALE_BUILD_NUMBER "0"
#endif

PackageInfo PackageUtil::getPackageInfo() {
    return PackageInfo{QStringLiteral("sonvale"), QStringLiteral("sonvale"), QStringLiteral(SONVALE_VERSION),
                       QStringLiteral(SONVALE_BUILD_NUMBER)};
}

QString PlatformUtil::getAppVersion() {
    const PackageInfo info = PackageUtil::getPackageInfo();
    return info.version + "+" + info.buildNumber;
}

QString PlatformUtil::userAgent() {
    // qVersion() reports the Qt loaded at run time, which can differ from the one compiled
    // against.
    const QString runtimeVersion = QString::fromLatin1(qVersion()).section(' ', 0, 0);
    return "Qt/" + runtimeVersion + " (" + QLatin1String(kPlatformName) + " " + QSysInfo::productVersion() + " " +
           QSysInfo::kernelVersion() + ")";
}
