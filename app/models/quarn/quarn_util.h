#pragma once
// The only way into the local database: opened once by initQuarn, then every
// query and write of the projects, their files and the offline tasks. Each
// operation is a QCoro task that runs SQLite synchronously on the GUI
// thread and completes before it returns (every write is one short
// transaction that never spans a co_await), except the library's list
// reads, which run on a worker's read-only connection. Failures are values: an
// operation before initQuarn, or a database error, gives a failed result.

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/framework/observable.h"
#include "app/models/quarn/db/status.h"
#include "app/models/quarn/project_subscription.h"
#include "app/models/quarn/quarn_store.h"
#include "app/models/quarn/records.h"
#include "engine/result.h"

class QuarnUtil {
public:
    template <class T>
    using Result = engine::Result<T>;
    using Status = quarn::Status;
    using ProjectInfo = quarn::ProjectInfo;
    using FileInfo = quarn::FileInfo;
    using TransTask = quarn::TransTask;

    // Opens the database in <supportPath>/database. A second call fails and
    // keeps the open handle. The clock gives "now" (tests pass their own).
    static QCoro::Task<Status> initQuarn(QString supportPath, quarn::QuarnStore::Clock clock = {});
    // Starts the file work of initQuarn(supportPath) on a thread of its own,
    // so that it runs beside the start's earlier steps: the initQuarn that
    // follows with the same path waits for it and takes its connection (and
    // logs what it would have logged) instead of opening the file itself.
    // Another path's initQuarn drops it and opens its own. A missing file is
    // written from `image` (QuarnStore::openFile). GUI thread.
    static void openInBackground(QString supportPath, std::span<const unsigned char> image = {});
    // Closes the handle; afterwards initQuarn may open one again.
    static void closeQuarn();
    static bool isOpen();

    // Up to 20 non-deleted projects of the signed-in owner (every owner when
    // nobody is signed in) whose name contains the key, ignoring case.
    static QCoro::Task<Result<std::vector<ProjectInfo>>> searchProjects(QString searchKey, bool descending,
                                                                        std::int64_t offset, QString sortField,
                                                                        QString sceneFilter);
    // Like searchProjects without paging; the key may match the summary too.
    static QCoro::Task<Result<std::int64_t>> getTotalProjectNum(QString searchKey, QString sceneFilter);
    // The library's reads: the page after a keyset cursor (project_reader.h)
    // and the count with the membership of `probes` in the same snapshot.
    // They run on a worker connection, so a long one never holds up the GUI
    // thread; the task completes on the GUI thread once the worker answers.
    static QCoro::Task<Result<quarn::ProjectPage>> searchProjectsPage(QString searchKey, bool descending,
                                                                      quarn::PageCursor after, QString sortField,
                                                                      QString sceneFilter);
    static QCoro::Task<Result<quarn::ProjectCount>> countProjects(QString searchKey, QString sceneFilter,
                                                                  std::vector<std::int64_t> probes);
    // Ends the pages asked so far early (ProjectReadWorker::cancelPages).
    static void cancelPageReads();
    // Whether the project is one getTotalProjectNum counts; synchronous (one
    // row by id on the GUI thread's connection).
    static Result<bool> projectMatches(QString searchKey, QString sceneFilter, std::int64_t projectId);
    // See quarn::ProjectSubscription; fails before initQuarn.
    static Result<quarn::ProjectSubscription> watchProjectById(std::int64_t projectId,
                                                               std::function<void(const ProjectInfo&)> onValue);
    static Result<quarn::ProjectSubscription> watchProjectChanges(
        std::function<void(const std::vector<std::int64_t>&)> onChanged);
    static QCoro::Task<Result<std::optional<ProjectInfo>>> findProjectById(std::int64_t projectId);
    static QCoro::Task<Result<std::vector<ProjectInfo>>> findProjectsByTransferProgress();
    static QCoro::Task<Result<std::vector<ProjectInfo>>> findIncompleteProjects();
    static QCoro::Task<Result<std::vector<ProjectInfo>>> findProjectsByPath(QString path);
    static QCoro::Task<Status> insertProject(ProjectInfo& project);
    static QCoro::Task<Status> updateProject(ProjectInfo& project);
    static QCoro::Task<Status> updateLatestOpenTimeProject(ProjectInfo& project);
    static QCoro::Task<Status> updateProjectAttributes(std::int64_t projectId,
                                                       std::optional<std::int64_t> transferSpeedBps = std::nullopt,
                                                       std::optional<std::int64_t> transferPercent = std::nullopt,
                                                       std::optional<std::int64_t> transferProgress = std::nullopt);
    static QCoro::Task<Status> insertFileInfo(ProjectInfo& project, FileInfo& file);
    static QCoro::Task<Result<std::vector<FileInfo>>> findByProjectInfoId(std::int64_t projectId);
    static QCoro::Task<Status> updateFile(FileInfo& file);
    // Succeeds also when no project has the id; fails, keeping the records,
    // when the folder cannot be removed (QuarnStore::deleteProject).
    static QCoro::Task<Status> deleteProject(std::int64_t projectId);
    // Several at once, every intent journaled first; one status per id.
    static QCoro::Task<std::vector<Status>> deleteProjects(std::vector<std::int64_t> projectIds);
    // Whether the project's folder is there and lies outside the project
    // root: a delete removes its records and leaves such a folder as it is.
    static bool folderLiesOutside(const ProjectInfo& project);
    // true when renamed; false (logged) leaves database and disk unchanged.
    // The folder is renamed in place and the task completes at once; when
    // the file system refuses that (another file system) the folder is
    // copied on a worker thread while renameBusy() is true, and the task
    // completes after the copy. A second rename of a project whose copy is
    // still running answers false.
    static QCoro::Task<bool> renameFileName(ProjectInfo& project, QString newName);
    // True while a rename copies a project folder; the UI shows it is busy.
    static fw::Observable<bool>& renameBusy();
    // At start: settles the renames an earlier process ended in the middle
    // of (QuarnStore::finishInterruptedRenames).
    static QCoro::Task<Status> finishInterruptedRenames();
    // At start: finishes the deletes an earlier process ended in the middle
    // of (QuarnStore::finishInterruptedDeletes).
    static QCoro::Task<Status> finishInterruptedDeletes();
    // The signed-in user's next pending task (see QuarnStore::getNextTransTask).
    static QCoro::Task<Result<std::optional<TransTask>>> getNextTransTask(QString userId);
    static QCoro::Task<Status> updateTransTaskStatus(std::int64_t taskId, QString status);
    static QCoro::Task<Status> removeTransTask(std::int64_t taskId);
    static QCoro::Task<Status> resetProcessingTransTasks();

    // The open store, for the file list of a project; nullptr before initQuarn.
    static quarn::QuarnStore* store();
};
