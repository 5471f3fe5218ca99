#pragma once
// One listed row of the file library: only what the row shows (name,
// summary, scene, duration and size, whether it completed, the three times the sort may show, the
// transfer state). A library scrolled through holds one per project, so it
// stays small: times are plain milliseconds, the scene a code, the strings
// without spare room. Whatever else an action needs (folder, files, fileId)
// is read from the database by id when the action runs. Plain value; any
// thread.

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "app/models/quarn/records.h"

struct FileRow {
    std::int64_t id = 0;
    QString fileName;
    QString summary;
    std::int64_t size = 0;
    std::int64_t duration = 0;
    std::int64_t transferSpeedBps = 0;
    // Milliseconds since the epoch; kNoTime for a time never set.
    std::int64_t createMs = kNoTime;
    std::int64_t updateMs = kNoTime;
    std::int64_t lastOpenMs = kNoTime;
    // The stored values (clamped to 16 bits: they run from -1 to 100).
    std::int16_t transferProgress = 0;
    std::int16_t transferPercent = 0;
    // The stored scene; any other name is `other`.
    enum class Scene : std::uint8_t { other, transcribe, translation };
    Scene scene = Scene::other;
    // False while the recording waits for the start-up recovery.
    bool complete = true;

    static constexpr std::int64_t kNoTime = quarn::kNullValue;

    FileRow() = default;
    // The row of a full record; every record lists as its row.
    FileRow(const quarn::ProjectInfo& project);  // NOLINT(google-explicit-constructor)

    // Whether the stored scene is named `name` ("transcribe", "translation").
    bool isScene(const QString& name) const;

    QDateTime createTime() const { return timeOf(createMs); }
    QDateTime updateTime() const { return timeOf(updateMs); }
    QDateTime lastOpenTime() const { return timeOf(lastOpenMs); }

    // Rows compare equal by id, as the records do.
    bool operator==(const FileRow& other) const { return id == other.id; }

private:
    static QDateTime timeOf(std::int64_t ms);
};
