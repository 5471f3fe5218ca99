#pragma once
// The update service's reply: AppUpdateResponse with its list of
// AppUpdateData packages, each with its Strategy objects. Absent or null
// keys take their defaults; a key of another type, or a "data" entry that is
// not an object, fails the whole reply (fromJson throws JsonRead::Error,
// read() answers a failed result). Plain values; pure, any thread.

#include <QString>

#include <optional>
#include <vector>

#include "app/models/struct/json_read.h"

struct Strategy {
    QString force = QStringLiteral("0");
    // Only "2" forces; "1" and everything else does not.
    bool isForce() const { return force == QLatin1String("2"); }
    static Strategy fromJson(const JsonRead::Json& json);
};

struct AppUpdateData {
    QString pkgName;        // the package file name; a Windows installer contains ".exe"
    QString newAppVer;      // the version code, a decimal integer as text
    QString newAppVerName;  // shown to the user
    QString changeLog;
    QString url;
    qint64 size = 0;  // bytes
    QString sign;     // MD5 of the package in hex, compared without regard to case
    Strategy installStrategy;
    static AppUpdateData fromJson(const JsonRead::Json& json);
};

struct AppUpdateResponse {
    QString code;  // "000000" success, "300012" nothing newer; "-1" and statuses are ours
    QString message;
    std::optional<std::vector<AppUpdateData>> data;
    static AppUpdateResponse fromJson(const JsonRead::Json& json);
    static engine::Result<AppUpdateResponse> read(const JsonRead::Json& json);
};

// A version code as a number: none unless the text is a plain decimal
// (digits only, at most 18 of them), so a malformed code is never newer.
std::optional<qint64> versionNumber(const QString& text);
