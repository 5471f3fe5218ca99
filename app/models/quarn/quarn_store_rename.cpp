// Renaming a project: its folder and registered files get the sanitised
// name, the project keeps the name as typed. The folder is renamed in place
// (one rename, however large the recordings), its registered files are
// renamed inside it, and one short transaction stores the new names. Only
// when the file system refuses the folder rename (another file system) is a
// new folder built from copies, and the old one removed after the commit.
//
// Before the disk is touched the rename's journal row is committed; the
// transaction that stores the new names ends it. A failure the rename sees
// is undone at once, through the same steps that the next start takes for
// a rename the process did not live to finish (finishInterruptedRenames).

#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "app/models/quarn/quarn_store.h"
#include "app/models/quarn/schema.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace quarn {
namespace {

// Renames a project on disk and in the database in step, with a journal row that spans both.
// beginRename checks and plans all names into a RenamePlan, commits the row and tries the folder
// rename; it ends as Done or Failed, or returns NeedsCopy, after which the folder contents must be
// copied and the result given to finishRename with the same plan. Both routes go through
// renameRegisteredFiles and then commitRename, so the stored paths are those the files already
// have. A failure after the disk has changed goes to settleFailedRename. finishInterruptedRenames
// settles the rows that an earlier run left.
const QString kRenameTag = QStringLiteral("DatabaseUtil");

// The last rename's failure, for the notice that names why. UI thread.
std::string& lastFailure() {
    // One string for the whole process, shared by every store. A later failure replaces an earlier
    // one, so an undo that fails hides the reason for the rename's own failure.
    static std::string failure;
    return failure;
}

void logFileError(const std::string& message) {
    lastFailure() = message;
    LogUtil::info(kRenameTag, QStringLiteral("File operateion error: ") + QString::fromStdString(message));
}

void logOtherError(const std::string& message) {
    lastFailure() = message;
    LogUtil::info(kRenameTag, QStringLiteral(" Exception: ") + QString::fromStdString(message));
}

// With the cleaned name "Trip", a json file of jsonType "words" gets the base "Trip_words"; a json
// file with no type or an empty one gets plain "Trip", as does any other file type.
QString baseNameFor(const FileInfo& file, const QString& cleanedName) {
    if (file.fileType == QStringLiteral("json") && file.jsonType && !file.jsonType->isEmpty()) {
        return cleanedName + QLatin1Char('_') + *file.jsonType;
    }
    return cleanedName;
}

// The folder as the rename and its journal name it.
QString folderPath(const QString& stored) { return QDir::cleanPath(QFileInfo(stored.trimmed()).absoluteFilePath()); }

}  // namespace

// --- the journal rows ---

Status QuarnStore::recordRenameIntent(const RenameIntent& intent) {
    return write([&] {
        // committed is written as a literal 0, so the row starts as one to undo; only applyRename
        // sets it to 1, and only for a copy.
        auto insert = statement(std::string("INSERT INTO \"") + kRenameJournalTable +
                                "\" (\"projectId\", \"mode\", \"committed\", \"oldFolder\", \"newFolder\", \"files\") "
                                "VALUES (?, ?, 0, ?, ?, ?)");
        if (!insert) return Status::fail(insert.error());
        SqliteStatement& s = *insert.value();
        // Parameters count from 1 and skip the literal, so files is parameter 5 although it is the
        // sixth column. readRenameIntents counts columns from 0 and does include committed.
        s.bindInt64(1, intent.projectId);
        s.bindText(2, modeName(intent.mode));
        s.bindText(3, intent.oldFolder.toStdString());
        s.bindText(4, intent.newFolder.toStdString());
        s.bindText(5, encodeFileRenames(intent.files));
        Status run = s.run();
        // The status is taken first and returned after the reset, so a failed run also leaves the
        // statement reset.
        s.reset();
        return run;
    });
}

// Must be committed before the new folder is created, so that a restart reads the row with the
// mode that the work on disk was following.
Status QuarnStore::markRenameCopy(std::int64_t projectId) {
    return write([&] {
        auto update =
            statement(std::string("UPDATE \"") + kRenameJournalTable + "\" SET \"mode\" = ? WHERE \"projectId\" = ?");
        if (!update) return Status::fail(update.error());
        SqliteStatement& s = *update.value();
        s.bindText(1, modeName(RenameIntent::Mode::Copy));
        s.bindInt64(2, projectId);
        Status run = s.run();
        s.reset();
        return run;
    });
}

