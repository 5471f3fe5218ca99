/*
 * Drives the project list: loads it page by page, keeps a separate total count in step with it,
 * and applies search, sort, filter, selection, deletion, rename and export. A reset raises the
 * list generation; a page that returns under an older generation is dropped and queried again by
 * the same load loop. A change notice from the database first adjusts the count, while the rows
 * are as they were, and then reads the changed rows again. The count runs as its own task and is
 * shown once rows are listed. Coroutines that touch members after a wait check a LifeGuard first.
 */
#include "app/pages/file/file_logic.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "app/api/report/log_report_utils.h"
#include "app/components/toast_util.h"
#include "app/constants/routes.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/project_actions/delete_dialog.h"
#include "app/pages/project_actions/download/download_util.h"
#include "app/preferences/pref_util.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace {

// The parameters are taken by value: they live in the coroutine's frame while the query runs,
// whatever the caller does with its own.
QCoro::Task<engine::Result<quarn::ProjectPage>> searchInDatabase(QString key, bool desc, quarn::PageCursor after,
                                                                 QString sortField, QString scene) {
    auto page =
        co_await QuarnUtil::searchProjectsPage(std::move(key), desc, after, std::move(sortField), std::move(scene));
    co_return page;
}

QCoro::Task<engine::Result<quarn::ProjectCount>> countInDatabase(QString key, QString scene,
                                                                 std::vector<std::int64_t> probes) {
    auto count = co_await QuarnUtil::countProjects(std::move(key), std::move(scene), std::move(probes));
    co_return count;
}

// A field other than the first two reports under the last id, which is thus the one for
// "lastOpenTime".
QString sortReportId(const QString& field) {
    if (field == "createTime") return QStringLiteral("FD2506003001");
    if (field == "updateTime") return QStringLiteral("FD2506003002");
    return QStringLiteral("FD2506003003");
}

QString filterReportId(const QString& filter) {
    if (filter == "all") return QStringLiteral("FD2506002001");
    if (filter == "transcribe") return QStringLiteral("FD2506002002");
    return QStringLiteral("FD2506002003");
}

}  // namespace

// The list reaches its page and count queries through these function members; cancelPages may be
// empty and is tested before it is called.
FileQueries FileQueries::database() { return {searchInDatabase, countInDatabase, &QuarnUtil::cancelPageReads}; }

FileLogic::FileLogic() : m_queries(FileQueries::database()) {}

FileLogic::~FileLogic() {
    m_changes.cancel();
    // Coroutines still suspended on a load or a count are resumed here, as nothing else would ever
    // end their wait.
    auto waiters = std::move(m_loadWaiters);
    for (auto& resolve : waiters) resolve();
    resolveCountWaiters();
}

void FileLogic::onInit() {
    // hasSelection is derived from the selection by this listener, so changing the selection
    // through set() is enough to keep both in step.
    state.selectedProjects.listen(
        [this](const std::vector<Row>& selected) { state.hasSelection.set(!selected.empty()); });
    // The saved settings must be in place before onReady starts the first load, which queries with
    // them. Without saved values the list shows everything, latest update first.
    state.timeSort.set(PrefUtil::getValue<QString>("timeSort").value_or("updateTime"));
    state.currentFilterButton.set(PrefUtil::getValue<QString>("fileTypeFilter").value_or("all"));
    state.isDesc.set(PrefUtil::getValue<bool>("isDesc").value_or(true));
}

void FileLogic::onReady() {
    LogUtil::info(kTag, "onReady");
    fw::startTask(initProjects(), kTag);
    // The device state is kept for the send's checks. No handler joins its
    // general change listeners: the device link never raises that notice,
    // and resetting "transferring" records on a device change would fail a
    // send that is still running.
    m_deviceState = DeviceState::find();
}

void FileLogic::onClose() {
    // A search still waiting for its delay goes with the timer, so it does not start a load on a
    // closed page.
    m_searchDebounce.reset();
    m_changes.cancel();
    invalidateCount();  // nothing keeps it current any more
    auto waiters = std::move(m_loadWaiters);
    m_loadWaiters.clear();
    for (auto& resolve : waiters) resolve();
    resolveCountWaiters();
}

