#pragma once
// The three stored record types of the local database: a recording project,
// one file of a project and a queued offline transcription task. Plain
// values; any thread. toJson is for log lines only, never stored or sent.

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "engine/result.h"

namespace quarn {

// A new record carries this id until its first store assigns one.
inline constexpr std::int64_t kAutoIncrement = std::numeric_limits<std::int64_t>::min();
// What an integer column that holds nothing reads as in a non-optional field.
inline constexpr std::int64_t kNullValue = std::numeric_limits<std::int64_t>::min();

struct FileInfo {
    std::int64_t id = kAutoIncrement;
    // The to-one link "project": the owning project's id once linked.
    std::optional<std::int64_t> project;
    std::int64_t projectInfoId = 0;
    QString userId;
    QString sn;
    QString fileName;
    QString filePath;
    std::optional<QString> objectId;
    std::int64_t size = 0;
    std::optional<std::int64_t> duration;
    QString fileType;
    std::optional<QString> audioType;
    std::optional<QString> jsonType;
    QDateTime createTime;
    QDateTime updateTime;

    nlohmann::ordered_json toJson() const;
};

struct ProjectInfo {
    std::int64_t id = kAutoIncrement;
    QString userId;
    QString fileName;
    QString summary;
    QString orderId;
    QString projectId;
    QString fileId;
    QString path;
    QString sn;
    std::int64_t size = 0;
    std::int64_t duration = 0;
    QString scene;
    QString mode;
    std::int64_t transProgress = 0;
    std::int64_t transferProgress = 0;
    std::int64_t transferPercent = 0;
    std::int64_t transferSpeedBps = 0;
    std::optional<QString> srcLanguage;
    std::optional<QString> transLanguage;
    bool deleted = false;
    bool complete = false;
    QDateTime createTime;
    QDateTime updateTime;
    QDateTime lastOpenTime;
    // The to-many link "files", in memory; QuarnUtil stores and loads it.
    std::vector<FileInfo> files;

    // Adds the file to files; a "mono_wav" file's size counts into size.
    void insertFile(const FileInfo& file);

    // Loads the stored "files" link (the records linked to this id).
    // Runs SQLite on the calling (UI) thread; fails before initQuarn.
    QCoro::Task<engine::Result<std::vector<FileInfo>>> getFilesList() const;

    // Equal when both have the same id.
    bool operator==(const ProjectInfo& other) const { return id == other.id; }

    nlohmann::ordered_json toJson() const;
};

struct TransTask {
    std::int64_t id = kAutoIncrement;
    QString status;
    std::int64_t projectId = 0;
    QString userId;
    QDateTime createTime;
    std::int64_t order = 0;

    nlohmann::ordered_json toJson() const;
};

}  // namespace quarn
