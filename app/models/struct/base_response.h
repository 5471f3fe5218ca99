#pragma once
// The reply envelopes of the business service (BaseResponse), of its
// offline-order service (BaseIstResponse) and of the cloud storage
// (StorageBaseResponse). Pure value types; code "000000" is success. A code
// other than success still reads: the caller decides.

#include "app/models/struct/json_read.h"

inline constexpr const char* kSuccessCode = "000000";

template <typename T>
struct BaseResponse {
    QString code;
    bool success = false;
    QString desc;
    std::optional<T> data;
    std::optional<QString> traceId;
    std::optional<QString> dialog;

    bool isSuccess() const { return code == kSuccessCode; }
    static BaseResponse fromJson(const JsonRead::Json& json) {
        using namespace JsonRead;
        const Json& o = requireObject(json, "the reply");
        return {requiredText(o, "code"), requiredBoolean(o, "success"), requiredText(o, "desc"),
                payload<T>(o, "data"),   optionalText(o, "traceId"),    optionalText(o, "dialog")};
    }
};

template <typename T>
struct BaseIstResponse {
    QString code;
    QString desc;
    std::optional<T> biz;
    QString traceId;

    bool isSuccess() const { return code == kSuccessCode; }
    static BaseIstResponse fromJson(const JsonRead::Json& json) {
        using namespace JsonRead;
        const Json& o = requireObject(json, "the reply");
        return {requiredText(o, "code"), requiredText(o, "desc"), payload<T>(o, "biz"), requiredText(o, "traceId")};
    }
};

template <typename T>
struct StorageBaseResponse {
    QString code;
    QString desc;
    std::optional<T> data;
    QString sid;

    bool isSuccess() const { return code == kSuccessCode; }
    static StorageBaseResponse fromJson(const JsonRead::Json& json) {
        using namespace JsonRead;
        const Json& o = requireObject(json, "the reply");
        return {requiredText(o, "code"), requiredText(o, "desc"), payload<T>(o, "data"), requiredText(o, "sid")};
    }
};

// The agreement reply: the HTML at "data" → "value".
struct AgreementResponse {
    QString value;
    static AgreementResponse fromJson(const JsonRead::Json& json) {
        using namespace JsonRead;
        const Json& o = requireObject(json, "the reply");
        const auto it = o.find("data");
        if (it == o.end()) throw Error("missing \"data\"");
        return {requiredText(requireObject(*it, "\"data\""), "value")};
    }
};