// --- loading ---------------------------------------------------------------

void FileLogic::resetList() {
    // loadOnePage compares this number after its query, and so knows that its rows belong to the
    // list before the reset.
    ++m_listGeneration;
    state.clearRows();
    m_cursor = {};
    // Until a page is listed again publishCount stays silent, so a kept count is not shown above
    // an empty list.
    m_listedRows = false;
    state.totalCount.set(0);
    state.currentPage = 0;
    // Needed for the reload: loadMoreProjects returns at once while this is false, as it is after
    // the end of a list was reached.
    state.hasMore.set(true);
    emit rowsReset();
}

QCoro::Task<void> FileLogic::initProjects(bool untilCounted) {
    // The flag spares the count for one reset. It is cleared right away, so the next reload,
    // unless it asks again, counts anew.
    if (!m_keepCountOnReset) invalidateCount();
    m_keepCountOnReset = false;
    resetList();
    fw::LifeGuard guard(this);
    if (state.isLoading()) {
        // The running load sees the reset and loads page 0 again when it
        // ends; its page is ended early (a search of common text may walk
        // the whole index), so the new one does not wait behind it.
        if (m_queries.cancelPages) m_queries.cancelPages();
        std::function<void(std::function<void(bool)>)> wait = [this](std::function<void(bool)> resolve) {
            m_loadWaiters.push_back([resolve] { resolve(true); });
        };
        co_await fw::awaitCallback<bool>(std::move(wait));
    } else {
        co_await loadMoreProjects();
    }
    // The count is awaited just when one is asked for or running: otherwise no answer would come
    // to release the waiter. The guard is tested before the members are read.
    if (!untilCounted || !guard || !(m_count.wanted || m_count.running)) co_return;
    // The rows are shown already; the task ends once the count is too.
    std::function<void(std::function<void(bool)>)> counted = [this](std::function<void(bool)> resolve) {
        m_countWaiters.push_back([resolve] { resolve(true); });
    };
    co_await fw::awaitCallback<bool>(std::move(counted));
}

QCoro::Task<void> FileLogic::reloadKeepingCount() {
    m_keepCountOnReset = true;
    co_await initProjects();
}

QCoro::Task<void> FileLogic::loadMoreProjects() {
    // One load at a time: a second would query from the same cursor and fetch the same page twice.
    if (!state.hasMore() || state.isLoading()) co_return;
    fw::LifeGuard guard(this);
    state.isLoading.set(true);
    // Another pass is needed when a reset came during the query. isLoading stays true between the
    // passes, so no other load slips in.
    for (;;) {
        const bool again = co_await loadOnePage();
        if (!guard) co_return;
        if (!again) break;
    }
    // Cleared before the waiters are released, so a resumed caller that loads again is not turned
    // away.
    state.isLoading.set(false);
    emit pageChanged();
    auto waiters = std::move(m_loadWaiters);
    // A moved-from vector has no specified content, so it is emptied explicitly before new waiters
    // can be added.
    m_loadWaiters.clear();
    for (auto& resolve : waiters) resolve();
}

