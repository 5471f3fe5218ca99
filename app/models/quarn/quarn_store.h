#pragma once
// The local database of projects, their files and the offline transcription
// tasks: one SQLite connection (WAL) over <support>/database/default.sqlite.
// Every call is synchronous and blocking on the calling thread, which must
// be the GUI thread (watchers deliver through its event loop). Every write
// is one short transaction of its own; folder work of delete and rename runs
// outside it, ordered so that database and disk agree after success and
// after failure. Failures are values; nothing throws.

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/models/quarn/db/new_database_file.h"
#include "app/models/quarn/db/sqlite_database.h"
#include "app/models/quarn/db/wal_checkpointer.h"
#include "app/models/quarn/delete_journal.h"
#include "app/models/quarn/project_folders.h"
#include "app/models/quarn/project_query.h"
#include "app/models/quarn/project_reader.h"
#include "app/models/quarn/project_subscription.h"
#include "app/models/quarn/records.h"
#include "app/models/quarn/rename_journal.h"

class QTimer;

namespace engine {
class TaskQueue;
}

namespace quarn {

// The transfer fields that updateProjectAttributes may replace; unset ones
// keep their stored value.
struct TransferAttributes {
    std::optional<std::int64_t> transferSpeedBps;
    std::optional<std::int64_t> transferPercent;
    std::optional<std::int64_t> transferProgress;
};

// A rename whose folder must be copied because the file system refused to
// rename it (another file system): the new folder exists and is empty.
struct RenamePlan {
    std::int64_t projectId = 0;
    QString newName;  // as typed
    QString cleaned;
    QString oldFolder;
    QString newFolder;
    std::vector<FileInfo> files;
    RenameIntent intent;  // as the journal row holds it
};

// The moments between the steps of a rename, in order (a copy has the
// second group, a move the first; both rename files and commit).
enum class RenamePoint {
    Journaled,         // the journal row is committed; the disk is untouched
    FolderMoved,       // move: the folder has its new name
    CopyPlanned,       // copy: the row says so, nothing is on disk yet
    FolderCreated,     // copy: the new folder exists, empty
    Copied,            // copy: the contents are in the new folder
    FileRenamed,       // after each registered file's rename
    Committed,         // the new names are stored
    OldFolderRemoved,  // copy: the old folder is gone, the row not yet
};

// The folder steps of a rename; tests replace them to refuse the rename
// (EXDEV) or fail the copy, and watch the moments between the steps.
struct RenameSteps {
    // 0 or an errno; never replaces anything (ProjectFolders::renameNoReplace).
    std::function<int(const QString& from, const QString& to)> renameFolder;
    // Copies the folder's contents; runs on a worker thread, so it touches
    // nothing but the two folders (FileUtil::copyDirectoryContents).
    std::function<engine::Result<bool>(const QString& from, const QString& to)> copyContents;
    // Called at each RenamePoint on the calling thread; unset outside tests.
    std::function<void(RenamePoint)> reached;
};

// The moments of a delete, in order, and its removal step: tests remove
// folders their own way (one file, then a stop) and watch the moments.
enum class DeletePoint {
    Journaled,         // the journal rows of the whole call are committed
    FolderMovedAside,  // one project's folder has its deleting name
    Committed,         // that project's records are gone
    FolderRemoved,     // its moved folder is gone, the journal row not yet
};

struct DeleteSteps {
    // Removes the moved-aside folder (ProjectFolders::removeProjectFolder).
    std::function<Status(const ProjectFolders& folders, const QString& folder)> removeFolder;
    // Called at each DeletePoint on the calling thread; unset outside tests.
    std::function<void(DeletePoint, std::int64_t projectId)> reached;
};

// The file work of an opening (QuarnStore::openFile), which may run on
// another thread: the connection with the schema checked and set up, or why
// there is none, and the lines that work would have logged, in order, for
// the GUI thread to log as it takes the connection.
struct OpenedFile {
    struct Line {
        bool error = false;  // else a warning
        QString text;
    };
    QString supportPath;
    std::unique_ptr<SqliteDatabase> db;  // null when the opening failed
    std::string error;                   // why, when it failed
    bool searchIndexed = false;          // the search index exists
    bool searchReady = false;            // ... and nothing is pending in it
    std::vector<Line> log;
};

// Makes the database file `path` of a first start, which must not exist,
// by SQL: the schema, the journals, the owner's indexes and the search index
// (whose failure only adds a line to `log`: a file without it still serves).
Status newDatabaseFile(const std::string& path, const NewDatabaseSteps& steps, std::vector<OpenedFile::Line>& log);

class QuarnStore {
public:
    using Clock = std::function<QDateTime()>;

