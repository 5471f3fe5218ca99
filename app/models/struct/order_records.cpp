/*
 * Writes the order request with its files as JSON, and reads and writes the two replies, the
 * created order and the order result. The readers throw JsonRead::Error on a bad value. The order
 * reply needs all three of its keys, while the result reply accepts an object with no keys at all,
 * so callers must test each optional.
 */
#include "app/models/struct/order_records.h"

using JsonRead::Json;

Json OrderCreateFile::toJson() const {
    return Json{{"fileName", fileName.toStdString()},
                {"fileSize", fileSize},
                {"duration", duration},
                {"objectId", objectId.toStdString()}};
}

Json OrderCreateRequest::toJson() const {
    using JsonRead::textOrNull;
    Json fileList = Json::array();
    for (const auto& file : files) fileList.push_back(file.toJson());
    // The keys given this constant have no member in OrderCreateRequest; sending a value for one
    // takes a new member and a change here.
    const Json null = nullptr;
    // ordered_json keeps the pairs in the order listed, which is the order sent; plain
    // nlohmann::json would sort the keys.
    return Json{{"orderType", orderType},
                {"orderName", textOrNull(orderName)},
                {"orderFrom", orderFrom},
                {"audioSource", null},
                {"files", fileList},
                {"language", textOrNull(language)},
                {"languageType", null},
                {"hotWords", null},
                {"hotWordId", null},
                {"candidate", null},
                {"roleNum", null},
                {"roleType", roleType},
                {"keyWords", null},
                {"subtitleCount", subtitleCount},
                {"translateLanguage", textOrNull(translateLanguage)},
                {"needSms", null},
                {"smsPhone", null},
                {"outputType", outputType},
                {"professionalField", null},
                {"minSegNum", null},
                {"maxSegNum", null},
                {"segWeight", null},
                {"procType", procType},
                {"featureIds", null},
                {"soundBearingObjectId", null},
                {"audioType", null},
                {"urlLink", null},
                {"soundBearingUrl", null},
                {"projectId", null},
                {"recordingMode", null},
                {"startTime", null},
                {"sn", null}};
}

OrderCreateResponse OrderCreateResponse::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the order");
    // The list fills the members by position. workTime and success are both bool, so a swap would
    // compile. A success of false is read without error and left to the caller.
    return {requiredText(o, "orderId"), requiredBoolean(o, "workTime"), requiredBoolean(o, "success")};
}

Json OrderCreateResponse::toJson() const {
    return Json{{"orderId", orderId.toStdString()}, {"workTime", workTime}, {"success", success}};
}

OrderResultResponse OrderResultResponse::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the order result");
    // Both results are kept as raw JSON objects, and nothing inside them is checked here. A status
    // of 3.0 is taken as 3.
    return {optionalObject(o, "transcriptResult"), optionalIntegerPart(o, "status"), optionalIntegerPart(o, "failType"),
            optionalObject(o, "translateResult")};
}

Json OrderResultResponse::toJson() const {
    return Json{{"transcriptResult", transcriptResult.value_or(Json(nullptr))},
                {"status", JsonRead::integerOrNull(status)},
                {"failType", JsonRead::integerOrNull(failType)},
                {"translateResult", translateResult.value_or(Json(nullptr))}};
}
