#include "app/pages/file/file_logic.h"

#include <QDir>
#include <QFileInfo>

#include "app/api/report/log_report_utils.h"
#include "app/components/toast_util.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/pages/file/download/download_util.h"
#include "app/pages/file/file_dialogs.h"
#include "app/preferences/pref_util.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace {

const QString kDetailTranscribe = QStringLiteral("/detailTranscribe");
const QString kDetailTranslation = QStringLiteral("/detailTranslation");

QCoro::Task<engine::Result<std::vector<quarn::ProjectInfo>>> searchInDatabase(QString key, bool desc,
                                                                              std::int64_t offset, QString sortField,
                                                                              QString scene) {
    co_return co_await QuarnUtil::searchProjects(std::move(key), desc, offset, std::move(sortField), std::move(scene));
}

QCoro::Task<engine::Result<std::int64_t>> countInDatabase(QString key, QString scene) {
    co_return co_await QuarnUtil::getTotalProjectNum(std::move(key), std::move(scene));
}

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

FileQueries FileQueries::database() { return {searchInDatabase, countInDatabase}; }

FileLogic::FileLogic() : m_queries(FileQueries::database()) {}

FileLogic::~FileLogic() {
    m_changes.cancel();
    auto waiters = std::move(m_loadWaiters);
    for (auto& resolve : waiters) resolve();
}

void FileLogic::onInit() {
    state.selectedProjects.listen(
        [this](const std::vector<Row>& selected) { state.hasSelection.set(!selected.empty()); });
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
    m_searchDebounce.reset();
    m_changes.cancel();
    auto waiters = std::move(m_loadWaiters);
    m_loadWaiters.clear();
    for (auto& resolve : waiters) resolve();
}

// --- loading ---------------------------------------------------------------

void FileLogic::resetList() {
    ++m_listGeneration;
    state.clearRows();
    m_removedRows = 0;
    state.totalCount.set(0);
    state.currentPage = 0;
    state.hasMore.set(true);
    emit rowsReset();
}

QCoro::Task<void> FileLogic::initProjects() {
    resetList();
    if (state.isLoading()) {
        // The running load sees the reset and loads page 0 again when it ends.
        fw::LifeGuard guard(this);
        std::function<void(std::function<void(bool)>)> wait = [this](std::function<void(bool)> resolve) {
            m_loadWaiters.push_back([resolve] { resolve(true); });
        };
        co_await fw::awaitCallback<bool>(std::move(wait));
        co_return;
    }
    co_await loadMoreProjects();
}

QCoro::Task<void> FileLogic::loadMoreProjects() {
    if (!state.hasMore() || state.isLoading()) co_return;
    fw::LifeGuard guard(this);
    state.isLoading.set(true);
    for (;;) {
        const bool again = co_await loadOnePage();
        if (!guard) co_return;
        if (!again) break;
    }
    state.isLoading.set(false);
    emit pageChanged();
    auto waiters = std::move(m_loadWaiters);
    m_loadWaiters.clear();
    for (auto& resolve : waiters) resolve();
}

