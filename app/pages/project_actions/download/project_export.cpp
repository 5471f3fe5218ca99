#include "app/pages/project_actions/download/project_export.h"

#include <QDir>
#include <QFileInfo>

#include <QtConcurrent/QtConcurrentRun>

#include <optional>

#include <qcoro/qcorofuture.h>

#include "app/models/tovmar/transcript_file.h"
#include "app/utils/checked_replace.h"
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

// An export killed halfway leaves its staging file in the user's folder;
// only this program's staging files of this very target go.
void removeInterruptedCopies(const QString& target) {
    const CheckedReplace::Swept swept = CheckedReplace::sweepFor(target);
    if (swept.files > 0)
        LogUtil::info(ProjectExport::kTag, "removed " + QString::number(swept.bytes) +
                                               " bytes that an interrupted export of " + target + " left");
}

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
    // The checked copy: a temporary file beside the target, every write and
    // the sync checked, then one rename, so a crash or a full disk leaves the
    // earlier copy or the new one, never a short file under its name.
    qint64 done = 0;
    return CheckedReplace::copy(source, target, [&](qint64 bytes) {
        done += bytes;
        if (copied) copied->fetch_add(bytes);
        if (copyObserver()) copyObserver()(done);
    });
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
            removeInterruptedCopies(target);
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
            } else {
                const QString textPath = QDir(folder).filePath(name + ".txt");
                removeInterruptedCopies(textPath);
                // The failure keeps its reason: the notice names a full disk.
                const auto written = FileUtil::replaceFile(textPath, text.toUtf8());
                if (!written) {
                    LogUtil::error(kTag, QString::fromStdString(written.error()));
                    result.failures << QString::fromStdString(written.error());
                }
            }
        }
    }
    co_return result;
}
