/*
 * Holds one store and one read worker for the whole process and sends the static operations to
 * them, after checking that the store is there. openInBackground may start the file work early;
 * initQuarn then takes that result or opens the file itself, and creates the worker once the store
 * exists. Most operations call the store directly and finish on the calling thread. The paged read
 * and the count await the worker instead, and a rename that must copy a folder awaits a pool
 * thread. closeQuarn ends both objects, after which operations fail until initQuarn runs again.
 */
#include "app/models/quarn/quarn_util.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <chrono>
#include <future>
#include <set>

#include "app/framework/wait_work.h"
#include "app/models/quarn/delete_journal.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/utils/log_util.h"
#include "engine/thread_alt_stack.h"

namespace {

// Gives a reference to the owning pointer, so initQuarn can fill it and closeQuarn can empty it.
// Null means not open, which is the state every operation tests.
std::unique_ptr<quarn::QuarnStore>& handle() {
    static std::unique_ptr<quarn::QuarnStore> store;
    return store;
}

// The library's reads, over a connection of their own.
std::unique_ptr<quarn::ProjectReadWorker>& readWorker() {
    static std::unique_ptr<quarn::ProjectReadWorker> worker;
    return worker;
}

// The file work openInBackground started; waited for by the next initQuarn
// (or, at the latest, as the process ends).
std::future<quarn::OpenedFile>& backgroundOpening() {
    static std::future<quarn::OpenedFile> opening;
    return opening;
}

// Projects whose folder a rename is copying.
std::set<std::int64_t>& copiesRunning() {
    // An id is here from just before its copy starts until the rename resumes after it. The pool
    // thread never touches the set, so it has no lock.
    static std::set<std::int64_t> ids;
    return ids;
}

const char* const kNotOpen = "the database is not open: initQuarn has not run";

// Covers operations that return a Result; those that return a Status use kNotOpen directly.
template <class T>
engine::Result<T> notOpen() {
    return engine::Result<T>::fail(kNotOpen);
}

// The owner is read from UserInfo at each call, so a query built after another user signs in is
// for that user. Paging and sort order keep their defaults until the caller sets them.
quarn::ProjectQuery ownersQuery(QString searchKey, QString sceneFilter) {
    quarn::ProjectQuery query;
    query.searchKey = std::move(searchKey);
    query.sceneFilter = std::move(sceneFilter);
    query.ownerId = UserInfo::instance().userId;
    return query;
}

}  // namespace

// The pointer is borrowed: closeQuarn destroys the store behind it. Fetch it again after a
// co_await rather than keeping it.
quarn::QuarnStore* QuarnUtil::store() { return handle().get(); }

bool QuarnUtil::isOpen() { return handle() != nullptr; }

// A failed open leaves the handle empty, so initQuarn may be called again. That next call opens
// the file itself unless openInBackground has run once more, because the earlier background result
// is already used up.
QCoro::Task<quarn::Status> QuarnUtil::initQuarn(QString supportPath, quarn::QuarnStore::Clock clock) {
    if (handle()) co_return Status::fail("the database is already open");
    LogUtil::info(QStringLiteral("DatabaseUtil"),
                  QStringLiteral("database path: ") + supportPath + QStringLiteral("/database"));
    std::optional<quarn::OpenedFile> file;
    if (backgroundOpening().valid()) {
        // The file work takes some milliseconds more (a first start's sync);
        // the UI thread prepares the first screen meanwhile instead of idling.
        fw::fillWait([] { return backgroundOpening().wait_for(std::chrono::seconds(0)) != std::future_status::ready; },
                     [] { backgroundOpening().wait_for(std::chrono::microseconds(200)); });
        // get() also empties the future: valid() turns false, and a later openInBackground can
        // start again once the store is closed.
        file = backgroundOpening().get();
        // Work done for another path is dropped here, and the open below then uses the path asked
        // for now.
        if (file->supportPath != supportPath) file.reset();
    }
    // Only one branch runs, so the clock is moved just once although both name it.
    auto opened = file ? quarn::QuarnStore::adopt(std::move(*file), std::move(clock))
                       : quarn::QuarnStore::open(supportPath, std::move(clock));
    if (!opened) {
        LogUtil::error(QStringLiteral("DatabaseUtil"), QString::fromStdString(opened.error()));
        co_return Status::fail(opened.error());
    }
    handle() = std::move(opened).value();
    // Must follow the assignment above, since the worker opens the path that the store reports.
    readWorker() = std::make_unique<quarn::ProjectReadWorker>(handle()->databaseFile().toStdString());
    handle()->startSearchIndexBuild();
    co_return Status::ok();
}