QCoro::Task<bool> FileLogic::loadOnePage() {
    // The settings are noted before the query, as they may change while it runs; the count below
    // is asked with the same key and filter as these rows.
    const auto generation = m_listGeneration;
    const QString key = state.searchKey();
    const QString filter = state.currentFilterButton();
    fw::LifeGuard guard(this);
    // Watching starts before the query: a change made while it runs is then heard, even if the
    // page was read before it.
    watchChanges();
    auto page = co_await m_queries.searchProjects(key, state.isDesc(), m_cursor, state.timeSort(), filter);
    if (!guard) co_return false;
    // Tested before the error: a page cut short by cancelPages belongs to an old generation, so
    // its failure is neither logged nor taken as the end of the load.
    if (generation != m_listGeneration) co_return true;  // rows of old settings: dropped
    // After a failure the cursor and hasMore stay as they were, so the next call asks for the same
    // page again.
    if (!page) {
        LogUtil::error(kTag, "loadMoreProjects failed: " + QString::fromStdString(page.error()));
        co_return false;
    }
    // An empty page marks the end. A page shorter than the others does not: one more query follows
    // it.
    if (page.value().rows.empty()) {
        state.hasMore.set(false);
        co_return false;
    }
    m_cursor = page.value().next;
    // A record whose sort time moved past the cursor comes again.
    std::vector<Row> fresh;
    for (const auto& project : page.value().rows) {
        // Compared with the rows listed and with those taken from this page, so an id enters the
        // list once.
        const bool listed = state.rowOf(project.id) >= 0 ||
                            std::any_of(fresh.begin(), fresh.end(), [&](const auto& p) { return p.id == project.id; });
        if (!listed) fresh.emplace_back(project);
    }
    page.value().rows.clear();
    // With "select all" on, rows loaded later join the selection too. This has to come before
    // fresh is moved into the list.
    if (state.isSelectAll()) {
        auto selected = state.selectedProjects();
        for (const auto& project : fresh) {
            if (!state.isSelected(project.id)) selected.push_back(project);
        }
        state.selectedProjects.set(std::move(selected));
    }
    const int first = int(state.projects.size());
    const int added = state.appendRows(std::move(fresh));
    // Sent after the rows are in the state, with the index of the first new one; a page of nothing
    // but known rows sends no signal.
    if (added > 0) emit rowsAppended(first, added);
    ++state.currentPage;
    m_listedRows = true;
    // Called after m_listedRows is set: a count that is still valid is published at once, which
    // publishCount refuses before that.
    ensureCount(key, filter);
    // Changes heard while the queries ran may be newer than these rows.
    auto changed = std::move(m_changedDuringLoad);
    m_changedDuringLoad.clear();
    for (std::int64_t id : changed) refreshRow(id);
    co_return false;
}

void FileLogic::watchChanges() {
    // Called for each page, but one watch is enough. If setting it up failed, it is still inactive
    // and the next page tries again.
    if (m_changes.isActive()) return;
    QPointer<FileLogic> self(this);
    auto watched = QuarnUtil::watchProjectChanges([self](const std::vector<std::int64_t>& ids) {
        if (self) self->onProjectsChanged(ids);
    });
    if (!watched) {
        LogUtil::error(kTag, "watchProjectChanges failed: " + QString::fromStdString(watched.error()));
        return;
    }
    m_changes = std::move(watched.value());
}

void FileLogic::onProjectsChanged(const std::vector<std::int64_t>& ids) {
    // The ids are also kept for the end of the load: the running query may return an older state
    // of a project that is not listed yet, where refreshRow now finds nothing to do.
    if (state.isLoading()) m_changedDuringLoad.insert(m_changedDuringLoad.end(), ids.begin(), ids.end());
    // refreshRow may remove a row, and noteCountChange takes a listed row as proof that its
    // project was counted; the other order would lose that proof.
    for (std::int64_t id : ids) noteCountChange(id);  // while the rows are still as they were
    for (std::int64_t id : ids) refreshRow(id);
}

// --- the kept count ----------------------------------------------------------

void FileLogic::invalidateCount() {
    ++m_count.epoch;  // a count on the worker is dropped when it answers
    // running is left alone: the query is still out, and requestCount must not start a second one
    // beside it.
    m_count.valid = false;
    m_count.wanted = false;
    m_count.again = false;
    m_count.value = 0;
    m_count.members.clear();
    m_count.probes.clear();
}

void FileLogic::ensureCount(const QString& key, const QString& scene) {
    const auto owner = UserInfo::instance().userId;
    // The count belongs to a key, a scene and a user. A change in one of them drops the value and
    // the memberships, since both answer another question.
    if (key != m_count.key || scene != m_count.scene || owner != m_count.owner) {
        invalidateCount();
        m_count.key = key;
        m_count.scene = scene;
        m_count.owner = owner;
    }
    if (m_count.valid) {
        // After a reset that kept the count the title shows 0; this puts the kept value back
        // without a query.
        publishCount();
        return;
    }
    if (m_count.wanted) return;  // asked already
    m_count.wanted = true;
    requestCount();
}

