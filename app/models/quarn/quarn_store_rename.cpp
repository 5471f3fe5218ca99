// Renaming a project: its folder and registered files get the sanitised
// name, the project keeps the name as typed. The new folder is built first
// (created exclusively, filled with copies, copies renamed); only then one
// short transaction stores the new names, and only after its commit the old
// folder goes. Any failure removes the new folder again, so database and
// disk stay as they were.

#include "app/models/quarn/quarn_store.h"
#include "app/models/quarn/schema.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace quarn {
namespace {

const QString kTag = QStringLiteral("DatabaseUtil");

void logFileError(const std::string& message) {
    LogUtil::info(kTag, QStringLiteral("File operateion error: ") + QString::fromStdString(message));
}

void logOtherError(const std::string& message) {
    LogUtil::info(kTag, QStringLiteral(" Exception: ") + QString::fromStdString(message));
}

QString baseNameFor(const FileInfo& file, const QString& cleanedName) {
    if (file.fileType == QStringLiteral("json") && file.jsonType && !file.jsonType->isEmpty()) {
        return cleanedName + QLatin1Char('_') + *file.jsonType;
    }
    return cleanedName;
}

}  // namespace

Status QuarnStore::applyRename(const ProjectInfo& stored, const std::vector<FileInfo>& renamed, const QString& newName,
                               const QString& newFolder, const QDateTime& stamp) {
    return write([&] {
        auto project =
            statement("UPDATE \"ProjectInfo\" SET \"fileName\" = ?, \"path\" = ?, \"updateTime\" = ? WHERE \"id\" = ?");
        if (!project) return Status::fail(project.error());
        SqliteStatement& p = *project.value();
        p.bindText(1, newName.toStdString());
        p.bindText(2, newFolder.toStdString());
        p.bindInt64(3, toStoredTime(stamp));
        p.bindInt64(4, stored.id);
        Status s = p.run();
        p.reset();
        if (!s) return s;
        if (m_db->changes() == 0) return Status::fail("project " + std::to_string(stored.id) + " no longer exists");
        touch(stored.id);
        for (const FileInfo& file : renamed) {
            auto update = statement(
                "UPDATE \"FileInfo\" SET \"fileName\" = ?, \"filePath\" = ?, \"updateTime\" = ? WHERE \"id\" = ?");
            if (!update) return Status::fail(update.error());
            SqliteStatement& f = *update.value();
            f.bindText(1, file.fileName.toStdString());
            f.bindText(2, file.filePath.toStdString());
            f.bindInt64(3, toStoredTime(file.updateTime));
            f.bindInt64(4, file.id);
            s = f.run();
            f.reset();
            if (!s) return s;
        }
        return Status::ok();
    });
}

bool QuarnStore::renameFileName(ProjectInfo& project, const QString& newName) {
    const QString cleaned = FileUtil::sanitizeFileName(newName);
    auto stored = findProjectById(project.id);
    if (!stored) {
        logOtherError(stored.error());
        return false;
    }
    if (!stored.value()) {
        logOtherError("project " + std::to_string(project.id) + " no longer exists");
        return false;
    }
    auto files = getFilesList(project.id);
    if (!files) {
        logOtherError(files.error());
        return false;
    }

    auto target = m_folders.createSiblingFolder(stored.value()->path, cleaned);
    if (!target) {
        logFileError(target.error());
        return false;
    }
    const QString newFolder = target.value();
    auto undo = [&] { m_folders.removeProjectFolder(newFolder); };

    auto copied = FileUtil::copyDirectoryContents(stored.value()->path, newFolder);
    if (!copied) {
        logFileError(copied.error());
        undo();
        return false;
    }
    std::vector<FileInfo> renamed = files.value();
    for (FileInfo& file : renamed) {
        // A stored name that reaches out of the folder is never followed.
        if (!FileUtil::isPlainName(file.fileName)) {
            logOtherError("file " + std::to_string(file.id) + " has no plain name: " + file.fileName.toStdString());
            undo();
            return false;
        }
        auto moved =
            FileUtil::renameLocalFile(newFolder + QLatin1Char('/') + file.fileName, baseNameFor(file, cleaned));
        if (!moved) {
            logFileError(moved.error());
            undo();
            return false;
        }
        file.updateTime = now();
        file.filePath = moved.value();
        file.fileName = moved.value().mid(newFolder.size() + 1);
    }

    const QDateTime stamp = now();
    Status applied = applyRename(*stored.value(), renamed, newName, newFolder, stamp);
    if (!applied) {
        logOtherError(applied.error());
        undo();
        return false;
    }
    const QString oldFolder = stored.value()->path;
    Status removed = m_folders.removeProjectFolder(oldFolder);
    if (!removed)
        LogUtil::error(QStringLiteral("fileUtil"), "deleteDir error: " + QString::fromStdString(removed.error()));

    project.fileName = newName;
    project.path = newFolder;
    project.updateTime = stamp;
    project.files = std::move(renamed);
    return true;
}

}  // namespace quarn