QCoro::Task<bool> FileLogic::loadOnePage() {
    const auto generation = m_listGeneration;
    const QString key = state.searchKey();
    const QString filter = state.currentFilterButton();
    fw::LifeGuard guard(this);
    watchChanges();
    const std::int64_t offset = std::max<std::int64_t>(0, std::int64_t(state.currentPage) * kPageSize - m_removedRows);
    auto page = co_await m_queries.searchProjects(key, state.isDesc(), offset, state.timeSort(), filter);
    if (!guard) co_return false;
    if (generation != m_listGeneration) co_return true;  // rows of old settings: dropped
    if (!page) {
        LogUtil::error(kTag, "loadMoreProjects failed: " + QString::fromStdString(page.error()));
        co_return false;
    }
    if (page.value().empty()) {
        state.hasMore.set(false);
        co_return false;
    }
    auto count = co_await m_queries.getTotalProjectNum(key, filter);
    if (!guard) co_return false;
    if (generation != m_listGeneration) co_return true;
    if (!count) {
        LogUtil::error(kTag, "getTotalProjectNum failed: " + QString::fromStdString(count.error()));
        co_return false;
    }
    // A record whose sort time moved across a page boundary comes again.
    std::vector<Row> fresh;
    for (const auto& project : page.value()) {
        const bool listed = state.rowOf(project.id) >= 0 ||
                            std::any_of(fresh.begin(), fresh.end(), [&](const auto& p) { return p.id == project.id; });
        if (!listed) fresh.emplace_back(project);
    }
    page.value().clear();
    if (state.isSelectAll()) {
        auto selected = state.selectedProjects();
        for (const auto& project : fresh) {
            if (!state.isSelected(project.id)) selected.push_back(project);
        }
        state.selectedProjects.set(std::move(selected));
    }
    const int first = int(state.projects.size());
    const int added = state.appendRows(std::move(fresh));
    if (added > 0) emit rowsAppended(first, added);
    state.totalCount.set(count.value());
    ++state.currentPage;
    // Changes heard while the queries ran may be newer than these rows.
    auto changed = std::move(m_changedDuringLoad);
    m_changedDuringLoad.clear();
    for (std::int64_t id : changed) refreshRow(id);
    co_return false;
}

void FileLogic::watchChanges() {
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
    if (state.isLoading()) m_changedDuringLoad.insert(m_changedDuringLoad.end(), ids.begin(), ids.end());
    for (std::int64_t id : ids) refreshRow(id);
}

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
        // Deleted elsewhere: the row goes, and the pages after it move up.
        state.removeRow(row);
        ++m_removedRows;
        if (state.hoveredProjectId == projectId) state.hoveredProjectId = 0;
        if (state.isSelected(projectId)) {
            auto selected = state.selectedProjects();
            std::erase_if(selected, [&](const Row& p) { return p.id == projectId; });
            state.selectedProjects.set(std::move(selected));
        }
        state.totalCount.set(std::max<std::int64_t>(0, state.totalCount() - 1));
        emit rowRemoved(row);
        emit pageChanged();
        return;
    }
    state.projects[size_t(row)] = Row(*found.value());
    emit rowChanged(row);
}

QCoro::Task<void> FileLogic::search() {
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
    m_searchDebounce = fw::Clock::instance().createTimer();
    QPointer<FileLogic> self(this);
    m_searchDebounce->start(kSearchDebounceMs, false, [self] {
        if (!self) return;
        fw::startTask(self->search(), kTag);
        LogReportUtils::fileReportLog("FD2506001001", std::nullopt, std::nullopt,
                                      {{"searchContent", self->m_searchText.toStdString()}});
    });
}

void FileLogic::inputOnTextChanged(const QString& text) {
    state.searchKey.set(text);
    emit pageChanged();
}

void FileLogic::inputOnClear() {
    setSearchText({});
    state.searchKey.set({});
    emit pageChanged();
}

// --- sort and filter -------------------------------------------------------

const std::vector<FileTimeDropdownItem>& FileLogic::getFileTimeList() {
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
    fw::LifeGuard guard(this);
    co_await initProjects();
    if (guard) emit pageChanged();
}

QCoro::Task<void> FileLogic::sortType() {
    state.isDesc.set(!state.isDesc());
    PrefUtil::setValue<bool>("isDesc", state.isDesc());
    fw::LifeGuard guard(this);
    co_await initProjects();
    if (guard) emit pageChanged();
}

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
    state.isSelectAll.set(selectAll);
    state.selectedProjects.set(selectAll ? state.projects : std::vector<Row>{});
    emit pageChanged();
}

void FileLogic::toggleProjectSelection(const Row& project, bool selected) {
    auto copy = state.selectedProjects();
    std::erase_if(copy, [&](const Row& p) { return p.id == project.id; });
    if (selected) copy.push_back(project);
    state.selectedProjects.set(std::move(copy));
    emit pageChanged();
}