void FileLogic::requestCount() {
    if (m_count.running) {
        // One count runs at a time. The request is remembered, and runCount starts over when the
        // present answer arrives.
        m_count.again = true;
        return;
    }
    m_count.running = true;
    fw::startTask(runCount(), kTag);
}

QCoro::Task<void> FileLogic::runCount() {
    fw::LifeGuard guard(this);
    const auto epoch = m_count.epoch;
    // Taken out whole, so that projects changed while the query runs gather in a fresh list for
    // the next one.
    std::vector<std::int64_t> probes = std::move(m_count.probes);
    m_count.probes.clear();
    auto counted = co_await m_queries.getTotalProjectNum(m_count.key, m_count.scene, probes);
    if (!guard) co_return;
    // Cleared before the branches below: requestCount would otherwise just set again, and no count
    // would start.
    m_count.running = false;
    const bool stale = epoch != m_count.epoch;
    // A failure of an outdated count is not reported; it goes through the restart below like an
    // outdated answer.
    if (!stale && !counted) {
        countFailed(counted.error());
        co_return;
    }
    // Counting for "a" when the key becomes "ab": the epoch has moved on and again is set. The
    // answer for "a" is dropped here, and the count for "ab" starts.
    if (stale || m_count.again) {
        // Another query, or a change its snapshot may or may not hold: again.
        if (!stale) m_count.probes.insert(m_count.probes.end(), probes.begin(), probes.end());
        m_count.again = false;
        // Not wanted means the count was invalidated and nobody asked since. No further answer
        // will come, so the waiters are released now.
        if (m_count.wanted)
            requestCount();
        else
            resolveCountWaiters();
        co_return;
    }
    m_count.value = counted.value().count;
    // The probes' answers are kept per project, so the next change to one of them can be settled
    // without a recount.
    for (const auto& [id, member] : counted.value().members) m_count.members[id] = member;
    m_count.valid = true;
    m_count.wanted = false;
    publishCount();
    resolveCountWaiters();
}

void FileLogic::countFailed(const std::string& error) {
    // As a failed load: the rows of the load go, and the next load runs.
    LogUtil::error(kTag, "getTotalProjectNum failed: " + QString::fromStdString(error));
    invalidateCount();
    // The cursor is back at the start and hasMore is true, so the next load begins with the first
    // page and asks for the count again.
    resetList();
    emit pageChanged();
    resolveCountWaiters();
}

// Keeps the total current without a full recount: what the project counted for before is taken
// off, what it counts for now is added. If either is not known, a new count is started that asks
// about this project too.
void FileLogic::noteCountChange(std::int64_t projectId) {
    if (!m_count.valid) {
        // The count on its way may or may not hold this change: ask again,
        // and ask about this project with it.
        if (!m_count.running && !m_count.wanted) return;
        if (m_count.running) m_count.again = true;
        m_count.members.erase(projectId);
        m_count.probes.push_back(projectId);
        return;
    }
    std::optional<bool> before;
    // The remembered answer goes before the listed row. refreshRow keeps a row that no longer
    // matches, so after such a change the project is still listed but no longer counted.
    if (auto it = m_count.members.find(projectId); it != m_count.members.end())
        before = it->second;
    else if (state.rowOf(projectId) >= 0)
        before = true;  // a listed row matches the list's query, so it is counted
    // A failed match query and an unknown earlier state end in the same branch below: both lead to
    // a recount.
    auto after = before ? QuarnUtil::projectMatches(m_count.key, m_count.scene, projectId)
                        : engine::Result<bool>::fail("unknown");
    if (!after) {
        // Not known whether it was counted: count again, asking.
        m_count.valid = false;
        m_count.wanted = true;
        m_count.members.erase(projectId);
        m_count.probes.push_back(projectId);
        requestCount();
        return;
    }
    // From 12: a counted project that stops matching gives 12 + 0 - 1 = 11, one that starts to
    // match gives 13, and one that matches before and after leaves 12.
    m_count.value += int(after.value()) - int(*before);
    m_count.members[projectId] = after.value();
    publishCount();
}

