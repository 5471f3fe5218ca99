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

namespace JsonRead {

// The parts of an envelope that carries a code, a description, a payload
// under payloadKey and a required id text under idKey.
template <typename T>
struct CodedParts {
    QString code;
    QString desc;
    std::optional<T> payload;
    QString id;
};

template <typename T>
CodedParts<T> readCoded(const Json& json, const char* payloadKey, const char* idKey) {
    const Json& o = requireObject(json, "the reply");
    return {requiredText(o, "code"), requiredText(o, "desc"), payload<T>(o, payloadKey), requiredText(o, idKey)};
}

}  // namespace JsonRead

template <typename T>
struct BaseIstResponse {
    QString code;
    QString desc;
    std::optional<T> biz;
    QString traceId;

    bool isSuccess() const { return code == kSuccessCode; }
    static BaseIstResponse fromJson(const JsonRead::Json& json) {
        auto parts = JsonRead::readCoded<T>(json, "biz", "traceId");
        return {parts.code, parts.desc, std::move(parts.payload), parts.id};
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
        auto parts = JsonRead::readCoded<T>(json, "data", "sid");
        return {parts.code, parts.desc, std::move(parts.payload), parts.id};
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
