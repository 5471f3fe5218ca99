/*
 * Gives a recording project its folder, its file names and its database records. initProjectInfo
 * claims a fresh folder, then inserts the project; the registering methods later rebuild a file's
 * path from project.path and project.fileName, read its size from disk and insert a FileInfo row
 * that carries project.id. A file therefore has to be on disk under exactly that name before it is
 * registered, or its size is stored as 0.
 */
#include "app/models/project_file/project_file_util.h"

#include <QDir>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/framework/clock.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "engine/thread_alt_stack.h"

namespace {

using engine::Result;
using quarn::FileInfo;
using quarn::ProjectInfo;

// Far more than a day folder ever holds; ends the search instead of looping.
constexpr int kMaxNameTries = 100000;

QString joined(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

FileInfo fileOf(const ProjectInfo& project, const QString& fileName, std::int64_t size) {
    FileInfo file;
    file.projectInfoId = project.id;
    file.userId = project.userId;
    file.sn = QString();
    file.fileName = fileName;
    file.filePath = joined(project.path, fileName);
    file.size = size;
    file.createTime = fw::Clock::instance().now();
    file.updateTime = fw::Clock::instance().now();
    return file;
}

// audioType may refer to a temporary of the caller, as it does in the two callers below. QCoro
// tasks start running at once, so the body reads it before the first co_await; using it after that
// point could read a destroyed string.
QCoro::Task<Result<FileInfo>> registerAudio(ProjectInfo& project, const QString& audioType, std::int64_t durationMs) {
    const QString path = ProjectFileUtil::getAudioAbsolutePath(project, audioType);
    FileInfo file = fileOf(project, ProjectFileUtil::getFileNameByProjectInfo(project, "audio", audioType),
                           FileUtil::getFileSize(path).value_or(0));
    file.duration = durationMs;
    file.fileType = QStringLiteral("audio");
    file.audioType = audioType;
    file.jsonType = QString();
    file.objectId = QString();
    const quarn::Status stored = co_await QuarnUtil::insertFileInfo(project, file);
    if (!stored) co_return Result<FileInfo>::fail(stored.error());
    co_return Result<FileInfo>::ok(file);
}

}  // namespace

// Two exact matches choose among four suffixes: a scene other than "transcribe" counts as
// interpretation and a mode other than "meeting" as audio-video, so an unknown or empty value
// still gets a suffix.
QString ProjectFileUtil::nameSuffix(const QString& scene, const QString& mode) {
    const bool meeting = mode == QStringLiteral("meeting");
    if (scene == QStringLiteral("transcribe")) return meeting ? "_会议模式_录音" : "_音视频模式_录音";
    return meeting ? "_会议模式_同声转译" : "_音视频模式_同声转译";
}

QCoro::Task<Result<ProjectInfo>> ProjectFileUtil::initProjectInfo(QString scene, QString mode, QString srcLanguage,
                                                                  std::optional<QString> transLanguageCode) {
    // One reading of the clock names both the day folder and the project.
    const QDateTime now = fw::Clock::instance().now();
    // Sanitising turns the space and the colon of the time into underscores, so 14:05 ends up as
    // 14_05 in the folder name.
    const QString base =
        FileUtil::sanitizeFileName(now.toString("yyyy_MM_dd HH:mm") + "_内录" + nameSuffix(scene, mode));
    const QString dayFolder = joined(FileUtil::getRealPath(), now.date().toString("yyyy/MM/dd"));
    if (!FileUtil::createDir(dayFolder)) {
        co_return Result<ProjectInfo>::fail(("Failed to create folder: " + joined(dayFolder, base)).toStdString());
    }

    // Each candidate is created exclusively, so two starts in the same
    // minute never share a folder, even when they race.
    QString folder;
    // The break below leaves only the switch, so a non-empty folder is what ends the loop. A taken
    // name moves on to the next n (the plain name, then _1, _2), while any other failure ends the
    // task at once.
    for (int n = 0; n < kMaxNameTries && folder.isEmpty(); ++n) {
        const QString candidate = joined(dayFolder, n == 0 ? base : base + '_' + QString::number(n));
        switch (FileUtil::createNewDir(candidate)) {
            case FileUtil::NewDir::Created:
                folder = candidate;
                break;
            case FileUtil::NewDir::Exists:
                continue;
            case FileUtil::NewDir::Failed:
                co_return Result<ProjectInfo>::fail(("Failed to create folder: " + candidate).toStdString());
        }
    }
    // Still empty here means that all the names, from the plain one to _99999, were taken.
    if (folder.isEmpty()) {
        co_return Result<ProjectInfo>::fail(("Failed to create folder: " + joined(dayFolder, base)).toStdString());
    }

    ProjectInfo project;
    project.userId = UserInfo::instance().userId.value_or(QString());
    // Taken from the folder made, not from base, so a second start in one minute has _1 in its
    // file names too.
    project.fileName = QFileInfo(folder).fileName();
    project.path = folder;
    project.fileId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    project.scene = scene;
    project.mode = mode;
    project.srcLanguage = srcLanguage;
    project.transLanguage = transLanguageCode;
    const quarn::Status stored = co_await QuarnUtil::insertProject(project);
    if (!stored) {
        // rmdir removes only an empty directory; the day folder stays, since other projects may
        // lie in it.
        QDir().rmdir(folder);  // still empty: no folder without its record
        co_return Result<ProjectInfo>::fail(stored.error());
    }
    co_return Result<ProjectInfo>::ok(project);
}

// An audio type, JSON type or kind that is not known yields the bare name without an extension.
// With fileName "talk", kind "json" and type "smooth" give talk_smooth.json, and kind ".txt" gives
// talk.txt.
QString ProjectFileUtil::getFileNameByProjectInfo(const ProjectInfo& project, const QString& kind,
                                                  const std::optional<QString>& audioType,
                                                  const std::optional<QString>& jsonType) {
    const QString name = FileUtil::sanitizeFileName(project.fileName);
    if (kind == QStringLiteral("audio")) {
        if (!audioType || *audioType == QStringLiteral("mono_wav")) return name + ".wav";
        if (*audioType == QStringLiteral("mono_opus")) return name + ".opus";
        return name;
    }
    if (kind == QStringLiteral("json")) {
        if (!jsonType) return name + ".json";
        // A new JSON type has to be added here: unlisted ones all map to the same bare name, so
        // their files would replace one another.
        static const QStringList known = {"ast_original", "ast_translation", "original", "smooth", "translation"};
        return known.contains(*jsonType) ? name + '_' + *jsonType + ".json" : name;
    }
    if (kind == QStringLiteral(".txt") || kind == QStringLiteral(".docx")) return name + kind;
    return name;
}

QString ProjectFileUtil::getAudioAbsolutePath(const ProjectInfo& project, const QString& audioType) {
    return joined(project.path, getFileNameByProjectInfo(project, "audio", audioType));
}

QCoro::Task<Result<FileInfo>> ProjectFileUtil::initWavAudioFile(ProjectInfo& project, std::int64_t durationMs) {
    return registerAudio(project, QStringLiteral("mono_wav"), durationMs);
}

QCoro::Task<Result<FileInfo>> ProjectFileUtil::initOpusAudioFile(ProjectInfo& project, std::int64_t durationMs) {
    return registerAudio(project, QStringLiteral("mono_opus"), durationMs);
}

QCoro::Task<engine::Result<bool>> ProjectFileUtil::writeTranscript(QString path,
                                                                   const std::vector<tovmar::Segment>& segments) {
    // Named first: a lambda with owning captures made inside the co_await
    // expression has them destroyed twice by g++ 12.
    auto work = [path, &segments] {
        engine::ThreadAltStack altStack;
        // Encoding runs on the pool thread as well as the write. The coroutine is suspended
        // meanwhile and segments is shared by reference, so the caller must not change the vector
        // until the task is done.
        return FileUtil::replaceFile(path, QByteArray::fromStdString(tovmar::encodeTranscript(segments)));
    };
    const engine::Result<bool> written = co_await QtConcurrent::run(std::move(work));
    if (!written) LogUtil::error(QString::fromLatin1(FileUtil::kTag), QString::fromStdString(written.error()));
    co_return written;
}

// segments is taken by value so that it lives in this coroutine's frame, which keeps it alive
// while writeTranscript reads it from the pool thread.
QCoro::Task<Result<FileInfo>> ProjectFileUtil::initJsonFileByJsonTypeAndStruct(ProjectInfo& project, QString jsonType,
                                                                               std::vector<tovmar::Segment> segments) {
    auto failed = [&](const std::string& error) {
        LogUtil::error(kTag, "initJsonFileByJsonTypeAndStruct error! projectId: " + QString::number(project.id) +
                                 ", e: " + QString::fromStdString(error));
        return Result<FileInfo>::fail("initJsonFileByJsonTypeAndStruct error: " + error);
    };
    const QString fileName = getFileNameByProjectInfo(project, "json", std::nullopt, jsonType);
    const QString path = joined(project.path, fileName);
    const engine::Result<bool> written = co_await writeTranscript(path, segments);
    if (!written) co_return failed(written.error());
    FileInfo file = fileOf(project, fileName, FileUtil::getFileSize(path).value_or(0));
    file.duration = project.duration;
    file.fileType = QStringLiteral("json");
    file.audioType = QString();
    file.jsonType = jsonType;
    file.project = project.id;
    // When the insert fails, the file just written stays on disk; a later call with the same
    // project and type replaces it.
    const quarn::Status stored = co_await QuarnUtil::insertFileInfo(project, file);
    if (!stored) co_return failed(stored.error());
    co_return Result<FileInfo>::ok(file);
}