    // Opens (creating when missing) the database in <supportPath>/database.
    // A file that is not a database, or one of a newer schema, is refused.
    // A missing file is made whole beside its name first
    // (new_database_file.h); tests watch that build through `steps`.
    // The clock gives "now" for the time stamps; local time by default.
    // The same as adopt(openFile(supportPath, steps), clock).
    static engine::Result<std::unique_ptr<QuarnStore>> open(const QString& supportPath, Clock clock = {},
                                                            const NewDatabaseSteps& steps = {});
    // The file work of open: any thread; logs nothing (the lines are kept).
    // A missing file is written from `image` when one is given (the bytes
    // newDatabaseFile makes, app/models/quarn/image) instead of built by SQL.
    static OpenedFile openFile(const QString& supportPath, const NewDatabaseSteps& steps = {},
                               std::span<const unsigned char> image = {});
    // The rest of open, on the GUI thread: logs the file work's lines and
    // makes the store over its connection, or fails with its error.
    static engine::Result<std::unique_ptr<QuarnStore>> adopt(OpenedFile file, Clock clock = {});
    ~QuarnStore();

    QString databaseFolder() const { return m_databaseFolder; }
    QString databaseFile() const;
    const ProjectFolders& folders() const { return m_folders; }
    // Blocks until the log's copy back into the file, asked for by the
    // commits so far, has run (WalCheckpointer).
    void waitForCheckpoints() { m_checkpointer->waitForIdle(); }

    // Reads.
    engine::Result<std::vector<ProjectInfo>> searchProjects(const ProjectQuery& query);
    engine::Result<std::int64_t> getTotalProjectNum(const ProjectQuery& query);
    // The same list walked by keyset (project_reader.h) on this connection;
    // the library reads it through QuarnUtil's worker instead.
    engine::Result<ProjectPage> searchProjectsAfter(const ProjectQuery& query, const PageCursor& after);
    // Whether the project is one of getTotalProjectNum's matches: one row
    // read by id, short enough for the GUI thread.
    engine::Result<bool> projectMatches(const ProjectQuery& query, std::int64_t id);
    engine::Result<std::optional<ProjectInfo>> findProjectById(std::int64_t id);
    engine::Result<std::vector<ProjectInfo>> findProjectsByTransferProgress();
    // Projects not deleted whose recording never completed, by id.
    engine::Result<std::vector<ProjectInfo>> findIncompleteProjects();
    // Projects not deleted whose folder is `path` exactly, by id.
    engine::Result<std::vector<ProjectInfo>> findProjectsByPath(const QString& path);
    engine::Result<std::vector<FileInfo>> findByProjectInfoId(std::int64_t projectId);
    // The files linked to the project (the "files" link).
    engine::Result<std::vector<FileInfo>> getFilesList(std::int64_t projectId);
    // The "pending" task of lowest order that belongs to userId: its own
    // userId is that user, and so is its project's owner when the project
    // still exists. Tasks of other users are never taken.
    engine::Result<std::optional<TransTask>> getNextTransTask(const QString& userId);