void FileLogic::publishCount() {
    if (!m_count.valid || !m_listedRows || state.totalCount() == m_count.value) return;
    // Only the title's count and the empty-state choice show it (bound to
    // the observable): the rows it follows are not painted again.
    state.totalCount.set(m_count.value);
}

void FileLogic::resolveCountWaiters() {
    // Moved out first: a resumed coroutine may register a new waiter, which must not land in the
    // list being walked.
    auto waiters = std::move(m_countWaiters);
    m_countWaiters.clear();
    for (auto& resolve : waiters) resolve();
}

// Reads the store directly, with no wait in between, so the row index found first still holds when
// the row is removed or replaced. A project that is not listed is ignored.
void FileLogic::refreshRow(std::int64_t projectId) {
    const int row = state.rowOf(projectId);
    if (row < 0) return;
    auto* store = QuarnUtil::store();
    if (!store) return;
    auto found = store->findProjectById(projectId);
    if (!found) {
        LogUtil::error(kTag, "findProjectById failed: " + QString::fromStdString(found.error()));
        return;
    }
    if (!found.value() || found.value()->deleted) {
        // Deleted elsewhere: the row goes (the count heard of it already).
        state.removeRow(row);
        if (state.hoveredProjectId == projectId) state.hoveredProjectId = 0;
        if (state.isSelected(projectId)) {
            auto selected = state.selectedProjects();
            // Changed in a copy and set whole, so the listener that derives hasSelection sees the
            // new selection.
            std::erase_if(selected, [&](const Row& p) { return p.id == projectId; });
            state.selectedProjects.set(std::move(selected));
        }
        emit rowRemoved(row);
        emit pageChanged();
        return;
    }
    // Replaced in place: the row keeps its position even if its sort time changed, until the next
    // reload orders the list anew.
    state.projects[size_t(row)] = Row(*found.value());
    emit rowChanged(row);
}

QCoro::Task<void> FileLogic::search() {
    // The reload runs as a task of its own, so awaiting search() does not wait for the rows.
    fw::startTask(initProjects(), kTag);
    co_return;
}

// --- search field ----------------------------------------------------------

void FileLogic::setSearchText(const QString& text) {
    if (text == m_searchText) return;
    m_searchText = text;
    searchFieldChanged();
}

void FileLogic::searchFieldChanged() { startSearchDebounce(); }

void FileLogic::startSearchDebounce() {
    // Each change of text replaces the timer, so the search starts after a pause of
    // kSearchDebounceMs and not once per keystroke.
    m_searchDebounce = fw::Clock::instance().createTimer();
    QPointer<FileLogic> self(this);
    m_searchDebounce->start(kSearchDebounceMs, false, [self] {
        if (!self) return;
        fw::startTask(self->search(), kTag);
        LogReportUtils::fileReportLog("FD2506001001", std::nullopt, std::nullopt,
                                      {{"searchContent", self->m_searchText.toStdString()}});
    });
}

// searchKey is what the queries use. It is separate from the text of setSearchText, which starts
// the delay and goes into the report.
void FileLogic::inputOnTextChanged(const QString& text) {
    state.searchKey.set(text);
    emit pageChanged();
}

void FileLogic::inputOnClear() {
    // Clearing also goes through the delay; the key is emptied right after, well before the timer
    // reloads the list. If the search text was empty already, no reload is started.
    setSearchText({});
    state.searchKey.set({});
    emit pageChanged();
}

// --- sort and filter -------------------------------------------------------

