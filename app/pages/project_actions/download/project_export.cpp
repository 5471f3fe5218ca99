#include "app/pages/project_actions/download/project_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <qcoro/qcorofuture.h>

#include "app/models/tovmar/transcript_file.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "engine/thread_alt_stack.h"

namespace {

using quarn::FileInfo;
using quarn::ProjectInfo;

std::optional<FileInfo> lastWhere(const std::vector<FileInfo>& files, bool (*matches)(const FileInfo&)) {
    std::optional<FileInfo> last;
    for (const FileInfo& file : files) {
        if (matches(file)) last = file;
    }
    return last;
}

QString describe(const ProjectInfo& project) {
    return "projectId: " + QString::number(project.id) + ", projectName: " + project.fileName;
}

// The project's folder in the chosen folder; false when a file holds its
// name or it cannot be created.
bool prepareFolder(const ProjectInfo& project, const QString& folder) {
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        LogUtil::info(ProjectExport::kTag, "projectFolder: " + folder + ", " + describe(project));
        return false;
    }
    const bool made = FileUtil::createDir(folder);
    LogUtil::info(ProjectExport::kTag, "createProjectFolder, projectFolder: " + folder + ", " + describe(project));
    return made;
}

std::function<void(qint64)>& copyObserver() {
    static std::function<void(qint64)> observer;
    return observer;
}

constexpr qint64 kCopyPiece = 1024 * 1024;

QString textsOf(const std::vector<tovmar::Segment>& segments) {
    QString out;
    for (const auto& segment : segments) out += segment.insert.value_or(QString());
    return out;
}

}  // namespace

bool ProjectExport::wantsAudio(const QString& kind) { return kind == "download_all" || kind == "download_audio"; }

bool ProjectExport::wantsText(const QString& kind) { return kind != "download_audio"; }

QString ProjectExport::composeText(const std::vector<tovmar::Segment>& original,
                                   const std::vector<tovmar::Segment>& translation) {
    if (!original.empty() && !translation.empty()) {
        return "译文:\n" + textsOf(translation) + "\n\n" + "原文:\n" + textsOf(original);
    }
    if (!translation.empty()) return textsOf(translation) + "\n\n";
    return textsOf(original);
}

void ProjectExport::setCopyObserverForTesting(std::function<void(qint64)> observer) {
    copyObserver() = std::move(observer);
}

std::optional<FileInfo> ProjectExport::recordingOf(const std::vector<FileInfo>& files) {
    return lastWhere(files, [](const FileInfo& f) { return f.audioType == QStringLiteral("mono_wav"); });
}

engine::Result<bool> ProjectExport::copyReplacing(const QString& source, const QString& target,
                                                  std::atomic<qint64>* copied) {
    using R = engine::Result<bool>;
    const QString partial = target + ".part";
    QFile::remove(partial);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return R::fail((in.errorString() + ": " + source).toStdString());
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return R::fail((out.errorString() + ": " + partial).toStdString());
    const auto fail = [&](const QString& error) {
        out.close();
        QFile::remove(partial);
        return R::fail(error.toStdString());
    };
    qint64 done = 0;
    QByteArray piece;
    for (;;) {
        piece = in.read(kCopyPiece);
        if (piece.isEmpty()) {
            if (in.error() != QFileDevice::NoError) return fail(in.errorString() + ": " + source);
            break;
        }
        if (out.write(piece) != piece.size()) return fail(out.errorString() + ": " + partial);
        done += piece.size();
        if (copied) copied->fetch_add(piece.size());
        if (copyObserver()) copyObserver()(done);
    }
    // Written is not stored: the buffers must reach the disk before the
    // copy replaces anything (a full disk shows here, not at write()).
    if (!out.flush()) return fail(out.errorString() + ": " + partial);
    if (::fsync(out.handle()) != 0) return fail(QString::fromUtf8(std::strerror(errno)) + ": " + partial);
    out.close();
    if (out.error() != QFileDevice::NoError) return fail(out.errorString() + ": " + partial);
    if (QFileInfo(partial).size() != done) return fail("the copy is incomplete: " + partial);
    // rename(2) replaces an earlier copy in one step: a crash leaves the old
    // copy or the new one, never neither.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        return R::fail(("cannot replace " + target).toStdString());
    }
    return R::ok(true);
}

