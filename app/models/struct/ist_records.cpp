/*
 * Reads the result of a transcription order into IstStruct and its sentences, and writes them back
 * as JSON. IstStruct::fromJson passes each entry of the datalist to IstStructInfo::fromJson
 * through JsonRead::list, so one bad sentence fails the whole result. Errors are thrown as
 * JsonRead::Error and are not caught here. The two sentence times are required; the other keys may
 * be missing or null.
 */
#include "app/models/struct/ist_records.h"

#include <cmath>

using JsonRead::Json;

namespace {

// The text form of a value that is neither a number nor absent: a text as it
// stands, anything else as its JSON text.
QString textForm(const Json& value) {
    // dump() would keep the quotes around a text, and "12" with its quotes would no longer parse
    // as a number.
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

std::optional<bool> optionalBoolean(const Json& o, const char* key) {
    const Json* value = JsonRead::find(o, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw JsonRead::Error(std::string("\"") + key + "\" is not a boolean");
    return value->get<bool>();
}

double requiredNumber(const Json& o, const char* key) {
    // find gives nullptr for null too, so a null time is reported as missing.
    const Json* value = JsonRead::find(o, key);
    if (!value) throw JsonRead::Error(std::string("missing \"") + key + "\"");
    if (!value->is_number()) throw JsonRead::Error(std::string("\"") + key + "\" is not a number");
    return value->get<double>();
}

Json doubleOrNull(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::optional<double> IstStructInfo::_parseDouble(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    bool ok = false;
    // A text such as " 0.85 " reads as 0.85, while an empty text or the JSON value true (text form
    // "true") leaves ok false and throws.
    const double parsed = textForm(*value).trimmed().toDouble(&ok);
    if (!ok) throw JsonRead::Error("\"sc\" is not a number: " + value->dump());
    return parsed;
}

std::optional<qint64> IstStructInfo::_parseInt(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number_integer()) return value->get<qint64>();
    if (value->is_number()) {
        const double real = value->get<double>();
        // The bound lies just under 2^63, about 9.223e18, so the cast below is defined. A larger
        // real becomes absent instead of an error, in line with text that cannot be read.
        if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return std::nullopt;
        return static_cast<qint64>(std::trunc(real));
    }
    bool ok = false;
    // toLongLong takes whole numbers only: the text "2.7" gives absent, although the number 2.7
    // gives 2 above.
    const qint64 parsed = textForm(*value).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return parsed;
}

IstStructInfo IstStructInfo::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "a sentence");
    IstStructInfo info;
    info.sc = _parseDouble(find(o, "sc"));
    info.si = _parseInt(find(o, "si"));
    info.speaker = optionalText(o, "speaker");
    info.index = optionalIntegerPart(o, "index");
    info.startTime = requiredNumber(o, "startTime");
    info.rl = optionalText(o, "rl");
    info.rlName = optionalText(o, "rlName");
    info.endTime = requiredNumber(o, "endTime");
    info.content = optionalText(o, "content");
    info.type = optionalIntegerPart(o, "type");
    info.imageUrl = optionalText(o, "imageUrl");
    info.objectId = optionalText(o, "objectId");
    // The times become a piece's span as whole milliseconds: each must have
    // a 64-bit integer part, neither may be negative, and the span may not
    // end before it starts.
    constexpr double kLimit = 9223372036854775808.0;
    // The test is negated so that NaN, which fails both comparisons, is refused as well.
    for (const double time : {info.startTime, info.endTime})
        if (!(time >= 0 && time < kLimit)) throw Error("a sentence time is out of range");
    if (info.startTime > info.endTime) throw Error("\"startTime\" is after \"endTime\"");
    return info;
}

Json IstStructInfo::toJson() const {
    using JsonRead::integerOrNull;
    using JsonRead::textOrNull;
    // The times are held as reals, so an integer 1200 that was read is written as 1200.0.
    return Json{{"sc", doubleOrNull(sc)},           {"si", integerOrNull(si)},
                {"speaker", textOrNull(speaker)},   {"index", integerOrNull(index)},
                {"startTime", startTime},           {"rl", textOrNull(rl)},
                {"rlName", textOrNull(rlName)},     {"endTime", endTime},
                {"content", textOrNull(content)},   {"type", integerOrNull(type)},
                {"imageUrl", textOrNull(imageUrl)}, {"objectId", textOrNull(objectId)}};
}

IstStruct IstStruct::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the result");
    IstStruct result;
    result.issmooth = optionalBoolean(o, "issmooth");
    result.issubtitles = optionalBoolean(o, "issubtitles");
    result.layerCount = optionalIntegerPart(o, "layerCount");
    // list() returns an empty vector for a missing key, so this check is what keeps an absent
    // datalist apart from an empty one; toJson writes them as null and [].
    if (find(o, "datalist")) result.datalist = list<IstStructInfo>(o, "datalist");
    return result;
}

Json IstStruct::toJson() const {
    Json sentences = nullptr;
    if (datalist) {
        sentences = Json::array();
        for (const auto& info : *datalist) sentences.push_back(info.toJson());
    }
    return Json{{"issmooth", issmooth ? Json(*issmooth) : Json(nullptr)},
                {"issubtitles", issubtitles ? Json(*issubtitles) : Json(nullptr)},
                {"layerCount", JsonRead::integerOrNull(layerCount)},
                {"datalist", sentences}};
}