const std::vector<FileTimeDropdownItem>& FileLogic::getFileTimeList() {
    // Built on first use. loadSortByTime returns an index into this order, and its fallback of 1
    // relies on "updateTime" being second.
    if (m_fileTimeList.empty()) {
        m_fileTimeList = {{"createTime", QStringLiteral("创建时间")},
                          {"updateTime", QStringLiteral("修改时间")},
                          {"lastOpenTime", QStringLiteral("打开时间")}};
    }
    return m_fileTimeList;
}

int FileLogic::loadSortByTime() {
    const auto& list = getFileTimeList();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].value == state.timeSort()) return int(i);
    }
    return 1;
}

QCoro::Task<void> FileLogic::sortByTime(FileTimeDropdownItem item) {
    LogReportUtils::settingReportLog(sortReportId(item.value));
    state.timeSort.set(item.value);
    PrefUtil::setValue<QString>("timeSort", item.value);
    // Shown with the reload's rows; a paint once the reload ends would come
    // when the count is in, and repaint every row a second time.
    emit pageChanged();
    // Another order lists the same projects, so the count is kept and comes back with the first
    // page. A new filter changes the set and counts again.
    co_await reloadKeepingCount();
}

QCoro::Task<void> FileLogic::sortType() {
    state.isDesc.set(!state.isDesc());
    PrefUtil::setValue<bool>("isDesc", state.isDesc());
    emit pageChanged();  // as in sortByTime
    co_await reloadKeepingCount();
}

// Shows the time the list is sorted by, so the dates read in the order of the rows.
QDateTime FileLogic::getDispDateTime(const Row& project) const {
    if (state.timeSort() == "createTime") return project.createTime();
    if (state.timeSort() == "updateTime") return project.updateTime();
    return project.lastOpenTime();
}

QCoro::Task<void> FileLogic::updateButtonFilter(QString filter) {
    state.currentFilterButton.set(filter);
    LogReportUtils::fileReportLog(filterReportId(filter));
    PrefUtil::setValue<QString>("fileTypeFilter", filter);
    state.selectedProjects.set({});
    emit pageChanged();
    co_await initProjects();
}

// --- selection, hover, opening ---------------------------------------------

void FileLogic::toggleSelectAll(bool selectAll) {
    // Covers two groups: the rows loaded so far are selected here, and the flag makes loadOnePage
    // add those still to come.
    state.isSelectAll.set(selectAll);
    state.selectedProjects.set(selectAll ? state.projects : std::vector<Row>{});
    emit pageChanged();
}

void FileLogic::toggleProjectSelection(const Row& project, bool selected) {
    auto copy = state.selectedProjects();
    // Removed first in both cases: selecting a row twice leaves one entry, holding the newer copy.
    std::erase_if(copy, [&](const Row& p) { return p.id == project.id; });
    if (selected) copy.push_back(project);
    state.selectedProjects.set(std::move(copy));
    emit pageChanged();
}

void FileLogic::tableRowOnHover(const Row& project, bool hovered) {
    const std::int64_t before = state.hoveredProjectId;
    // 0 stands for no row. The signal carries the old and the new id, and is not sent when the
    // pointer stays on the same row.
    const std::int64_t after = hovered ? project.id : 0;
    state.hoveredProjectId = after;
    if (before != after) emit hoverMoved(before, after);
}

QCoro::Task<void> FileLogic::tableRowOnClick(Row row) {
    const auto found = storedRecord(row.id);
    if (!found) co_return;  // deleted meanwhile: its row is on its way out
    const ProjectInfo& project = *found;
    auto opened = project;
    // The record is passed as a parameter and not captured: a coroutine's parameters live in its
    // own frame, while captures would go with the temporary lambda at the end of this statement.
    fw::startTask(
        [](ProjectInfo p) -> QCoro::Task<void> { co_await QuarnUtil::updateLatestOpenTimeProject(p); }(opened), kTag);
    LogReportUtils::fileReportLog("FD2507001001", project.fileId, project.scene);
    const QString route = project.scene == "transcribe" ? route::detailTranscribe : route::detailTranslation;
    // Left to the end, as leaving for the detail page may close this one.
    fw::Router::instance().replaceAll(route, QVariantList{QVariant::fromValue<qlonglong>(project.id)});
    co_return;
}