// Ending a row that is not there succeeds too, since a DELETE that matches nothing is no error. A
// failure is only logged: callers have settled the disk by now, and their result does not depend
// on it.
void QuarnStore::forgetRenameIntent(std::int64_t projectId) {
    const Status removed = write([&] {
        auto remove = statement(std::string("DELETE FROM \"") + kRenameJournalTable + "\" WHERE \"projectId\" = ?");
        if (!remove) return Status::fail(remove.error());
        SqliteStatement& s = *remove.value();
        s.bindInt64(1, projectId);
        Status run = s.run();
        s.reset();
        return run;
    });
    // A row left behind is settled again at the next start, harmlessly.
    if (!removed) logOtherError("cannot end the rename journal row: " + removed.error());
}

// Reads all rows into memory and resets the statement before returning, so the caller can delete
// journal rows while it walks the list.
engine::Result<std::vector<RenameIntent>> QuarnStore::readRenameIntents() {
    using R = engine::Result<std::vector<RenameIntent>>;
    auto select = statement(std::string("SELECT \"projectId\", \"mode\", \"committed\", \"oldFolder\", \"newFolder\", "
                                        "\"files\" FROM \"") +
                            kRenameJournalTable + "\" ORDER BY \"projectId\"");
    if (!select) return R::fail(select.error());
    SqliteStatement& s = *select.value();
    std::vector<RenameIntent> intents;
    SqliteStatement::Step step;
    while ((step = s.step()) == SqliteStatement::Step::Row) {
        RenameIntent intent;
        intent.projectId = s.int64(0);
        // Any text other than the copy mode's name is read as a move.
        intent.mode =
            s.text(1) == modeName(RenameIntent::Mode::Copy) ? RenameIntent::Mode::Copy : RenameIntent::Mode::Move;
        intent.committed = s.int64(2) != 0;
        intent.oldFolder = QString::fromStdString(s.text(3));
        intent.newFolder = QString::fromStdString(s.text(4));
        auto files = decodeFileRenames(s.text(5));
        if (!files) {
            // Unreadable: nothing can be undone by it; the row goes.
            logOtherError("unreadable rename journal row of project " + std::to_string(intent.projectId));
            // The empty oldFolder is the mark by which finishInterruptedRenames knows to drop the
            // row without touching the disk.
            intent.files.clear();
            intent.oldFolder.clear();
        } else {
            intent.files = std::move(*files);
        }
        intents.push_back(std::move(intent));
    }
    if (step == SqliteStatement::Step::Error) return R::fail(s.error());
    s.reset();
    return R::ok(std::move(intents));
}

// For a rename that changed the disk but did not commit. The row is dropped only once the undo has
// succeeded; until then it is the only record of the old names, so it has to stay.
void QuarnStore::settleFailedRename(const RenameIntent& intent) {
    if (undoRenameOnDisk(intent, m_folders))
        forgetRenameIntent(intent.projectId);
    else
        logFileError("the rename of project " + std::to_string(intent.projectId) +
                     " could not be undone yet; the next start tries again");
}

// A database error ends the pass at once and leaves the remaining rows for another start. An undo
// that fails is only logged: its row stays, the other projects are still settled, and the result
// is ok.
Status QuarnStore::finishInterruptedRenames() {
    auto intents = readRenameIntents();
    if (!intents) return Status::fail(intents.error());
    for (const RenameIntent& intent : intents.value()) {
        const QString project = QString::number(intent.projectId);
        // Checked before committed, because a row that could not be decoded has no folder to work
        // on, whatever its flag says.
        if (intent.oldFolder.isEmpty()) {
            forgetRenameIntent(intent.projectId);
            continue;
        }
        if (intent.committed) {
            // The names are stored; only the old copy may be left.
            finishCommittedRename(intent, m_folders);
            forgetRenameIntent(intent.projectId);
            LogUtil::info(kRenameTag, "finished the interrupted rename of project " + project);
            continue;
        }
        auto stored = findProjectById(intent.projectId);
        if (!stored) return Status::fail(stored.error());
        // The names and the end of the journal row are stored in one transaction, so an
        // uncommitted row should still match the old path. Both sides went through folderPath, so
        // a stored "/p/Trip/ " equals "/p/Trip" and does not count as a change.
        if (!stored.value() || folderPath(stored.value()->path) != intent.oldFolder) {
            // Deleted or changed since: the row no longer describes it.
            LogUtil::warning(kRenameTag, "dropped the rename journal row of project " + project +
                                             ", whose record has changed since");
            forgetRenameIntent(intent.projectId);
            continue;
        }
        if (undoRenameOnDisk(intent, m_folders)) {
            forgetRenameIntent(intent.projectId);
            LogUtil::info(kRenameTag, "undid the interrupted rename of project " + project);
        } else {
            LogUtil::error(kRenameTag, "cannot undo the interrupted rename of project " + project + " yet");
        }
    }
    return Status::ok();
}

