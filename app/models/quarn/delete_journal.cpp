/*
 * Works out which folders a project delete may touch, using path strings and the root check of
 * ProjectFolders and changing nothing on disk. The twin's path is computed afresh from the row, so
 * a restart finds the same one.
 */
#include "app/models/quarn/delete_journal.h"

#include <QDir>
#include <QFileInfo>

#include "app/utils/file_util.h"

namespace quarn {

std::string deleteJournalTableSql() {
    return std::string("CREATE TABLE IF NOT EXISTS \"") + kDeleteJournalTable +
           "\" (\"projectId\" INTEGER PRIMARY KEY, \"folder\" TEXT NOT NULL)";
}

QString journalFolderOf(const QString& storedPath) {
    const QString trimmed = storedPath.trimmed();
    if (trimmed.isEmpty()) return {};
    // cleanPath drops a trailing slash, without which fileName() in deletingFolderOf would be
    // empty.
    return QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
}

QString deletingFolderOf(const DeleteIntent& intent) {
    const QFileInfo info(intent.folder);
    const QString name = info.fileName();
    if (name.isEmpty() || !FileUtil::isPlainName(name)) return {};
    // Folder "/r/Demo" with id 7 gives "/r/.Demo.deleting-7".
    return info.path() + QStringLiteral("/.") + name + QStringLiteral(".deleting-") + QString::number(intent.projectId);
}

std::optional<DeleteFolders> confinedFolders(const DeleteIntent& intent, const ProjectFolders& folders) {
    // An uncleaned path is refused, not repaired: "/r/a/../b" cleans to "/r/b" and differs.
    if (intent.folder.isEmpty() || !QDir::isAbsolutePath(intent.folder) ||
        QDir::cleanPath(intent.folder) != intent.folder)
        return std::nullopt;
    const QString deleting = deletingFolderOf(intent);
    if (deleting.isEmpty() || !folders.isInsideRoot(intent.folder) || !folders.isInsideRoot(deleting))
        return std::nullopt;
    return DeleteFolders{intent.folder, deleting};
}

}  // namespace quarn