void FileLogic::menuOpened(std::int64_t projectId) {
    state.isMenuOpen.set(true);
    state.menuProjectId.set(projectId);
    state.selectedProjects.set({});
    emit pageChanged();
}

void FileLogic::menuClosed() {
    state.isMenuOpen.set(false);
    state.menuProjectId.set(0);
    emit pageChanged();
}

// --- delete, rename, export ------------------------------------------------

QCoro::Task<void> FileLogic::deleteProject(Row row) {
    fw::LifeGuard guard(this);
    // The report names the record as it was just before it went.
    const ProjectInfo project = storedRecord(row.id).value_or(ProjectInfo{});
    const auto deleted = co_await QuarnUtil::deleteProject(row.id);
    if (!deleted) {
        // Nothing went: the row stays, and nothing is reported as deleted.
        LogUtil::error(kTag, "deleteProject failed: " + QString::fromStdString(deleted.error()));
        file_dialogs::showDeleteFailed(deleted.error());
        co_return;
    }
    // A row whose folder lay outside the tree went alone: the user is told.
    if (project.id == row.id && QuarnUtil::folderLiesOutside(project))
        ToastUtil::showWarning(AppLocalizations::current().deletedLeavingOutsideFolder());
    // The messages above need no member and are shown even if the page has closed; the reload does
    // need it.
    if (!guard) co_return;
    co_await initProjects();
    // The ids match when the record could be read before the deletion. Otherwise there is no file
    // id to report.
    if (project.id == row.id) LogReportUtils::fileReportLog("FD2506004003", project.fileId);
}

QString FileLogic::fileIdListText(const std::vector<ProjectInfo>& projects) {
    QStringList ids;
    for (const auto& p : projects) ids << p.fileId;
    return "[" + ids.join(", ") + "]";
}

QCoro::Task<void> FileLogic::batchDelete() {
    // Copied, since the selection may change during the deletion; ids and records below keep its
    // order, so results can be matched by index.
    const auto selected = state.selectedProjects();
    fw::LifeGuard guard(this);
    // The records as they were just before they went; every intent of the
    // batch is journaled at once, so a batch cut short is finished whole at
    // the next start.
    std::vector<std::optional<ProjectInfo>> records;
    std::vector<std::int64_t> ids;
    for (const auto& row : selected) {
        records.push_back(storedRecord(row.id));
        ids.push_back(row.id);
    }
    const std::vector<quarn::Status> deleted = co_await QuarnUtil::deleteProjects(ids);
    // Only what really went is reported.
    std::vector<ProjectInfo> gone;
    bool refused = false;
    std::string firstRefusal;
    for (std::size_t i = 0; i < deleted.size() && i < records.size(); ++i) {
        if (!deleted[i]) {
            // Each refusal is logged, but the user sees one message, with the reason of the first.
            if (!refused) firstRefusal = deleted[i].error();
            refused = true;
            LogUtil::error(kTag, "batchDelete failed: " + QString::fromStdString(deleted[i].error()));
        } else if (records[i]) {
            gone.push_back(*records[i]);  // one already gone before is not ours to report
        }
    }
    if (refused) file_dialogs::showDeleteFailed(firstRefusal);
    if (std::any_of(gone.begin(), gone.end(), QuarnUtil::folderLiesOutside))
        ToastUtil::showWarning(AppLocalizations::current().deletedLeavingOutsideFolder());
    if (!gone.empty()) {
        LogReportUtils::fileReportLog("FD2506005002", fileIdListText(gone), std::nullopt,
                                      {{"fileNumber", int(gone.size())}});
    }
    if (!guard) co_return;
    // Must come before the reload: with the flag still on, loadOnePage would select the reloaded
    // rows.
    state.isSelectAll.set(false);
    state.selectedProjects.set({});
    co_await initProjects();
}