void FileLogic::tableRowOnHover(const Row& project, bool hovered) {
    const std::int64_t before = state.hoveredProjectId;
    const std::int64_t after = hovered ? project.id : 0;
    state.hoveredProjectId = after;
    if (before != after) emit hoverMoved(before, after);
}

QCoro::Task<void> FileLogic::tableRowOnClick(Row row) {
    const auto found = storedRecord(row.id);
    if (!found) co_return;  // deleted meanwhile: its row is on its way out
    const ProjectInfo& project = *found;
    auto opened = project;
    fw::startTask(
        [](ProjectInfo p) -> QCoro::Task<void> { co_await QuarnUtil::updateLatestOpenTimeProject(p); }(opened), kTag);
    LogReportUtils::fileReportLog("FD2507001001", project.fileId, project.scene);
    const QString route = project.scene == "transcribe" ? kDetailTranscribe : kDetailTranslation;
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
        file_dialogs::showDeleteFailed();
        co_return;
    }
    if (!guard) co_return;
    co_await initProjects();
    if (project.id == row.id) LogReportUtils::fileReportLog("FD2506004003", project.fileId);
}

QString FileLogic::fileIdListText(const std::vector<ProjectInfo>& projects) {
    QStringList ids;
    for (const auto& p : projects) ids << p.fileId;
    return "[" + ids.join(", ") + "]";
}

QCoro::Task<void> FileLogic::batchDelete() {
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
    for (std::size_t i = 0; i < deleted.size() && i < records.size(); ++i) {
        if (!deleted[i]) {
            refused = true;
            LogUtil::error(kTag, "batchDelete failed: " + QString::fromStdString(deleted[i].error()));
        } else if (records[i]) {
            gone.push_back(*records[i]);  // one already gone before is not ours to report
        }
    }
    if (refused) file_dialogs::showDeleteFailed();
    if (!gone.empty()) {
        LogReportUtils::fileReportLog("FD2506005002", fileIdListText(gone), std::nullopt,
                                      {{"fileNumber", int(gone.size())}});
    }
    if (!guard) co_return;
    state.isSelectAll.set(false);
    state.selectedProjects.set({});
    co_await initProjects();
}

bool FileLogic::isCreateDirectory(const ProjectInfo& project, const QString& newName) {
    try {
        if (!FileUtil::isValidFileName(newName)) {
            ToastUtil::showWarning(QStringLiteral("文件名称不能包含字符\".\",\"*\",\"/\",\"\\\""));
            return false;
        }
        QString folder = project.path;
        while (!folder.isEmpty() && folder.back().isSpace()) folder.chop(1);
        if (folder.endsWith('/') || folder.endsWith('\\')) folder.chop(1);
        const QString sibling = QFileInfo(folder).absolutePath() + "/" + FileUtil::sanitizeFileName(newName);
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
    auto found = storedRecord(row.id);
    if (!found) {
        ToastUtil::showInfo(QStringLiteral("文件名修改失败"));
        co_return;
    }
    ProjectInfo project = std::move(*found);
    const bool renamed = co_await QuarnUtil::renameFileName(project, newName);
    if (!renamed) {
        ToastUtil::showInfo(QStringLiteral("文件名修改失败"));
        co_return;
    }
    if (guard) emit pageChanged();
    LogReportUtils::fileReportLog("FD2506004002", project.fileId, std::nullopt,
                                  {{"newFileName", newName.toStdString()}});
    ToastUtil::showInfo(QStringLiteral("文件名修改成功"));
}

QCoro::Task<void> FileLogic::selectFolderAndCopyFiles(QWidget* context, std::vector<ProjectInfo> projects,
                                                      QString kind) {
    fw::LifeGuard guard(this);
    const ExportReport report = co_await DownloadUtil::action(context, std::move(projects), std::move(kind));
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
        if (stored && stored.value()) out.push_back(std::move(*stored.value()));
    }
    co_return out;
}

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
