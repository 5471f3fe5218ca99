/*
 * Brings the disk back in order after a folder rename that was cut short, working from a recorded
 * intent. An uncommitted rename is undone by undoRenameOnDisk, and a committed one is completed by
 * finishCommittedRename; both return false when the disk could not be settled. The rest defines
 * the journal table and converts its list of file renames to and from JSON text.
 */
#include "app/models/quarn/rename_journal.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace quarn {
namespace {

const QString kJournalTag = QStringLiteral("DatabaseUtil");

void logJournal(const QString& text) { LogUtil::info(kJournalTag, QStringLiteral("rename journal: ") + text); }

// isDir() follows links, so the second test keeps a link to a folder from passing as the folder
// itself.
bool isFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Counts a link whose target is gone, since it still occupies the name.
bool anythingAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Works backwards: file names first, inside the new folder, then the folder itself. Each step
// looks at the disk before acting, so an undo that stopped halfway can be run again.
bool undoMove(const RenameIntent& intent, const ProjectFolders& folders) {
    // The files are renamed only once the folder is, so an old folder still
    // in place means nothing has moved yet (or everything is back).
    if (isFolder(intent.oldFolder)) return true;
    if (!isFolder(intent.newFolder)) {
        logJournal("neither " + intent.oldFolder + " nor " + intent.newFolder + " exists");
        return false;
    }
    if (!folders.isInsideRoot(intent.newFolder) || !folders.isInsideRoot(intent.oldFolder)) {
        logJournal("refused folders outside the project root: " + intent.newFolder);
        return false;
    }
    bool filesBack = true;
    // Reverse order matters when names overlap. After b to c and then a to b, going backwards
    // frees b by restoring a, and then c can become b. Going forwards, c would be skipped because
    // b is still taken.
    for (auto it = intent.files.rbegin(); it != intent.files.rend(); ++it) {
        // The names are joined to the folder path below, so an entry that is not a plain name
        // stops the undo with the folder still under its new name.
        if (!FileUtil::isPlainName(it->from) || !FileUtil::isPlainName(it->to)) return false;
        const QString renamed = intent.newFolder + QLatin1Char('/') + it->to;
        const QString original = intent.newFolder + QLatin1Char('/') + it->from;
        if (!anythingAt(renamed) || anythingAt(original)) continue;  // not renamed, or already back
        if (ProjectFolders::renameNoReplace(renamed, original) != 0) {
            logJournal("cannot rename " + renamed + " back to " + original);
            // The remaining files are still tried; a later run skips those already back.
            filesBack = false;
        }
    }
    // The folder must not go back before its files, because an old folder in place is read at the
    // top as nothing left to undo.
    if (!filesBack) return false;
    if (ProjectFolders::renameNoReplace(intent.newFolder, intent.oldFolder) != 0) {
        logJournal("cannot rename " + intent.newFolder + " back to " + intent.oldFolder);
        return false;
    }
    return true;
}

bool undoCopy(const RenameIntent& intent, const ProjectFolders& folders) {
    // The old folder is never touched before the commit; without it the
    // copy may be all there is, so it stays.
    if (!isFolder(intent.oldFolder)) {
        logJournal("the old folder " + intent.oldFolder + " is gone; the copy is kept");
        return false;
    }
    // Only the copy is removed. If that fails, the result is false and the old folder is still
    // complete.
    const Status removed = folders.removeProjectFolder(intent.newFolder);
    if (!removed) logJournal(QString::fromStdString(removed.error()));
    return bool(removed);
}

}  // namespace

// The primary key allows one journal row per project, and a row counts as uncommitted unless told
// otherwise. IF NOT EXISTS lets the statement run again on an existing database.
std::string renameJournalTableSql() {
    return std::string("CREATE TABLE IF NOT EXISTS \"") + kRenameJournalTable +
           "\" (\"projectId\" INTEGER PRIMARY KEY, \"mode\" TEXT NOT NULL, \"committed\" INTEGER NOT NULL DEFAULT 0, "
           "\"oldFolder\" TEXT NOT NULL, \"newFolder\" TEXT NOT NULL, \"files\" TEXT NOT NULL)";
}

const char* modeName(RenameIntent::Mode mode) { return mode == RenameIntent::Mode::Copy ? "copy" : "move"; }

std::string encodeFileRenames(const std::vector<FileRename>& files) {
    // Made an array explicitly so that no files gives "[]"; a default value would give "null",
    // which decodeFileRenames rejects.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FileRename& f : files) {
        list.push_back({{"id", f.fileId}, {"from", f.from.toStdString()}, {"to", f.to.toStdString()}});
    }
    return list.dump();
}

// Parsing does not throw; bad text gives a value that is not an array, and so nullopt. One bad
// entry rejects the whole list, since a shortened list would let undoMove return the folder with
// some files still renamed. An empty vector is a valid answer.
std::optional<std::vector<FileRename>> decodeFileRenames(const std::string& text) {
    const auto list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::vector<FileRename> files;
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer() ||
            !entry.contains("from") || !entry["from"].is_string() || !entry.contains("to") || !entry["to"].is_string())
            return std::nullopt;
        files.push_back({entry["id"].get<std::int64_t>(), QString::fromStdString(entry["from"].get<std::string>()),
                         QString::fromStdString(entry["to"].get<std::string>())});
    }
    return files;
}

bool undoRenameOnDisk(const RenameIntent& intent, const ProjectFolders& folders) {
    return intent.mode == RenameIntent::Mode::Copy ? undoCopy(intent, folders) : undoMove(intent, folders);
}

bool finishCommittedRename(const RenameIntent& intent, const ProjectFolders& folders) {
    // The old folder is deleted only when the new one is really there; otherwise the last copy of
    // the data could be lost.
    if (!isFolder(intent.newFolder)) {
        logJournal("the renamed folder " + intent.newFolder + " is missing; the old one is kept");
        return false;
    }
    const Status removed = folders.removeProjectFolder(intent.oldFolder);
    if (!removed)
        LogUtil::error(QStringLiteral("fileUtil"), "deleteDir error: " + QString::fromStdString(removed.error()));
    return bool(removed);
}

}  // namespace quarn
