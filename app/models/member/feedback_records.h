#pragma once
// The feedback request and its reply. Pure values, any thread.

#include <QString>

#include "app/models/struct/json_read.h"

struct FeedbackRequest {
    QString content;
    QString email;
    QString hardwareType = QStringLiteral("OS1");
    QString imei;
    QString mergeParameters;
    QString phone;
    QString qq;
    QString sn;
    QString suggestType;
    QString sysVersion;
    qint64 userId = 0;
    QString username;
    QString version;
    JsonRead::Json toJson() const;
};

// Not an envelope: every key has a default, so any object reads.
struct MemberResponse {
    QString code;
    QString desc;
    QString dialog;
    bool success = false;
    QString traceId;
    bool isSuccess() const { return code == "000000"; }
    static MemberResponse fromJson(const JsonRead::Json& json);
};
