#pragma once
// Request and reply records of the offline transcription orders. The order
// request always writes all 32 keys in wire order; the ones the order flow
// does not fill are null. Pure values, any thread.

#include <QString>

#include <optional>
#include <vector>

#include "app/models/struct/json_read.h"

struct OrderCreateFile {
    QString fileName;
    qint64 fileSize = 0;  // bytes
    qint64 duration = 0;  // ms
    QString objectId;
    JsonRead::Json toJson() const;
};

struct OrderCreateRequest {
    qint64 orderType = 1;
    std::optional<QString> orderName;
    qint64 orderFrom = 6;
    std::vector<OrderCreateFile> files;
    std::optional<QString> language;
    qint64 roleType = 0;
    qint64 subtitleCount = 14;
    std::optional<QString> translateLanguage;
    qint64 outputType = 1;
    qint64 procType = 1;
    JsonRead::Json toJson() const;
};

struct OrderCreateResponse {
    QString orderId;
    bool workTime = false;
    bool success = false;
    static OrderCreateResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};

struct OrderResultResponse {
    std::optional<JsonRead::Json> transcriptResult;
    std::optional<qint64> status;
    std::optional<qint64> failType;
    std::optional<JsonRead::Json> translateResult;
    static OrderResultResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};