// Creates nothing, despite its name: it tells whether the project's folder may take the new name,
// and shows the reason itself when not.
bool FileLogic::isCreateDirectory(const ProjectInfo& project, const QString& newName) {
    try {
        if (!FileUtil::isValidFileName(newName)) {
            ToastUtil::showWarning(QStringLiteral("文件名称不能包含字符\".\",\"*\",\"/\",\"\\\""));
            return false;
        }
        QString folder = project.path;
        while (!folder.isEmpty() && folder.back().isSpace()) folder.chop(1);
        // For "/data/old/" and the name "new" the check is on "/data/new". With the trailing
        // separator left on, absolutePath() would give "/data/old" and the search would be inside
        // the project's own folder.
        if (folder.endsWith('/') || folder.endsWith('\\')) folder.chop(1);
        const QString sibling = QFileInfo(folder).absolutePath() + "/" + FileUtil::sanitizeFileName(newName);
        // A plain file of that name does not count; just a folder refuses the rename.
        if (QFileInfo(sibling).isDir()) {
            ToastUtil::showWarning(QStringLiteral("已存在同名文件。"));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        LogUtil::error(kTag, QString("isCreateDirectory error: ") + e.what());
        return false;
    }
}

QCoro::Task<void> FileLogic::rename(Row row, QString newName) {
    fw::LifeGuard guard(this);
    // Read again by id: the row holds what was listed, and the record may have changed or gone
    // since.
    auto found = storedRecord(row.id);
    if (!found) {
        ToastUtil::showInfo(QStringLiteral("文件名修改失败"));
        co_return;
    }
    ProjectInfo project = std::move(*found);
    const bool renamed = co_await QuarnUtil::renameFileName(project, newName);
    if (!renamed) {
        // Read right after the failure, as a later rename may replace it.
        const std::optional<int> reason = FileUtil::writeErrorOf(quarn::QuarnStore::lastRenameFailure());
        ToastUtil::showInfo(AppLocalizations::current().renameFailed(reason));
        co_return;
    }
    // The signal needs the live controller; the report and the message are given even after the
    // page has closed.
    if (guard) emit pageChanged();
    LogReportUtils::fileReportLog("FD2506004002", project.fileId, std::nullopt,
                                  {{"newFileName", newName.toStdString()}});
    ToastUtil::showInfo(QStringLiteral("文件名修改成功"));
}

QCoro::Task<void> FileLogic::selectFolderAndCopyFiles(QWidget* context, std::vector<ProjectInfo> projects,
                                                      QString kind) {
    fw::LifeGuard guard(this);
    const ExportReport report = co_await DownloadUtil::action(context, std::move(projects), std::move(kind));
    // The outcome is shown even if the page closed during the export. The selection is then
    // dropped whatever the report says.
    DownloadUtil::showOutcome(report);
    if (!guard) co_return;
    state.isSelectAll.set(false);
    state.selectedProjects.set({});
    state.hasSelection.set(false);
    emit pageChanged();
}

QCoro::Task<std::vector<FileLogic::ProjectInfo>> FileLogic::listedRecords(std::vector<Row> projects) const {
    // Rows hold only what they show: the actions take the stored records.
    std::vector<ProjectInfo> out;
    for (const auto& project : projects) {
        auto stored = co_await QuarnUtil::findProjectById(project.id);
        // A project that is gone or cannot be read is left out, so the result may be shorter than
        // the input; the order is kept.
        if (stored && stored.value()) out.push_back(std::move(*stored.value()));
    }
    co_return out;
}

// Reads at once, without a task. An empty result means no store, a failed read or no such record;
// of these, the failed read is logged.
std::optional<FileLogic::ProjectInfo> FileLogic::storedRecord(std::int64_t projectId) {
    auto* store = QuarnUtil::store();
    if (!store) return std::nullopt;
    auto found = store->findProjectById(projectId);
    if (!found) {
        LogUtil::error(kTag, "findProjectById failed: " + QString::fromStdString(found.error()));
        return std::nullopt;
    }
    return std::move(found.value());
}

#include "moc_file_logic.cpp"
