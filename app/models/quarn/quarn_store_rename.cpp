// Renaming a project: its folder and registered files get the sanitised
// name, the project keeps the name as typed. The folder is renamed in place
// (one rename, however large the recordings), its registered files are
// renamed inside it, and one short transaction stores the new names; any
// failure renames everything back, so database and disk stay as they were.
// Only when the file system refuses the folder rename (another file system)
// is a new folder built from copies, and the old one removed after the
// commit; a failure then removes the new folder again.

#include <QFileInfo>

#include <cstring>

#include "app/models/quarn/quarn_store.h"
#include "app/models/quarn/schema.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace quarn {
namespace {

const QString kRenameTag = QStringLiteral("DatabaseUtil");

void logFileError(const std::string& message) {
    LogUtil::info(kRenameTag, QStringLiteral("File operateion error: ") + QString::fromStdString(message));
}

void logOtherError(const std::string& message) {
    LogUtil::info(kRenameTag, QStringLiteral(" Exception: ") + QString::fromStdString(message));
}

QString baseNameFor(const FileInfo& file, const QString& cleanedName) {
    if (file.fileType == QStringLiteral("json") && file.jsonType && !file.jsonType->isEmpty()) {
        return cleanedName + QLatin1Char('_') + *file.jsonType;
    }
    return cleanedName;
}

// Undoes file renames, newest first. A file that cannot be renamed back is
// logged; nothing else can be done for it.
void renameBack(const std::vector<std::pair<QString, QString>>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (ProjectFolders::renameNoReplace(it->second, it->first) != 0)
            logFileError(("cannot rename " + it->second + " back to " + it->first).toStdString());
    }
}

}  // namespace

Status QuarnStore::applyRename(std::int64_t projectId, const std::vector<FileInfo>& renamed, const QString& newName,
                               const QString& newFolder, const QDateTime& stamp) {
    return write([&] {
        auto project =
            statement("UPDATE \"ProjectInfo\" SET \"fileName\" = ?, \"path\" = ?, \"updateTime\" = ? WHERE \"id\" = ?");
        if (!project) return Status::fail(project.error());
        SqliteStatement& p = *project.value();
        p.bindText(1, newName.toStdString());
        p.bindText(2, newFolder.toStdString());
        p.bindInt64(3, toStoredTime(stamp));
        p.bindInt64(4, projectId);
        Status s = p.run();
        p.reset();
        if (!s) return s;
        if (m_db->changes() == 0) return Status::fail("project " + std::to_string(projectId) + " no longer exists");
        touch(projectId);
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

bool QuarnStore::renameRegisteredFiles(const QString& folder, const QString& cleaned, std::vector<FileInfo>& files,
                                       std::vector<std::pair<QString, QString>>& done) {
    for (FileInfo& file : files) {
        // A stored name that reaches out of the folder is never followed.
        if (!FileUtil::isPlainName(file.fileName)) {
            logOtherError("file " + std::to_string(file.id) + " has no plain name: " + file.fileName.toStdString());
            return false;
        }
        const QString from = folder + QLatin1Char('/') + file.fileName;
        auto moved = FileUtil::renameLocalFile(from, baseNameFor(file, cleaned));
        if (!moved) {
            logFileError(moved.error());
            return false;
        }
        done.emplace_back(from, moved.value());
        file.updateTime = now();
        file.filePath = moved.value();
        file.fileName = moved.value().mid(folder.size() + 1);
    }
    return true;
}

bool QuarnStore::commitRename(ProjectInfo& project, const RenamePlan& plan, std::vector<FileInfo> renamed) {
    const QDateTime stamp = now();
    Status applied = applyRename(plan.projectId, renamed, plan.newName, plan.newFolder, stamp);
    if (!applied) {
        logOtherError(applied.error());
        return false;
    }
    project.fileName = plan.newName;
    project.path = plan.newFolder;
    project.updateTime = stamp;
    project.files = std::move(renamed);
    return true;
}

QuarnStore::RenameStart QuarnStore::beginRename(ProjectInfo& project, const QString& newName, RenamePlan& plan) {
    plan = RenamePlan{};
    plan.projectId = project.id;
    plan.newName = newName;
    plan.cleaned = FileUtil::sanitizeFileName(newName);
    auto stored = findProjectById(project.id);
    if (!stored) {
        logOtherError(stored.error());
        return RenameStart::Failed;
    }
    if (!stored.value()) {
        logOtherError("project " + std::to_string(project.id) + " no longer exists");
        return RenameStart::Failed;
    }
    auto files = getFilesList(project.id);
    if (!files) {
        logOtherError(files.error());
        return RenameStart::Failed;
    }
    plan.oldFolder = stored.value()->path;
    plan.files = std::move(files).value();

    auto target = m_folders.siblingFolder(plan.oldFolder, plan.cleaned);
    if (!target) {
        logFileError(target.error());
        return RenameStart::Failed;
    }
    plan.newFolder = target.value();
    const QString oldFolder = QFileInfo(plan.oldFolder).absoluteFilePath();

    const int refused = m_renameSteps.renameFolder(oldFolder, plan.newFolder);
    if (refused == EXDEV) {
        auto created = m_folders.createSiblingFolder(plan.oldFolder, plan.cleaned);
        if (!created) {
            logFileError(created.error());
            return RenameStart::Failed;
        }
        return RenameStart::NeedsCopy;
    }
    if (refused != 0) {
        const std::string reason = refused == EEXIST || refused == ENOTEMPTY ? "同名文件已存在: " : "cannot rename: ";
        logFileError(reason + plan.newFolder.toStdString() + " (" + std::strerror(refused) + ")");
        return RenameStart::Failed;
    }

    // Everything below is undone on failure: the files, then the folder.
    std::vector<FileInfo> renamed = plan.files;
    std::vector<std::pair<QString, QString>> done;
    if (renameRegisteredFiles(plan.newFolder, plan.cleaned, renamed, done) &&
        commitRename(project, plan, std::move(renamed))) {
        return RenameStart::Done;
    }
    renameBack(done);
    if (m_renameSteps.renameFolder(plan.newFolder, oldFolder) != 0)
        logFileError(("cannot rename " + plan.newFolder + " back to " + oldFolder).toStdString());
    return RenameStart::Failed;
}

bool QuarnStore::finishRename(ProjectInfo& project, const RenamePlan& plan, const engine::Result<bool>& copied) {
    const auto removeNew = [&] { m_folders.removeProjectFolder(plan.newFolder); };
    if (!copied) {
        logFileError(copied.error());
        removeNew();
        return false;
    }
    std::vector<FileInfo> renamed = plan.files;
    std::vector<std::pair<QString, QString>> done;
    if (!renameRegisteredFiles(plan.newFolder, plan.cleaned, renamed, done) ||
        !commitRename(project, plan, std::move(renamed))) {
        removeNew();
        return false;
    }
    Status removed = m_folders.removeProjectFolder(plan.oldFolder);
    if (!removed)
        LogUtil::error(QStringLiteral("fileUtil"), "deleteDir error: " + QString::fromStdString(removed.error()));
    return true;
}

bool QuarnStore::renameFileName(ProjectInfo& project, const QString& newName) {
    RenamePlan plan;
    switch (beginRename(project, newName, plan)) {
        case RenameStart::Done:
            return true;
        case RenameStart::Failed:
            return false;
        case RenameStart::NeedsCopy:
            break;
    }
    return finishRename(project, plan, m_renameSteps.copyContents(plan.oldFolder, plan.newFolder));
}

}  // namespace quarn
