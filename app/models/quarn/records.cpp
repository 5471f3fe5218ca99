/*
 * Builds the JSON form of the three record types and adds files to a project in memory. Small
 * helpers turn absent values and invalid times into JSON null, and the ordered JSON type keeps the
 * keys in the order written.
 */
#include "app/models/quarn/records.h"

#include <nlohmann/json.hpp>

namespace quarn {
namespace {

using Json = nlohmann::ordered_json;

Json text(const QString& s) { return s.toStdString(); }

// An absent value becomes null, while a present but empty string stays "", so the two can be told
// apart in the output.
Json text(const std::optional<QString>& s) { return s ? Json(s->toStdString()) : Json(nullptr); }

Json number(const std::optional<std::int64_t>& n) { return n ? Json(*n) : Json(nullptr); }

// Milliseconds in UTC, whatever the machine's time zone: one second after the epoch gives 1000.
Json epochMs(const QDateTime& t) { return t.isValid() ? Json(t.toMSecsSinceEpoch()) : Json(nullptr); }

// Local wall-clock text with milliseconds and no zone suffix, so one instant reads differently on
// machines in different zones.
Json isoLocal(const QDateTime& t) {
    return t.isValid() ? Json(t.toLocalTime().toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
}

}  // namespace

// Stores a copy and does not look for duplicates, so adding a file twice counts it twice. Starting
// from size 0, a "mono_wav" file of 1000 and another type of 50 leave size at 1000. A file without
// an audioType adds nothing.
void ProjectInfo::insertFile(const FileInfo& file) {
    files.push_back(file);
    if (file.audioType == QStringLiteral("mono_wav")) size += file.size;
}

// The files list is left out. Times are epoch numbers here, unlike the other two records, which
// use local text.
Json ProjectInfo::toJson() const {
    return Json{{"id", id},
                {"userId", text(userId)},
                {"fileName", text(fileName)},
                {"summary", text(summary)},
                {"orderId", text(orderId)},
                {"projectId", text(projectId)},
                {"fileId", text(fileId)},
                {"path", text(path)},
                {"sn", text(sn)},
                {"size", size},
                {"duration", duration},
                {"scene", text(scene)},
                {"mode", text(mode)},
                {"transProgress", transProgress},
                {"transferProgress", transferProgress},
                {"transferPercent", transferPercent},
                {"transferSpeedBps", transferSpeedBps},
                {"srcLanguage", text(srcLanguage)},
                {"transLanguage", text(transLanguage)},
                {"deleted", deleted},
                {"complete", complete},
                {"createTime", epochMs(createTime)},
                {"updateTime", epochMs(updateTime)},
                {"lastOpenTime", epochMs(lastOpenTime)}};
}

// The project link is left out; projectInfoId is the only owner id shown.
Json FileInfo::toJson() const {
    return Json{{"id", id},
                {"projectInfoId", projectInfoId},
                {"userId", text(userId)},
                {"sn", text(sn)},
                {"fileName", text(fileName)},
                {"filePath", text(filePath)},
                {"objectId", text(objectId)},
                {"size", size},
                {"duration", number(duration)},
                {"fileType", text(fileType)},
                {"audioType", text(audioType)},
                {"jsonType", text(jsonType)},
                {"createTime", isoLocal(createTime)},
                {"updateTime", isoLocal(updateTime)}};
}

Json TransTask::toJson() const {
    return Json{{"id", id},
                {"status", text(status)},
                {"projectId", projectId},
                {"userId", text(userId)},
                {"createTime", isoLocal(createTime)},
                {"order", order}};
}

}  // namespace quarn