// Does nothing when the store is open or an earlier opening has not been taken yet, even if the
// path differs. The span is only a view, so the bytes of the image must stay alive until the work
// ends.
void QuarnUtil::openInBackground(QString supportPath, std::span<const unsigned char> image) {
    if (handle() || backgroundOpening().valid()) return;
    // The async policy is required. A deferred task would make wait_for answer deferred and never
    // ready, so the wait condition in initQuarn would stay true.
    backgroundOpening() = std::async(std::launch::async, [supportPath = std::move(supportPath), image] {
        engine::ThreadAltStack altStack;
        return quarn::QuarnStore::openFile(supportPath, {}, image);
    });
}

// A folder copy in progress is not waited for here; renameFileName notices the missing store when
// it resumes and removes the copy.
void QuarnUtil::closeQuarn() {
    readWorker().reset();  // waits for the read that runs
    handle().reset();
}

// Reads through the store's own connection and does not suspend, unlike searchProjectsPage, so the
// rows are ready when the call returns.
QCoro::Task<QuarnUtil::Result<std::vector<quarn::ProjectInfo>>> QuarnUtil::searchProjects(
    QString searchKey, bool descending, std::int64_t offset, QString sortField, QString sceneFilter) {
    if (!store()) co_return notOpen<std::vector<ProjectInfo>>();
    quarn::ProjectQuery query = ownersQuery(std::move(searchKey), std::move(sceneFilter));
    query.descending = descending;
    query.offset = offset;
    query.sortField = std::move(sortField);
    co_return store()->searchProjects(query);
}

// Needs both objects: the worker does the reading, while the store says whether the search index
// is ready.
QCoro::Task<QuarnUtil::Result<quarn::ProjectPage>> QuarnUtil::searchProjectsPage(QString searchKey, bool descending,
                                                                                 quarn::PageCursor after,
                                                                                 QString sortField,
                                                                                 QString sceneFilter) {
    if (!store() || !readWorker()) co_return notOpen<quarn::ProjectPage>();
    quarn::ProjectQuery query = ownersQuery(std::move(searchKey), std::move(sceneFilter));
    query.descending = descending;
    query.sortField = std::move(sortField);
    QFuture<Result<quarn::ProjectPage>> reading =
        readWorker()->page(std::move(query), after, store()->searchIndexReady());
    // Nothing after this point uses the store or the worker, so closeQuarn may run while the task
    // is suspended.
    Result<quarn::ProjectPage> page = co_await reading;
    co_return page;
}

// The check makes this a harmless call before initQuarn and after closeQuarn.
void QuarnUtil::cancelPageReads() {
    if (readWorker()) readWorker()->cancelPages();
}

// Takes the same route as searchProjectsPage. The strings and probes are moved into the request,
// so the caller need not keep them while the worker counts.
QCoro::Task<QuarnUtil::Result<quarn::ProjectCount>> QuarnUtil::countProjects(QString searchKey, QString sceneFilter,
                                                                             std::vector<std::int64_t> probes) {
    if (!store() || !readWorker()) co_return notOpen<quarn::ProjectCount>();
    QFuture<Result<quarn::ProjectCount>> counting = readWorker()->count(
        ownersQuery(std::move(searchKey), std::move(sceneFilter)), store()->searchIndexReady(), std::move(probes));
    Result<quarn::ProjectCount> count = co_await counting;
    co_return count;
}

// A plain function rather than a task, and it needs only the store, so the caller has the answer
// at once.
QuarnUtil::Result<bool> QuarnUtil::projectMatches(QString searchKey, QString sceneFilter, std::int64_t projectId) {
    if (!store()) return notOpen<bool>();
    return store()->projectMatches(ownersQuery(std::move(searchKey), std::move(sceneFilter)), projectId);
}

QCoro::Task<QuarnUtil::Result<std::int64_t>> QuarnUtil::getTotalProjectNum(QString searchKey, QString sceneFilter) {
    if (!store()) co_return notOpen<std::int64_t>();
    co_return store()->getTotalProjectNum(ownersQuery(std::move(searchKey), std::move(sceneFilter)));
}

