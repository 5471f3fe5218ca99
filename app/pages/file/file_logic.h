#pragma once
// The file library's controller ("/file"): paged loading of the signed-in
// user's projects (20 a page), search with a 500 ms pause after the last
// change, the type filter and the sort field and direction (kept in the
// preferences), hover and selection, opening a project for review,
// deleting, renaming, export, and the send of a recording to the recorder.
// The page, the row menu and the navigation bar share the registered
// instance.
//
// Loads run one at a time. A reset (search, filter, sort, delete) that comes
// while a load runs drops that load's rows and loads page 0 again when it
// ends; a failed query ends the load (logged) and the next one runs. Pages
// are walked by keyset (after the last listed row's sort time and id), so
// a page deep in a large library costs what the first one does. The rows
// are lean (FileRow); one watcher of the database's changes re-reads the
// listed projects a write touched, so a transfer's progress, a rename or a
// summary reaches its row without a reload, and a project deleted
// elsewhere leaves the list. Actions read the whole record by id when they
// run. The watcher ends with the controller.
//
// The count is asked once per load of page 0 (a sort change keeps it),
// beside the rows rather than before them, and kept current by the same
// watcher: each change heard moves it by the changed project's membership
// before and after (known from the rows listed, an earlier change, or asked
// with a recount in the count's own snapshot).
//
// UI thread only; never blocks: the page and the count run on the
// database's worker connection, the membership of a changed project is one
// row read by id. Timers run on fw::Clock.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/framework/clock.h"
#include "app/framework/controller.h"
#include "app/models/quarn/project_reader.h"
#include "app/models/quarn/project_subscription.h"
#include "app/pages/file/file_state.h"
#include "app/services/usb/recorder_send.h"
#include "engine/result.h"

class DeviceState;
class QWidget;

// The two list queries, the database's by default; a test may wrap them.
struct FileQueries {
    using ProjectInfo = quarn::ProjectInfo;
    std::function<QCoro::Task<engine::Result<quarn::ProjectPage>>(QString key, bool desc, quarn::PageCursor after,
                                                                  QString sortField, QString scene)>
        searchProjects;
    // The count, and whether each of `probes` is counted.
    std::function<QCoro::Task<engine::Result<quarn::ProjectCount>>(QString key, QString scene,
                                                                   std::vector<std::int64_t> probes)>
        getTotalProjectNum;
    // Ends the pages asked so far early, their rows no longer wanted.
    std::function<void()> cancelPages;
    static FileQueries database();
};

class FileLogic : public fw::Controller {
    Q_OBJECT
public:
    using ProjectInfo = quarn::ProjectInfo;
    using Row = FileRow;
    static constexpr const char* kTag = "fileLogic";
    static constexpr int kPageSize = 20;
    static constexpr int kSearchDebounceMs = 500;

    FileLogic();
    ~FileLogic() override;

    FileState state;
    FileQueries& queries() { return m_queries; }

    void onInit() override;
    void onReady() override;
    void onClose() override;

    // Empties the list and loads page 0; completes when the list shows the
    // current settings (also when it had to wait for a running load) and,
    // unless `untilCounted` is false, once the count is in too (it comes
    // from the worker after the rows and is shown when it does).
    QCoro::Task<void> initProjects(bool untilCounted = true);
    // The next page, unless a load runs or the list has ended.
    QCoro::Task<void> loadMoreProjects();
    QCoro::Task<void> search();

    // The search field: its text (the field's controller), every change of
    // its value or cursor (restarts the pause), and its change handler.
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    void searchFieldChanged();
    void inputOnTextChanged(const QString& text);
    void inputOnClear();

    void setHeaderHover(bool hovered) { state.isHeaderHover.set(hovered); }
    void setSortHover(bool hovered) { state.isSortHover.set(hovered); }
    void setMoreHover(bool hovered) { state.isMoreHover.set(hovered); }

    const std::vector<FileTimeDropdownItem>& getFileTimeList();
    int loadSortByTime();
    QCoro::Task<void> sortByTime(FileTimeDropdownItem item);
    QCoro::Task<void> sortType();
    QDateTime getDispDateTime(const Row& project) const;
    QCoro::Task<void> updateButtonFilter(QString filter);

