/*
 * Writes one project's audio and text into a folder named after it. exportProject first settles a
 * usable name, then handles the two parts independently: each looks for its records, prepares the
 * folder only if it found some, and adds its failures to a shared result, so a failed audio copy
 * does not keep the text from being written. The text goes through composeText, which joins the
 * segments of the original and the translation into one string.
 */
#include "app/pages/file/download/project_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include "app/models/tovmar/transcript_file.h"
#include "app/utils/checked_replace.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace {

using quarn::FileInfo;
using quarn::ProjectInfo;

// The last match wins: for the records wav A, json B, wav C the answer is C. The matcher is a
// plain function pointer, so the lambdas passed in cannot capture anything.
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
    // A plain file with the folder's name is refused up front and left untouched. A folder that is
    // already there passes this test, so a repeated export goes into the same place.
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        LogUtil::info(ProjectExport::kTag, "projectFolder: " + folder + ", " + describe(project));
        return false;
    }
    const bool made = FileUtil::createDir(folder);
    LogUtil::info(ProjectExport::kTag, "createProjectFolder, projectFolder: " + folder + ", " + describe(project));
    return made;
}

// Replaces an earlier copy only once the new one is complete.
bool copyReplacing(const QString& source, const QString& target, QString& error) {
    // The error text is set only on failure; on success the caller's string stays as it was.
    const auto copied = CheckedReplace::copy(source, target);
    if (!copied) error = QString::fromStdString(copied.error());
    return copied.isOk();
}

// Segments are joined without a separator, so spaces and line breaks must come from the pieces:
// "Hello ", one without text and "world" give "Hello world".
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
    // The headings depend on the lists having segments, not on their text. With "Hallo" as
    // translation and "Hello" as original the result is "译文:\nHallo\n\n原文:\nHello"; the
    // translation alone gives "Hallo\n\n", the original alone just "Hello".
    if (!original.empty() && !translation.empty()) {
        return "译文:\n" + textsOf(translation) + "\n\n" + "原文:\n" + textsOf(original);
    }
    if (!translation.empty()) return textsOf(translation) + "\n\n";
    return textsOf(original);
}

ProjectExportResult ProjectExport::exportProject(const ProjectInfo& project, const std::vector<FileInfo>& files,
                                                 const QString& kind, const QString& chosenFolder) {
    ProjectExportResult result;
    const QString name = FileUtil::sanitizeFileName(project.fileName);
    // Checked after sanitising, on the very name that is joined to the chosen folder below, and
    // before anything is created on disk.
    if (!FileUtil::isPlainName(name)) {
        // "." or ".." would put the export beside or above the chosen folder.
        result.failures << "no usable folder name: " + project.fileName;
        return result;
    }
    const QString folder = QDir(chosenFolder).filePath(name);

    if (wantsAudio(kind)) {
        const auto wav = lastWhere(files, [](const FileInfo& f) { return f.audioType == QStringLiteral("mono_wav"); });
        if (!wav) {
            LogUtil::info(kTag, "downloadAudio, but audioFile is null, break! " + describe(project));
        } else if (!prepareFolder(project, folder)) {
            result.failures << "cannot create " + folder;
        } else if (QFileInfo(wav->filePath).isFile()) {
            QString error;
            // The audio keeps the file name it has in the project's storage, whereas the text file
            // further down is named after the project.
            if (!copyReplacing(wav->filePath, QDir(folder).filePath(QFileInfo(wav->filePath).fileName()), error)) {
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
        } else if (!prepareFolder(project, folder)) {
            result.failures << "cannot create " + folder;
        } else {
            // A transcript that cannot be read fails the export (an empty one
            // is only empty), and the other one is not written alone, as if
            // it were the whole text.
            QStringList unreadable;
            // Gives an empty list both for a missing record and for an unreadable one; only the
            // latter is noted in unreadable, which is how the two are told apart afterwards.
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
            // Read even when the original has failed, so that two unreadable transcripts are both
            // reported.
            const std::vector<tovmar::Segment> translationSegments = read(translation);
            const QString text = composeText(originalSegments, translationSegments);
            // Tested before the text itself: an unreadable transcript also yields no segments and
            // would otherwise pass for empty content, or let the other one be written alone.
            if (!unreadable.isEmpty()) {
                result.failures << unreadable;
            } else if (text.isEmpty()) {
                LogUtil::info(kTag, "content is empty.");
            } else if (!FileUtil::writeFile(QDir(folder).filePath(name + ".txt"), text)) {
                result.failures << "cannot write " + QDir(folder).filePath(name + ".txt");
            }
        }
    }
    return result;
}