QuarnUtil::Result<quarn::ProjectSubscription> QuarnUtil::watchProjectById(
    std::int64_t projectId, std::function<void(const ProjectInfo&)> onValue) {
    if (!store()) return notOpen<quarn::ProjectSubscription>();
    // Wrapped as a success without a further check: a closed store is the only failure reported
    // from here.
    return Result<quarn::ProjectSubscription>::ok(store()->watchProjectById(projectId, std::move(onValue)));
}

QuarnUtil::Result<quarn::ProjectSubscription> QuarnUtil::watchProjectChanges(
    std::function<void(const std::vector<std::int64_t>&)> onChanged) {
    if (!store()) return notOpen<quarn::ProjectSubscription>();
    return Result<quarn::ProjectSubscription>::ok(store()->watchProjectChanges(std::move(onChanged)));
}

// The nested types keep two cases apart: a failed Result is an error, while an empty optional
// inside a good one means there is no such record.
QCoro::Task<QuarnUtil::Result<std::optional<quarn::ProjectInfo>>> QuarnUtil::findProjectById(std::int64_t projectId) {
    if (!store()) co_return notOpen<std::optional<ProjectInfo>>();
    co_return store()->findProjectById(projectId);
}

QCoro::Task<QuarnUtil::Result<std::vector<quarn::ProjectInfo>>> QuarnUtil::findProjectsByTransferProgress() {
    if (!store()) co_return notOpen<std::vector<ProjectInfo>>();
    co_return store()->findProjectsByTransferProgress();
}

QCoro::Task<QuarnUtil::Result<std::vector<quarn::ProjectInfo>>> QuarnUtil::findIncompleteProjects() {
    if (!store()) co_return notOpen<std::vector<ProjectInfo>>();
    co_return store()->findIncompleteProjects();
}

QCoro::Task<QuarnUtil::Result<std::vector<quarn::ProjectInfo>>> QuarnUtil::findProjectsByPath(QString path) {
    if (!store()) co_return notOpen<std::vector<ProjectInfo>>();
    co_return store()->findProjectsByPath(path);
}

// The record goes on to the store by non-const reference, so the caller's own object may be
// changed, for instance to receive its first id in place of kAutoIncrement.
QCoro::Task<quarn::Status> QuarnUtil::insertProject(ProjectInfo& project) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->insertProject(project);
}

QCoro::Task<quarn::Status> QuarnUtil::updateProject(ProjectInfo& project) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->updateProject(project);
}

QCoro::Task<quarn::Status> QuarnUtil::updateLatestOpenTimeProject(ProjectInfo& project) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->updateLatestOpenTimeProject(project);
}

QCoro::Task<quarn::Status> QuarnUtil::updateProjectAttributes(std::int64_t projectId,
                                                              std::optional<std::int64_t> transferSpeedBps,
                                                              std::optional<std::int64_t> transferPercent,
                                                              std::optional<std::int64_t> transferProgress) {
    if (!store()) co_return Status::fail(kNotOpen);
    // The values are passed by position and share one type, so swapping two of them would still
    // compile. The order is speed, percent, progress.
    co_return store()->updateProjectAttributes(projectId, {transferSpeedBps, transferPercent, transferProgress});
}

QCoro::Task<quarn::Status> QuarnUtil::insertFileInfo(ProjectInfo& project, FileInfo& file) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->insertFileInfo(project, file);
}

QCoro::Task<QuarnUtil::Result<std::vector<quarn::FileInfo>>> QuarnUtil::findByProjectInfoId(std::int64_t projectId) {
    if (!store()) co_return notOpen<std::vector<FileInfo>>();
    co_return store()->findByProjectInfoId(projectId);
}

QCoro::Task<quarn::Status> QuarnUtil::updateFile(FileInfo& file) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->updateFile(file);
}

QCoro::Task<quarn::Status> QuarnUtil::deleteProject(std::int64_t projectId) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->deleteProject(projectId);
}

QCoro::Task<std::vector<quarn::Status>> QuarnUtil::deleteProjects(std::vector<std::int64_t> projectIds) {
    // One failure per id keeps the answer in step with the request: three ids give three failed
    // statuses, and an empty list gives an empty answer.
    if (!store()) co_return std::vector<Status>(projectIds.size(), Status::fail(kNotOpen));
    co_return store()->deleteProjects(projectIds);
}

QCoro::Task<quarn::Status> QuarnUtil::finishInterruptedDeletes() {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->finishInterruptedDeletes();
}