// --- the rename ---

Status QuarnStore::applyRename(const RenamePlan& plan, const std::vector<FileInfo>& renamed, const QDateTime& stamp) {
    // The project, its files and the journal row change together or not at all. If the row were
    // ended separately, a stop in between could make the next start undo a rename whose names are
    // already stored.
    return write([&] {
        auto project =
            statement("UPDATE \"ProjectInfo\" SET \"fileName\" = ?, \"path\" = ?, \"updateTime\" = ? WHERE \"id\" = ?");
        if (!project) return Status::fail(project.error());
        SqliteStatement& p = *project.value();
        p.bindText(1, plan.newName.toStdString());
        p.bindText(2, plan.newFolder.toStdString());
        p.bindInt64(3, toStoredTime(stamp));
        p.bindInt64(4, plan.projectId);
        Status s = p.run();
        p.reset();
        if (!s) return s;
        // An UPDATE that matches no row still succeeds, so the count is what reveals a deleted
        // project. It has to be read before another statement changes rows.
        if (m_db->changes() == 0)
            return Status::fail("project " + std::to_string(plan.projectId) + " no longer exists");
        touch(plan.projectId);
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
        // The journal row ends with the commit: a move has nothing left to
        // do, a copy still has the old folder to remove.
        const bool copy = plan.intent.mode == RenameIntent::Mode::Copy;
        // A copy gives UPDATE ... SET "committed" = 1 WHERE "projectId" = ?, a move gives DELETE
        // FROM ... WHERE "projectId" = ?. Both take the project id as their one parameter, so the
        // binding below serves either.
        auto journal = statement(std::string(copy ? "UPDATE \"" : "DELETE FROM \"") + kRenameJournalTable +
                                 (copy ? "\" SET \"committed\" = 1" : "\"") + " WHERE \"projectId\" = ?");
        if (!journal) return Status::fail(journal.error());
        SqliteStatement& j = *journal.value();
        j.bindInt64(1, plan.projectId);
        s = j.run();
        j.reset();
        return s;
    });
}

// Works inside the new folder, which must already hold the files under their old names. It stops
// at the first failure with some files renamed and their entries updated, so the caller must
// discard the list and undo on disk.
bool QuarnStore::renameRegisteredFiles(const RenamePlan& plan, std::vector<FileInfo>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        FileInfo& file = files[i];
        // Paired by position: beginRename adds one entry for each of plan.files in the same order,
        // and files must be an unsorted, unfiltered copy of that list.
        const FileRename& planned = plan.intent.files[i];
        auto moved = FileUtil::renameLocalFile(plan.newFolder + QLatin1Char('/') + planned.from,
                                               baseNameFor(file, plan.cleaned));
        if (!moved) {
            logFileError(moved.error());
            return false;
        }
        reached(RenamePoint::FileRenamed);
        file.updateTime = now();
        file.filePath = moved.value();
        // The name is cut from the path the file really got. For the folder "/p/Trip", 7
        // characters long, and "/p/Trip/a.wav", mid(8) skips the slash and gives "a.wav".
        file.fileName = moved.value().mid(plan.newFolder.size() + 1);
    }
    return true;
}

// The caller's project is changed only after the commit, so on failure it still shows the old
// name, path and files.
bool QuarnStore::commitRename(ProjectInfo& project, const RenamePlan& plan, std::vector<FileInfo> renamed) {
    const QDateTime stamp = now();
    Status applied = applyRename(plan, renamed, stamp);
    if (!applied) {
        logOtherError(applied.error());
        return false;
    }
    reached(RenamePoint::Committed);
    project.fileName = plan.newName;
    project.path = plan.newFolder;
    project.updateTime = stamp;
    project.files = std::move(renamed);
    return true;
}