    void toggleSelectAll(bool selectAll);
    void toggleProjectSelection(const Row& project, bool selected);
    void tableRowOnHover(const Row& project, bool hovered);
    // Opens the review of the project as stored now (nothing when it is gone).
    QCoro::Task<void> tableRowOnClick(Row project);
    // The row menu opens for `project` (the selection is emptied), and closes.
    void menuOpened(std::int64_t projectId);
    void menuClosed();

    QCoro::Task<void> deleteProject(Row project);
    QCoro::Task<void> batchDelete();
    bool isCreateDirectory(const ProjectInfo& project, const QString& newName);
    // Renames the project as stored when the call runs.
    QCoro::Task<void> rename(Row project, QString newName);
    QCoro::Task<void> selectFolderAndCopyFiles(QWidget* context, std::vector<ProjectInfo> projects, QString kind);

    // The row menu's "音频导入录音笔": refused with "等待传输" while the queue
    // runs any task; otherwise reported and queued. False when refused.
    bool sendToRecorder(QWidget* context, const Row& project);
    // The send rule's warnings and exit question, shown as the library's
    // toasts and dialogs; the component's wiring hands them to RecorderSend.
    // They hold nothing of a page, so they may outlive it.
    static RecorderSend::Hooks recorderSendHooks();

    // "[a, b]": the fileIds of `projects`, in order.
    static QString fileIdListText(const std::vector<ProjectInfo>& projects);
    // The stored record of each of `projects` (by id), in order; one gone is
    // left out.
    QCoro::Task<std::vector<ProjectInfo>> listedRecords(std::vector<Row> projects) const;
    // The whole record of `projectId` as stored now; none when it is gone or
    // the database is closed. Synchronous: the database answers at once.
    static std::optional<ProjectInfo> storedRecord(std::int64_t projectId);

signals:
    // The general change notice: counts, flags and the settings changed.
    void pageChanged();
    // The list was emptied; rows were appended; one row's record changed;
    // one row went (its project was deleted elsewhere).
    void rowsReset();
    void rowsAppended(int first, int count);
    void rowChanged(int row);
    void rowRemoved(int row);
    // The row under the pointer moved (ids; 0 for none).
    void hoverMoved(std::int64_t from, std::int64_t to);

private:
    void resetList();
    void watchChanges();
    void onProjectsChanged(const std::vector<std::int64_t>& ids);
    void refreshRow(std::int64_t projectId);
    void startSearchDebounce();
    QCoro::Task<bool> loadOnePage();
    QCoro::Task<void> reloadKeepingCount();

    // The kept count (see the top).
    void invalidateCount();
    void ensureCount(const QString& key, const QString& scene);
    void requestCount();
    QCoro::Task<void> runCount();
    void countFailed(const std::string& error);
    void noteCountChange(std::int64_t projectId);
    void publishCount();
    void resolveCountWaiters();

    FileQueries m_queries;
    QString m_searchText;
    std::unique_ptr<fw::ClockTimer> m_searchDebounce;
    std::vector<FileTimeDropdownItem> m_fileTimeList;
    quarn::ProjectSubscription m_changes;
    // Projects changed while a load awaited its queries: their rows may
    // arrive older than the change, so they are read again once listed.
    std::vector<std::int64_t> m_changedDuringLoad;
    // Where the next page starts.
    quarn::PageCursor m_cursor;
    // A non-empty page was listed since the reset: only then is the count shown.
    bool m_listedRows = false;
    struct KeptCount {
        QString key;
        QString scene;
        std::optional<QString> owner;
        bool valid = false;       // `value` counts the query as of the changes heard
        bool wanted = false;      // a count of this query is needed
        bool running = false;     // a count is on the worker
        bool again = false;       // a change came while it ran: its snapshot may predate it
        std::uint64_t epoch = 0;  // grows when the query changes
        std::int64_t value = 0;
        std::unordered_map<std::int64_t, bool> members;  // known membership, kept current
        std::vector<std::int64_t> probes;                // asked with the next count
    } m_count;
    bool m_keepCountOnReset = false;  // the reset only changes the order
    std::vector<std::function<void()>> m_countWaiters;
    QPointer<DeviceState> m_deviceState;
    // Grows with every reset: a load that started before it drops its rows.
    std::uint64_t m_listGeneration = 0;
    // Waiters of initProjects calls that found a load running.
    std::vector<std::function<void()>> m_loadWaiters;
};