fw::Observable<bool>& QuarnUtil::renameBusy() {
    static fw::Observable<bool> busy{false};
    return busy;
}

QCoro::Task<quarn::Status> QuarnUtil::finishInterruptedRenames() {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->finishInterruptedRenames();
}

// False also covers a closed store, an empty folder path and a folder that is not there, so it
// does not prove that the folder lies inside the root.
bool QuarnUtil::folderLiesOutside(const ProjectInfo& project) {
    const QString folder = quarn::journalFolderOf(project.path);
    if (!store() || folder.isEmpty()) return false;
    const QFileInfo info(folder);
    // exists() follows links and is false for a link whose target is gone; isSymLink() lets such a
    // link count as present.
    return (info.exists() || info.isSymLink()) && !store()->folders().isInsideRoot(folder);
}

// beginRename either settles the rename or asks for a copy; in the second case the task suspends
// and finishRename settles it afterwards. The caller's project must therefore outlive the task,
// since it is used again after the co_await.
QCoro::Task<bool> QuarnUtil::renameFileName(ProjectInfo& project, QString newName) {
    const auto refuse = [](const QString& why) {
        LogUtil::info(QStringLiteral("DatabaseUtil"), QStringLiteral(" Exception: ") + why);
        return false;
    };
    if (!store()) co_return refuse(QString::fromUtf8(kNotOpen));
    // Tested before beginRename, so a second request cannot start on a folder that is still being
    // copied.
    if (copiesRunning().count(project.id)) co_return refuse(QStringLiteral("the project is being renamed"));
    quarn::RenamePlan plan;
    const auto start = store()->beginRename(project, newName, plan);
    // Done gives true and any other outcome except NeedsCopy gives false, both without suspending.
    if (start != quarn::QuarnStore::RenameStart::NeedsCopy) co_return start == quarn::QuarnStore::RenameStart::Done;

    // Copying a folder of recordings takes long: off the UI thread, with
    // the UI told. The worker gets its own copies of the step and the paths.
    const std::int64_t projectId = project.id;
    // Uses the copied id, so the same entry is erased later even if the caller changes project.id
    // during the wait.
    copiesRunning().insert(projectId);
    renameBusy().set(true);
    QFuture<engine::Result<bool>> copying =
        QtConcurrent::run([copy = store()->renameSteps().copyContents, from = plan.oldFolder, to = plan.newFolder] {
            engine::ThreadAltStack altStack;
            return copy(from, to);
        });
    const engine::Result<bool> copied = co_await copying;
    copiesRunning().erase(projectId);
    // Several projects may be copying at once. With 3 and 7 running, the end of 3 leaves 7 in the
    // set and the flag stays true; the end of 7 clears it.
    renameBusy().set(!copiesRunning().empty());
    // Checked again because closeQuarn may have run during the co_await.
    if (!store()) {
        QDir(plan.newFolder).removeRecursively();  // closed meanwhile: leave the disk as the records are
        co_return refuse(QString::fromUtf8(kNotOpen));
    }
    // A failed copy comes here too, so the store settles both outcomes and gives the final answer.
    co_return store()->finishRename(project, plan, copied);
}

// The user comes from the caller here, not from UserInfo as in ownersQuery.
QCoro::Task<QuarnUtil::Result<std::optional<quarn::TransTask>>> QuarnUtil::getNextTransTask(QString userId) {
    if (!store()) co_return notOpen<std::optional<TransTask>>();
    co_return store()->getNextTransTask(userId);
}

QCoro::Task<quarn::Status> QuarnUtil::updateTransTaskStatus(std::int64_t taskId, QString status) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->updateTransTaskStatus(taskId, status);
}

QCoro::Task<quarn::Status> QuarnUtil::removeTransTask(std::int64_t taskId) {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->removeTransTask(taskId);
}

QCoro::Task<quarn::Status> QuarnUtil::resetProcessingTransTasks() {
    if (!store()) co_return Status::fail(kNotOpen);
    co_return store()->resetProcessingTransTasks();
}

// Defined here because it needs the open store. It looks up by id alone and returns the list
// without filling the files member.
QCoro::Task<engine::Result<std::vector<quarn::FileInfo>>> quarn::ProjectInfo::getFilesList() const {
    if (!QuarnUtil::store()) co_return notOpen<std::vector<FileInfo>>();
    co_return QuarnUtil::store()->getFilesList(id);
}