// Done means that project already holds the new names. Failed leaves project as it was, with its
// reason in lastFailure. NeedsCopy means that the row is in copy mode and the new folder exists,
// but no file has been copied or renamed yet.
QuarnStore::RenameStart QuarnStore::beginRename(ProjectInfo& project, const QString& newName, RenamePlan& plan) {
    plan = RenamePlan{};
    lastFailure().clear();
    plan.projectId = project.id;
    plan.newName = newName;
    plan.cleaned = FileUtil::sanitizeFileName(newName);
    // The folder and files are taken from the database, not from the caller's project, which may
    // be out of date.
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
    plan.files = std::move(files).value();

    auto target = m_folders.siblingFolder(stored.value()->path, plan.cleaned);
    if (!target) {
        logFileError(target.error());
        return RenameStart::Failed;
    }
    plan.oldFolder = folderPath(stored.value()->path);
    plan.newFolder = target.value();

    // Every name is settled before anything moves, so the journal row says
    // all that an undo needs.
    plan.intent = RenameIntent{project.id, RenameIntent::Mode::Move, false, plan.oldFolder, plan.newFolder, {}};
    for (const FileInfo& file : plan.files) {
        // A stored name that reaches out of the folder is never followed.
        if (!FileUtil::isPlainName(file.fileName)) {
            logOtherError("file " + std::to_string(file.id) + " has no plain name: " + file.fileName.toStdString());
            return RenameStart::Failed;
        }
        const QString base = baseNameFor(file, plan.cleaned);
        if (!FileUtil::isPlainName(base)) {
            logFileError(("invalid file name: " + base).toStdString());
            return RenameStart::Failed;
        }
        plan.intent.files.push_back({file.id, file.fileName, FileUtil::renamedFileName(file.fileName, base)});
    }
    if (Status journaled = recordRenameIntent(plan.intent); !journaled) {
        logOtherError(journaled.error());
        return RenameStart::Failed;
    }
    reached(RenamePoint::Journaled);

    // Returns 0 or an errno value. Until it succeeds the old folder is untouched, so the failures
    // below only drop the journal row and need no undo.
    const int refused = m_renameSteps.renameFolder(plan.oldFolder, plan.newFolder);
    // EXDEV means that the two paths are on different file systems, where a rename cannot work but
    // a copy can.
    if (refused == EXDEV) {
        plan.intent.mode = RenameIntent::Mode::Copy;
        if (Status marked = markRenameCopy(project.id); !marked) {
            logOtherError(marked.error());
            forgetRenameIntent(project.id);
            return RenameStart::Failed;
        }
        reached(RenamePoint::CopyPlanned);
        auto created = m_folders.createSiblingFolder(plan.oldFolder, plan.cleaned);
        if (!created) {
            logFileError(created.error());
            forgetRenameIntent(project.id);
            return RenameStart::Failed;
        }
        reached(RenamePoint::FolderCreated);
        return RenameStart::NeedsCopy;
    }
    if (refused != 0) {
        // Both codes mean that the target name is taken, which gets its own message; any other
        // code gets the general one, with the system's text in brackets either way.
        const std::string reason = refused == EEXIST || refused == ENOTEMPTY ? "同名文件已存在: " : "cannot rename: ";
        logFileError(reason + plan.newFolder.toStdString() + " (" + std::strerror(refused) + ")");
        forgetRenameIntent(project.id);
        return RenameStart::Failed;
    }
    reached(RenamePoint::FolderMoved);

    // A working copy, so plan.files keeps the old names.
    std::vector<FileInfo> renamed = plan.files;
    if (renameRegisteredFiles(plan, renamed) && commitRename(project, plan, std::move(renamed))) {
        return RenameStart::Done;
    }
    // The folder already has its new name here, so dropping the row is not enough: the disk must
    // be put back first.
    settleFailedRename(plan.intent);
    return RenameStart::Failed;
}

// Takes the same plan that beginRename filled when it returned NeedsCopy, and the outcome of the
// copying. Until the commit the old folder is left alone, so a failed copy or file rename costs
// only the new folder.
bool QuarnStore::finishRename(ProjectInfo& project, const RenamePlan& plan, const engine::Result<bool>& copied) {
    if (!copied) {
        logFileError(copied.error());
        settleFailedRename(plan.intent);
        return false;
    }
    reached(RenamePoint::Copied);
    std::vector<FileInfo> renamed = plan.files;
    if (!renameRegisteredFiles(plan, renamed) || !commitRename(project, plan, std::move(renamed))) {
        settleFailedRename(plan.intent);
        return false;
    }
    // Only after the commit, when the record points to the new folder. If the process ends before
    // the row is dropped, its committed flag makes the next start repeat this step instead of
    // undoing the rename.
    finishCommittedRename(plan.intent, m_folders);
    reached(RenamePoint::OldFolderRemoved);
    forgetRenameIntent(plan.projectId);
    return true;
}

// A reference to the live string, which the next beginRename clears; copy it to keep the text.
const std::string& QuarnStore::lastRenameFailure() { return lastFailure(); }

// Does the whole rename in one call, and blocks while the contents are copied if a copy is needed.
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
