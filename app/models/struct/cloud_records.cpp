/*
 * Converts the records of a cloud upload to JSON for sending and, for the replies, from JSON as
 * well. Each fromJson first makes sure the value is an object, then builds the record in a single
 * braced list, so a record comes back only when every key passed its check. A failed check leaves
 * as a thrown JsonRead::Error, which JsonRead::read<T>() turns into a failed result.
 */
#include "app/models/struct/cloud_records.h"

using JsonRead::Json;

namespace {

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

Json AuthorizationRequest::toJson() const {
    return Json{{"fileSize", fileSize}, {"code", s(code)}, {"fileName", s(fileName)}};
}

AuthorizationResponse AuthorizationResponse::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the upload grant");
    // The values fill the members by position, so their order must match the declaration in the
    // header. All seven are QString, and a swapped pair would compile and put, say, the url into
    // path.
    return {requiredText(o, "path"),        requiredText(o, "url"), requiredText(o, "appId"),
            requiredText(o, "accessKeyId"), requiredText(o, "utc"), requiredText(o, "uuid"),
            requiredText(o, "signature")};
}

Json AuthorizationResponse::toJson() const {
    return Json{{"path", s(path)}, {"url", s(url)},   {"appId", s(appId)},        {"accessKeyId", s(accessKeyId)},
                {"utc", s(utc)},   {"uuid", s(uuid)}, {"signature", s(signature)}};
}

StorageResponseInfo StorageResponseInfo::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the stored object");
    return {requiredText(o, "objectId"), requiredText(o, "etag")};
}

Json StorageResponseInfo::toJson() const { return Json{{"objectId", s(objectId)}, {"etag", s(etag)}}; }

Json UploadCallbackFile::toJson() const {
    return Json{{"audioName", s(audioName)},
                {"objectId", s(objectId)},
                {"extensionType", s(extensionType)},
                {"originalSize", originalSize},
                {"duration", duration}};
}

Json UploadCallbackRequest::toJson() const {
    // Starting from an array makes a request without files write [] and not null.
    Json files = Json::array();
    for (const auto& file : cloudFileDTOS) files.push_back(file.toJson());
    // Only translanguage can be null here; the other texts are written as empty strings when
    // unset.
    return Json{{"cloudFileDTOS", files},
                {"fileName", s(fileName)},
                {"fileType", s(fileType)},
                {"equipmentType", s(equipmentType)},
                {"privateType", s(privateType)},
                {"clientFileId", s(clientFileId)},
                {"desc", s(desc)},
                {"location", s(location)},
                {"behaviorType", s(behaviorType)},
                {"displayType", s(displayType)},
                {"srclanguage", s(srclanguage)},
                {"translanguage", JsonRead::textOrNull(translanguage)},
                {"transcribeState", transcribeState},
                {"recordingMode", s(recordingMode)}};
}

UploadCallbackResponse UploadCallbackResponse::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the upload callback reply");
    // A null counts as present and fails the type check, so each key needs a real value.
    return {requiredBoolean(o, "privateCloudStorage"), requiredText(o, "projectId"), requiredText(o, "cloudProjectId"),
            requiredText(o, "userId")};
}

Json UploadCallbackResponse::toJson() const {
    return Json{{"privateCloudStorage", privateCloudStorage},
                {"projectId", s(projectId)},
                {"cloudProjectId", s(cloudProjectId)},
                {"userId", s(userId)}};
}
