#pragma once
// The result of an offline transcription order: one transcript or
// translation (IstStruct) and its sentences (IstStructInfo). Readers follow
// the order service's loose typing (see _parseDouble and _parseInt); the
// writers write every key, absent values as null. Pure values, any thread.

#include <QString>

#include <optional>
#include <vector>

#include "app/models/struct/json_read.h"

struct IstStructInfo {
    std::optional<double> sc;
    std::optional<qint64> si;  // paragraph group
    std::optional<QString> speaker;
    std::optional<qint64> index;
    double startTime = 0;  // ms, required
    std::optional<QString> rl;
    std::optional<QString> rlName;
    double endTime = 0;  // ms, required
    std::optional<QString> content;
    std::optional<qint64> type;
    std::optional<QString> imageUrl;
    std::optional<QString> objectId;

    static IstStructInfo fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;

    // Absent stays absent, a number is taken as a real, anything else is
    // read from its text form; text that is no number fails the reading.
    static std::optional<double> _parseDouble(const JsonRead::Json* value);
    // Absent stays absent, an integer as it is, a real truncated towards
    // zero, anything else read from its text form; text that is no integer
    // is absent.
    static std::optional<qint64> _parseInt(const JsonRead::Json* value);
};

struct IstStruct {
    std::optional<bool> issmooth;
    std::optional<bool> issubtitles;
    std::optional<qint64> layerCount;
    std::optional<std::vector<IstStructInfo>> datalist;

    static IstStruct fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};
