/*
 * Turns an update reply from JSON into records, from the outer reply through its data entries to
 * each entry's install strategy. Each fromJson first requires an object, then reads its keys by
 * name. AppUpdateResponse::read gives the outcome as a Result.
 */
#include "app/models/update/update_records.h"

namespace {

using JsonRead::Json;

// Reads an object-valued key through its record, {} when absent or null.
Strategy strategyAt(const Json& object, const char* key) {
    const Json* value = JsonRead::find(object, key);
    // An absent strategy does not pass through fromJson, so its force comes from Strategy's own
    // initialiser, not from the "0" used for an object without that key.
    return value ? Strategy::fromJson(*value) : Strategy{};
}

}  // namespace

Strategy Strategy::fromJson(const Json& json) {
    const Json& object = JsonRead::requireObject(json, "strategy");
    Strategy s;
    s.force = JsonRead::text(object, "force", QStringLiteral("0"));
    return s;
}

AppUpdateData AppUpdateData::fromJson(const Json& json) {
    const Json& object = JsonRead::requireObject(json, "data entry");
    AppUpdateData d;
    d.pkgName = JsonRead::text(object, "pkgName");
    // Reads whose result is dropped, here and below, leave nothing in the record.
    JsonRead::text(object, "action");
    JsonRead::text(object, "appMainClassType");
    d.newAppVer = JsonRead::text(object, "newAppVer");
    d.newAppVerName = JsonRead::text(object, "newAppVerName");
    d.changeLog = JsonRead::text(object, "changeLog");
    d.url = JsonRead::text(object, "url");
    d.size = JsonRead::integer(object, "size", 0);
    d.sign = JsonRead::text(object, "sign");
    JsonRead::text(object, "strategyCode");
    strategyAt(object, "downloadStrategy");
    d.installStrategy = strategyAt(object, "installStrategy");
    strategyAt(object, "runStrategy");
    JsonRead::text(object, "versionTime");
    JsonRead::text(object, "notify");
    return d;
}

AppUpdateResponse AppUpdateResponse::fromJson(const Json& json) {
    const Json& object = JsonRead::requireObject(json, "reply");
    AppUpdateResponse r;
    r.code = JsonRead::text(object, "code");
    r.message = JsonRead::text(object, "message");
    JsonRead::optionalText(object, "tip");
    JsonRead::text(object, "traceId");
    JsonRead::text(object, "curTime");
    JsonRead::integer(object, "ts", 0);
    // Without data the list is not read and r.data keeps its initial value.
    if (JsonRead::find(object, "data")) r.data = JsonRead::list<AppUpdateData>(object, "data");
    return r;
}

engine::Result<AppUpdateResponse> AppUpdateResponse::read(const Json& json) {
    return JsonRead::read<AppUpdateResponse>(json);
}

std::optional<qint64> versionNumber(const QString& text) {
    // Eighteen digits always fit a qint64, whose maximum has nineteen, so the conversion below
    // cannot overflow.
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    for (const QChar c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return text.toLongLong();
}