    // Writes. Time stamps are set on the caller's record before the
    // transaction; an assigned id only after its commit. An update of a
    // record that no longer exists changes nothing (it is not stored again).
    Status insertProject(ProjectInfo& project);
    Status updateProject(ProjectInfo& project);
    Status updateLatestOpenTimeProject(ProjectInfo& project);
    Status updateProjectAttributes(std::int64_t projectId, const TransferAttributes& attributes);
    // Fails, storing nothing, when the project no longer exists.
    Status insertFileInfo(ProjectInfo& project, FileInfo& file);
    Status updateFile(FileInfo& file);
    // Deletes the project with its file records and its folder (inside the
    // project root only). The intent is journaled before the disk is
    // touched, so a process that ends half-way leaves a delete the next
    // start finishes (finishInterruptedDeletes). A folder that cannot be
    // moved aside (immutable, read-only) keeps the records untouched and
    // fails the delete, and so does a refused write (the folder is put
    // back). What of a moved folder cannot be removed after the commit
    // stays journaled, and every start tries again. A missing id is no error.
    Status deleteProject(std::int64_t projectId);
    // The same for several projects, in order, with every intent journaled
    // in one transaction first: a batch the process did not live to finish
    // is finished whole at the next start. One status per id.
    std::vector<Status> deleteProjects(const std::vector<std::int64_t>& projectIds);
    // Finishes the deletes whose journal rows remain, from where each
    // stopped. A row whose project has another folder since goes without
    // touching the disk; one whose folder is outside the root removes the
    // records only; a folder that still cannot be moved keeps its records
    // (the row goes; the user may delete again). Fails only when the
    // journal cannot be read.
    Status finishInterruptedDeletes();
    DeleteSteps& deleteSteps() { return m_deleteSteps; }
    // Renames the project's folder and files to the sanitised name and the
    // project to the name as given. Never fails to the caller: false leaves
    // database and disk as they were. The folder is renamed in place; only
    // when the file system refuses that (another file system) is it copied,
    // here on the calling thread (QuarnUtil copies on a worker instead).
    bool renameFileName(ProjectInfo& project, const QString& newName);

    // The same in two halves around the copy. beginRename renames in place
    // and answers true or false as renameFileName does, or a plan when the
    // folder must be copied; finishRename takes the copy's outcome, renames
    // the copied files, stores the names and removes the old folder (or, on
    // any failure, the new one).
    enum class RenameStart { Done, Failed, NeedsCopy };
    RenameStart beginRename(ProjectInfo& project, const QString& newName, RenamePlan& plan);
    bool finishRename(ProjectInfo& project, const RenamePlan& plan, const engine::Result<bool>& copied);
    RenameSteps& renameSteps() { return m_renameSteps; }
    // Why the last rename that failed did (its logged message), for the
    // notice. UI thread.
    static const std::string& lastRenameFailure();
    // Settles the renames that a process ended in the middle of (their
    // journal rows): before the commit the disk goes back to the stored
    // names, after it the old folder of a copy goes. A row that cannot be
    // settled yet stays for the next start. Fails only when the journal
    // cannot be read.
    Status finishInterruptedRenames();
    Status updateTransTaskStatus(std::int64_t taskId, const QString& status);
    Status removeTransTask(std::int64_t taskId);
    // Puts every "processing" task back to "pending": only one instance runs,
    // so such a task was left by a process that ended during its attempts.
    Status resetProcessingTransTasks();

    ProjectSubscription watchProjectById(std::int64_t projectId, std::function<void(const ProjectInfo&)> onValue);
    // One watcher for many projects: the ids each committed write changed,
    // nothing at the start. Cheaper than a watcher per project for a list
    // of thousands: a commit then checks one watcher, not one per row.
    ProjectSubscription watchProjectChanges(std::function<void(const std::vector<std::int64_t>&)> onChanged);

