#pragma once
// A recording project on disk: its dated folder, created with its
// ProjectInfo record; the names of its files; and the FileInfo records of
// its finished WAV, Opus and transcript files. UI thread only (the database
// and the component's clock live there). Each task does its small file and
// database work synchronously and completes before it returns, but for a
// transcript's writing, which runs on a pool thread. Failures are values: a
// failed engine::Result with the reason; nothing throws.

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/models/quarn/records.h"
#include "app/models/tovmar/segment.h"
#include "engine/result.h"

class ProjectFileUtil {
public:
    static constexpr const char* kTag = "projectFileUtil";
    using ProjectInfo = quarn::ProjectInfo;
    using FileInfo = quarn::FileInfo;

    // <support>/file/<yyyy>/<MM>/<dd>/<yyyy_MM_dd_HH_mm>_内录_<scene and mode>,
    // with "_1", "_2" … when anything already has that name; stores the new
    // project. Fails with "Failed to create folder: <path>", storing nothing.
    static QCoro::Task<engine::Result<ProjectInfo>> initProjectInfo(
        QString scene, QString mode, QString srcLanguage, std::optional<QString> transLanguageCode = std::nullopt);

    // The project's file of that kind ("audio", "json", ".txt", ".docx"),
    // named after its sanitised fileName.
    static QString getFileNameByProjectInfo(const ProjectInfo& project, const QString& kind,
                                            const std::optional<QString>& audioType = std::nullopt,
                                            const std::optional<QString>& jsonType = std::nullopt);
    static QString getAudioAbsolutePath(const ProjectInfo& project, const QString& audioType);

    // Register the WAV or Opus file the host wrote (size 0 when it is
    // missing) as a file of the project and store it.
    static QCoro::Task<engine::Result<FileInfo>> initWavAudioFile(ProjectInfo& project, std::int64_t durationMs);
    static QCoro::Task<engine::Result<FileInfo>> initOpusAudioFile(ProjectInfo& project, std::int64_t durationMs);

    // Writes the transcript file of that JSON type (replacing an earlier
    // one, on a pool thread: see writeTranscript) and registers it. Fails
    // with "initJsonFileByJsonTypeAndStruct error: <reason>".
    static QCoro::Task<engine::Result<FileInfo>> initJsonFileByJsonTypeAndStruct(ProjectInfo& project, QString jsonType,
                                                                                 std::vector<tovmar::Segment> segments);

    // Encodes the pieces and replaces the file at `path` with them, synced,
    // on a pool thread: a five-hour transcript is megabytes, and its sync
    // can take seconds on a busy disk (FileUtil::replaceFile). A failure is
    // logged as FileUtil::writeFile logs it and carries the reason. The
    // pieces are read where they are: they must outlive the task, which the
    // caller awaits.
    static QCoro::Task<engine::Result<bool>> writeTranscript(QString path,
                                                             const std::vector<tovmar::Segment>& segments);

    // The suffix of the project name for a scene and a mode.
    static QString nameSuffix(const QString& scene, const QString& mode);
};