QCoro::Task<ProjectExportResult> ProjectExport::exportProject(ProjectInfo project, std::vector<FileInfo> files,
                                                              QString kind, QString chosenFolder,
                                                              ExportProgress* progress) {
    ProjectExportResult result;
    const QString name = FileUtil::sanitizeFileName(project.fileName);
    if (!FileUtil::isPlainName(name)) {
        // "." or ".." would put the export beside or above the chosen folder.
        result.failures << "no usable folder name: " + project.fileName;
        co_return result;
    }
    const QString folder = QDir(chosenFolder).filePath(name);

    if (wantsAudio(kind)) {
        const auto wav = recordingOf(files);
        if (!wav) {
            // Asked for the recording and nothing to give: that is no success.
            LogUtil::info(kTag, "downloadAudio, but audioFile is null, break! " + describe(project));
            result.failures << QStringLiteral("the project has no recording");
        } else if (!QFileInfo(wav->filePath).isFile()) {
            LogUtil::error(kTag, "the recording " + wav->filePath + " is missing, " + describe(project));
            result.failures << "the recording is missing: " + wav->filePath;
        } else if (!prepareFolder(project, folder)) {
            result.failures << "cannot create " + folder;
        } else {
            // The long part: off the UI thread, which stays free to draw the
            // progress. The worker gets its own copies of the paths.
            std::atomic<qint64>* copied = progress ? &progress->copiedBytes : nullptr;
            const QString target = QDir(folder).filePath(QFileInfo(wav->filePath).fileName());
            auto copy = [source = wav->filePath, target, copied] {
                engine::ThreadAltStack altStack;
                return copyReplacing(source, target, copied);
            };
            QFuture<engine::Result<bool>> copying = QtConcurrent::run(std::move(copy));
            const engine::Result<bool> done = co_await copying;
            if (!done) {
                const QString error = QString::fromStdString(done.error());
                LogUtil::error(kTag, "Copy audio file failed: " + error);
                result.failures << "Copy audio file failed: " + error;
            }
        }
    }

    if (wantsText(kind)) {
        const auto original =
            lastWhere(files, [](const FileInfo& f) { return f.jsonType == QStringLiteral("ast_original"); });
        const auto translation =
            lastWhere(files, [](const FileInfo& f) { return f.jsonType == QStringLiteral("ast_translation"); });
        if (!original && !translation) {
            LogUtil::info(kTag, "downloadTransTxt, but astOriginalFile and astTranslationFile is null, break! " +
                                    describe(project));
            // Text alone was asked for: without a transcript nothing is exported.
            if (!wantsAudio(kind)) result.failures << QStringLiteral("the project has no transcript");
        } else if (!prepareFolder(project, folder)) {
            result.failures << "cannot create " + folder;
        } else {
            // A transcript that cannot be read fails the export (an empty one
            // is only empty), and the other one is not written alone, as if
            // it were the whole text.
            QStringList unreadable;
            const auto read = [&](const std::optional<FileInfo>& record) {
                if (!record) return std::vector<tovmar::Segment>{};
                auto segments = TranscriptFile::readTranscript(record->filePath);
                if (segments) return std::move(segments).value();
                LogUtil::error(kTag, "cannot read the transcript " + record->filePath + ": " +
                                         QString::fromStdString(segments.error()));
                unreadable << "cannot read the transcript " + record->filePath;
                return std::vector<tovmar::Segment>{};
            };
            const std::vector<tovmar::Segment> originalSegments = read(original);
            const std::vector<tovmar::Segment> translationSegments = read(translation);
            const QString text = composeText(originalSegments, translationSegments);
            if (!unreadable.isEmpty()) {
                result.failures << unreadable;
            } else if (text.isEmpty()) {
                LogUtil::info(kTag, "content is empty.");
            } else if (!FileUtil::writeFile(QDir(folder).filePath(name + ".txt"), text)) {
                result.failures << "cannot write " + QDir(folder).filePath(name + ".txt");
            }
        }
    }
    co_return result;
}