    // The search index (search_index.h). Searches use it once nothing is
    // pending in it; until then they run the plain queries, with the same
    // answers. A database that lacks the index gets it, with every project
    // pending, when it is opened.
    bool searchIndexReady() const { return m_searchReady; }
    // Indexes up to `limit` pending projects in one short write; true once
    // nothing is pending.
    engine::Result<bool> indexSearchBatch(int limit);
    // Indexes what is pending in short batches on the event loop, one batch
    // per turn, until nothing is; GUI thread, returns at once.
    void startSearchIndexBuild();

private:
    QuarnStore(std::unique_ptr<SqliteDatabase> db, QString databaseFolder, QString supportPath, Clock clock);

    engine::Result<SqliteStatement*> statement(const std::string& sql);
    // The single integer that a counting query answers.
    engine::Result<std::int64_t> countOf(const SqlQuery& query);
    template <class R>
    engine::Result<std::vector<R>> readAll(const std::string& sql, const std::vector<SqlParam>& params,
                                           R (*convert)(const SqliteStatement&));
    // Runs body in one write transaction; watchers of the projects it
    // touched hear of it after the commit only.
    Status write(const std::function<Status()>& body);
    Status storeProjectWhole(const ProjectInfo& project, bool& found);
    void touch(std::int64_t projectId) { m_touched.insert(projectId); }
    void notifyWatchers(const std::set<std::int64_t>& touched);
    void deliver(const std::shared_ptr<ProjectWatchState>& state, const ProjectInfo& value);
    // Inside a write: indexes up to `limit` pending projects (all for -1).
    engine::Result<bool> indexPending(int limit);
    QDateTime now() const;
    Status applyRename(const RenamePlan& plan, const std::vector<FileInfo>& renamed, const QDateTime& stamp);
    // Renames the registered files inside the plan's new folder, to the
    // names its journal row gives them.
    bool renameRegisteredFiles(const RenamePlan& plan, std::vector<FileInfo>& files);
    bool commitRename(ProjectInfo& project, const RenamePlan& plan, std::vector<FileInfo> renamed);
    void reached(RenamePoint point) const {
        if (m_renameSteps.reached) m_renameSteps.reached(point);
    }
    // The journal rows: written in a transaction of their own before the
    // disk is touched; the commit of the new names ends them (applyRename).
    Status recordRenameIntent(const RenameIntent& intent);
    Status markRenameCopy(std::int64_t projectId);
    void forgetRenameIntent(std::int64_t projectId);
    engine::Result<std::vector<RenameIntent>> readRenameIntents();
    // After a failed rename: the disk back at the old names, then the row
    // goes; a disk that cannot be put back keeps the row for the next start.
    void settleFailedRename(const RenameIntent& intent);
    // The delete journal (quarn_store_delete.cpp).
    Status recordDeleteIntents(const std::vector<DeleteIntent>& intents);
    void forgetDeleteIntent(std::int64_t projectId);
    engine::Result<std::vector<DeleteIntent>> readDeleteIntents();
    // Inside a write: the project's records.
    Status removeProjectRecords(std::int64_t projectId);
    // Carries a journaled delete on from wherever it stopped, given the
    // project as stored now (none once its records are gone).
    Status settleDelete(const DeleteIntent& intent, const std::optional<ProjectInfo>& stored);
    void reached(DeletePoint point, std::int64_t projectId) const {
        if (m_deleteSteps.reached) m_deleteSteps.reached(point, projectId);
    }

    std::unique_ptr<SqliteDatabase> m_db;
    // Copies m_db's log back into the file off the GUI thread.
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    QString m_databaseFolder;
    ProjectFolders m_folders;
    Clock m_clock;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_statements;
    std::unique_ptr<ProjectReader> m_reader;  // over m_db
    std::set<std::int64_t> m_touched;         // inside the running write only
    std::vector<std::weak_ptr<ProjectWatchState>> m_watchers;
    std::unique_ptr<engine::TaskQueue> m_deliveries;
    RenameSteps m_renameSteps;
    DeleteSteps m_deleteSteps;
    bool m_searchIndexed = false;  // the index exists and its tokenizer is registered
    bool m_searchReady = false;    // ... and nothing is pending in it
    std::unique_ptr<QTimer> m_indexTimer;
};

}  // namespace quarn
