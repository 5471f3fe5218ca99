// Queries and writes of the store over a real database file in a temporary
// support folder.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>

#include "app/models/quarn/db/text_match.h"
#include "tests/app/models/quarn/quarn_test_support.h"

namespace quarn::test {
namespace {

// Keeps the order of the rows, so a comparison with an expected list checks the sorting as well as
// the matching. toStdString gives UTF-8, which is what the accented and Chinese literals below are
// compared with.
std::vector<std::string> names(const std::vector<ProjectInfo>& projects) {
    std::vector<std::string> out;
    for (const auto& p : projects) out.push_back(p.fileName.toStdString());
    return out;
}

// Seven projects of three owners, one of them deleted; inserted in this
// order, so the newest comes first in the default sort.
class SearchFixture : public StoreFixture {
protected:
    void SetUp() override {
        // The base opens the store in a fresh temporary folder; makeProject needs it, so this call
        // comes first.
        StoreFixture::SetUp();
        // The database is new, so the projects get the ids 1 to 7 in this order.
        // DeletedProjectsAreStillFoundById uses 3, 4 and 7 as plain numbers, so a project added or
        // moved here changes what that test touches.
        makeProject("Meeting Notes", "transcribe", "u1");
        makeProject("meeting_plan", "translation", "u1");
        makeProject("100%_done", "transcribe", "u2");
        makeProject("Réunion été", "transcribe", "u2");
        makeProject("会议纪要", "translation", "");
        // Only the summary holds "meeting", not the name. This row is what makes the count differ
        // from the list for that key.
        makeProject("weekly", "transcribe", "u1", "budget meeting");
        // The deletion is a flag written by an ordinary update, so the row stays in the table. Its
        // name contains "meeting" and its owner is u1, so it would show up in several cases if a
        // query forgot to leave out deleted projects.
        ProjectInfo gone = makeProject("deleted meeting", "transcribe", "u1");
        gone.deleted = true;
        ASSERT_TRUE(store().updateProject(gone));
    }
};

// One row of the search table: a query and what both the list and the count must answer to it.
struct SearchCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and it must be unique in the table.
    const char* name;
    const char* key;
    const char* scene;
    // Absent and empty both mean no owner filter; only a non-empty id narrows the result.
    std::optional<QString> owner;
    std::vector<std::string> listed;  // newest update first
    // Held apart from the length of listed, because the count also looks into summaries: for
    // "MEETING" two projects are listed but three are counted.
    std::int64_t counted;
};

// Takes the seven projects from the fixture and the query from the table. Each case gets a
// database of its own, so no case sees another's writes.
class SearchAndCount : public SearchFixture, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchAndCount, ListsAndCountsTheMatches) {
    const auto& c = GetParam();
    ProjectQuery q;
    // The keys include "ÉTÉ" and "会议", so the bytes are decoded explicitly as UTF-8.
    q.searchKey = QString::fromUtf8(c.key);
    q.sceneFilter = c.scene;
    q.ownerId = c.owner;
    q.sortField = "updateTime";
    auto page = store().searchProjects(q);
    // Must be fatal: the next line takes the value, which a failed query does not have.
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(names(page.value()), c.listed);
    // The same query object goes to both calls, so a difference between list and count comes from
    // the store and not from the filters.
    auto count = store().getTotalProjectNum(q);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(count.value(), c.counted);
}

// No signed-in owner at all, as distinct from QString(""), an owner whose id is empty. The first
// two cases show that both see all six projects that are not deleted.
const std::optional<QString> nobody;

// The expected numbers follow from the fixture. "meeting" matches "Meeting Notes" and
// "meeting_plan" by name and "weekly" by summary, so 3 are counted; the deleted one is left out.
// With the scene "translation" only "meeting_plan" remains, so list and count agree on 1. Owner u1
// with "transcribe" and no key leaves "Meeting Notes" and "weekly", again without the deleted
// project.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchAndCount,
    ::testing::Values(
        SearchCase{"all_of_every_owner",
                   "",
                   "all",
                   nobody,
                   {"weekly", "会议纪要", "Réunion été", "100%_done", "meeting_plan", "Meeting Notes"},
                   6},
        SearchCase{"signed_in_with_empty_id_sees_all",
                   "",
                   "all",
                   QString(""),
                   {"weekly", "会议纪要", "Réunion été", "100%_done", "meeting_plan", "Meeting Notes"},
                   6},
        // The count also matches summaries ("weekly"), the list does not.
        SearchCase{"capitals_find_small_letters", "MEETING", "all", nobody, {"meeting_plan", "Meeting Notes"}, 3},
        SearchCase{"scene_filter", "meeting", "translation", nobody, {"meeting_plan"}, 1},
        SearchCase{"underscore_is_no_wildcard", "_", "all", nobody, {"100%_done", "meeting_plan"}, 2},
        SearchCase{"percent_is_no_wildcard", "%", "all", nobody, {"100%_done"}, 1},
        SearchCase{"accented_capitals", "ÉTÉ", "all", nobody, {"Réunion été"}, 1},
        SearchCase{"ideographs", "会议", "all", nobody, {"会议纪要"}, 1},
        SearchCase{"owner_filter", "meeting", "all", QString("u1"), {"meeting_plan", "Meeting Notes"}, 3},
        SearchCase{"other_owner", "", "all", QString("u2"), {"Réunion été", "100%_done"}, 2},
        SearchCase{"owner_and_scene", "", "transcribe", QString("u1"), {"weekly", "Meeting Notes"}, 2},
        SearchCase{"no_match", "memo", "all", nobody, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchFixture, DeletedProjectsAreStillFoundById) {
    // No project has been given a transfer state yet, so the search must come back empty before
    // the writes below mean anything.
    auto progress = store().findProjectsByTransferProgress();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress.value().empty());
    ProjectQuery all;
    all.sceneFilter = "all";
    all.searchKey = "deleted";
    EXPECT_TRUE(store().searchProjects(all).value().empty());
    // 7 is the id of "deleted meeting", the last project the fixture inserts. The lookup by id
    // ignores the flag that hides it from the search above.
    auto found = store().findProjectById(7);
    ASSERT_TRUE(found && found.value());
    EXPECT_TRUE(found.value()->deleted);

    // A cut-off transfer is found whoever owns it, deleted or not.
    ASSERT_TRUE(store().updateProjectAttributes(7, {std::nullopt, std::nullopt, 1}));
    // Project 3 belongs to u2 and project 7 to u1, so one result with both shows that no owner
    // filter applies.
    ASSERT_TRUE(store().updateProjectAttributes(3, {std::nullopt, std::nullopt, 1}));
    // The counterexample: progress 2 is not the state searched for, so "Réunion été" must be
    // missing from the result.
    ASSERT_TRUE(store().updateProjectAttributes(4, {std::nullopt, std::nullopt, 2}));
    // The names are compared in order: project 3 comes before project 7, although 7 was marked
    // first.
    EXPECT_EQ(names(store().findProjectsByTransferProgress().value()),
              (std::vector<std::string>{"100%_done", "deleted meeting"}));
}

// A sort field and direction with the order they must give. The last row of the table passes text
// that is no column name; it must give the same order as "updateTime" descending and leave the
// table usable.
struct SortCase {
    const char* sortField;
    bool descending;
    std::vector<std::string> expected;
};

class SortOrders : public StoreFixture, public ::testing::WithParamInterface<SortCase> {};

// a, b, c created in order; then a updated last and b opened last.
TEST_P(SortOrders, FollowTheChosenTime) {
    // The fixture's clock moves on one second at each reading, so the three creations get
    // different times without any waiting. The returned copies of a and b carry the ids that the
    // two writes below need.
    ProjectInfo a = makeProject("a");
    ProjectInfo b = makeProject("b");
    makeProject("c");
    // Moves only the open time. The expected ascending order by updateTime still starts with b,
    // which would fail if opening a project counted as changing it.
    ASSERT_TRUE(store().updateLatestOpenTimeProject(b));
    // Makes a the newest by updateTime and leaves its creation and open times alone: by createTime
    // it remains the oldest, and by lastOpenTime it stays behind b and c.
    ASSERT_TRUE(store().updateProject(a));
    ProjectQuery q;
    q.sceneFilter = "all";
    q.sortField = GetParam().sortField;
    q.descending = GetParam().descending;
    EXPECT_EQ(names(store().searchProjects(q).value()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SortOrders,
                         ::testing::Values(SortCase{"updateTime", true, {"a", "c", "b"}},
                                           SortCase{"updateTime", false, {"b", "c", "a"}},
                                           SortCase{"createTime", true, {"c", "b", "a"}},
                                           SortCase{"createTime", false, {"a", "b", "c"}},
                                           SortCase{"lastOpenTime", true, {"b", "c", "a"}},
                                           SortCase{"\"id\"; DROP TABLE ProjectInfo", true, {"a", "c", "b"}}));

TEST_F(StoreFixture, PagesCoverEveryProjectOnceAlsoWithEqualTimes) {
    // 45 is two full pages of 20 and a rest of 5, so the walk meets full pages, a partial one and
    // the end.
    for (int i = 0; i < 45; ++i) makeProject(QString("p%1").arg(i));
    // Makes every row equal in the sort column, which the ticking clock would never do. Only a
    // second, unique sort key then fixes the order; without one, a row could appear on two pages
    // or on none.
    rawSql(databaseFile(), "UPDATE ProjectInfo SET updateTime = 0");
    // Both directions are walked, since the rows with equal times need a fixed order in each.
    for (bool descending : {true, false}) {
        SCOPED_TRACE(descending);
        std::set<std::string> seen;
        std::vector<size_t> sizes;
        // One page more than the data fills: the offsets are 0, 20, 40 and 60, and the last lies
        // behind all 45 rows and must give an empty page, not an error.
        for (int page = 0; page < 4; ++page) {
            ProjectQuery q;
            q.sceneFilter = "all";
            q.descending = descending;
            q.offset = page * kProjectPageSize;
            auto rows = store().searchProjects(q);
            ASSERT_TRUE(rows);
            sizes.push_back(rows.value().size());
            // insert reports false in second when the name is already in the set, that is, when an
            // earlier page listed the same project.
            for (const auto& n : names(rows.value())) EXPECT_TRUE(seen.insert(n).second) << n << " listed twice";
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5, 0}));
        // With no name seen twice, 45 distinct names mean that no project was skipped either.
        EXPECT_EQ(seen.size(), 45u);
    }
}

// The list walks the sort column's index and stops after a page; a plan
// that sorts every match makes the first page cost the whole table.
TEST_F(StoreFixture, ListQueriesWalkTheSortIndex) {
    for (const char* sort : {"updateTime", "createTime", "lastOpenTime"}) {
        // The empty key and a real one are both planned, because a text condition must not lead
        // the planner away from the index.
        for (const char* key : {"", "x"}) {
            ProjectQuery q;
            q.sceneFilter = "translation";
            q.ownerId = "u1";
            q.sortField = sort;
            q.searchKey = key;
            // Takes the statement that the list would run, without running it, so the plan checked
            // here belongs to the store's own SQL.
            SqlQuery sql = projectPageSql(q);
            std::string plan = "EXPLAIN QUERY PLAN " + sql.sql;
            for (const auto& p : sql.params) {
                // Writes each parameter over the leftmost remaining mark, so the parameters must
                // come in the order of their marks. The values used here contain neither quotes
                // nor question marks, so a filled-in value is never taken for the next mark.
                const size_t mark = plan.find('?');
                plan.replace(mark, 1,
                             std::holds_alternative<std::string>(p) ? "'" + std::get<std::string>(p) + "'"
                                                                    : std::to_string(std::get<std::int64_t>(p)));
            }
            SCOPED_TRACE(plan);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(databaseFile().toUtf8().constData(), &db), SQLITE_OK);
            // SQLite keeps added functions per connection. This one is new, so a statement that
            // uses the store's text functions could not be prepared on it without this call.
            ASSERT_EQ(quarn::registerTextFunctions(db), SQLITE_OK);
            sqlite3_stmt* stmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, plan.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            std::string rows;
            // Each row of EXPLAIN QUERY PLAN is one step, and its column 3 holds the readable
            // description. The steps are joined into one string for the two searches below.
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rows += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)) + std::string(";");
            // The statement goes first: sqlite3_close refuses to close a connection that still has
            // an open statement.
            sqlite3_finalize(stmt);
            sqlite3_close(db);
            // The indexes are named after their column, so sorting by "createTime" must mention
            // "INDEX ProjectInfo_createTime".
            EXPECT_NE(rows.find(std::string("INDEX ProjectInfo_") + sort), std::string::npos) << rows;
            // SQLite reports a separate sorting step as "USE TEMP B-TREE FOR ORDER BY"; its
            // absence means that the rows already leave the index in order.
            EXPECT_EQ(rows.find("TEMP B-TREE"), std::string::npos) << rows;
        }
    }
}

TEST_F(StoreFixture, InsertFileInfoStoresTheFileAndTheProjectSize) {
    ProjectInfo p = makeProject("files");
    // addFile takes the size from the content, so these 32044 bytes are the number expected in the
    // project below.
    FileInfo wav = addFile(p, "files.wav", "audio", QString("mono_wav"), QString(""), QByteArray(32044, 'w'));
    EXPECT_EQ(p.size, 32044);
    // addFile fills in projectInfoId but neither project nor id, so both values checked here were
    // set by insertFileInfo in the caller's object.
    EXPECT_EQ(wav.project, p.id);
    EXPECT_GT(wav.id, 0);
    ASSERT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.files.front().id, wav.id);
    // Read back from the database, since the check of p.size above sees only the object in memory.
    EXPECT_EQ(store().findProjectById(p.id).value()->size, 32044);

    // Without its projectInfoId a file is linked but not found by that id.
    FileInfo loose = addFile(p, "loose.json", "json", QString(""), QString("ast_original"));
    rawSql(databaseFile(), "UPDATE FileInfo SET projectInfoId = 0 WHERE id = " + std::to_string(loose.id));
    // Goes by projectInfoId, which is now 0 for the loose file, while getFilesList below still
    // returns both files through the remaining link.
    auto byId = store().findByProjectInfoId(p.id);
    ASSERT_TRUE(byId);
    ASSERT_EQ(byId.value().size(), 1u);
    EXPECT_EQ(byId.value().front().fileName, "files.wav");
    EXPECT_EQ(store().getFilesList(p.id).value().size(), 2u);
    EXPECT_EQ(p.size, 32044);  // a transcript adds nothing
}

TEST_F(StoreFixture, UpdateProjectAttributesReplacesOnlyWhatIsGiven) {
    // The braces give speed, percent and progress in that order. An absent value keeps what is
    // stored; 0 and -1 are values like any other and replace it.
    struct Case {
        TransferAttributes given;
        std::int64_t speed, percent, progress;
    };
    // Each case starts from 10, 20, 1. Giving only 55 as percent must leave 10, 55, 1, and giving
    // nothing must leave all three as they were.
    const Case cases[] = {
        {{std::nullopt, 55, std::nullopt}, 10, 55, 1},
        {{300, std::nullopt, std::nullopt}, 300, 20, 1},
        {{std::nullopt, std::nullopt, 2}, 10, 20, 2},
        {{0, 100, -1}, 0, 100, -1},
        {{}, 10, 20, 1},
    };
    for (const auto& c : cases) {
        ProjectInfo p = makeProject("attributes");
        ASSERT_TRUE(store().updateProjectAttributes(p.id, {10, 20, 1}));
        // Read after the first write and compared after the second. As the clock gives a new time
        // at each reading, an equal updateTime shows that a transfer's progress does not move the
        // project in the list.
        const QDateTime updated = store().findProjectById(p.id).value()->updateTime;
        ASSERT_TRUE(store().updateProjectAttributes(p.id, c.given));
        const ProjectInfo r = *store().findProjectById(p.id).value();
        EXPECT_EQ(r.transferSpeedBps, c.speed);
        EXPECT_EQ(r.transferPercent, c.percent);
        EXPECT_EQ(r.transferProgress, c.progress);
        EXPECT_EQ(r.updateTime, updated);
        EXPECT_EQ(r.fileName, "attributes");
    }
    EXPECT_TRUE(store().updateProjectAttributes(9999, {1, 2, 3}));  // a missing project is no error
}

TEST_F(StoreFixture, WritesToARecordThatIsGoneNeverBringItBack) {
    // Each write gets the project and file objects as they were before the deletion, like a caller
    // that has not noticed it. Updates of a missing row succeed without effect; only the insert of
    // a new file must fail, since it would leave a file without a project.
    struct Case {
        const char* name;
        std::function<Status(QuarnStore&, ProjectInfo&, FileInfo&)> write;
        bool succeeds;
    };
    const Case cases[] = {
        {"updateProject", [](QuarnStore& s, ProjectInfo& p, FileInfo&) { return s.updateProject(p); }, true},
        {"updateLatestOpenTimeProject",
         [](QuarnStore& s, ProjectInfo& p, FileInfo&) { return s.updateLatestOpenTimeProject(p); }, true},
        {"updateProjectAttributes",
         [](QuarnStore& s, ProjectInfo& p, FileInfo&) {
             return s.updateProjectAttributes(p.id, {1, 1, 1});
         },
         true},
        {"updateFile", [](QuarnStore& s, ProjectInfo&, FileInfo& f) { return s.updateFile(f); }, true},
        {"insertFileInfo",
         [](QuarnStore& s, ProjectInfo& p, FileInfo&) {
             FileInfo fresh;
             fresh.projectInfoId = p.id;
             return s.insertFileInfo(p, fresh);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectInfo p = makeProject("gone");
        // The audio file gives the project one file and a size of 4 bytes, so the comparisons at
        // the end do not merely compare zeros.
        FileInfo f = addFile(p, "gone.wav", "audio", QString("mono_wav"), QString(""));
        const auto filesBefore = p.files.size();
        const auto sizeBefore = p.size;
        ASSERT_TRUE(store().deleteProject(p.id));
        EXPECT_EQ(c.write(store(), p, f).isOk(), c.succeeds);
        EXPECT_FALSE(store().findProjectById(p.id).value().has_value());
        // Counts whole tables, not just this id, so a row brought back under a new id would be
        // noticed too. Each case deletes its own project, so the count starts from zero again.
        EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM ProjectInfo"), "0");
        EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM FileInfo"), "0");
        EXPECT_EQ(p.files.size(), filesBefore);  // a failed insert leaves the caller's object as it was
        EXPECT_EQ(p.size, sizeBefore);
    }
}

TEST_F(StoreFixture, DeleteProjectRemovesRecordsAndFolderButNothingOutsideTheRoot) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // path receives the project with its real folder and returns what is stored in its place. Only
    // the first case stores the project's own folder, so only there may that folder disappear.
    struct Case {
        const char* name;
        std::function<QString(const ProjectInfo&)> path;  // the stored path
        bool projectFolderGone;
    };
    // In the case with "..", the folder is support/file/2025/03/14/name. Six steps up pass 14, 03,
    // 2025, file and support and end in the directory that holds the temporary folders, where
    // outside lies too. The text begins with the project root although the target is elsewhere.
    // The link case does the same without "..": the link lies under the root and leads out of it.
    const Case cases[] = {
        {"own folder", [](const ProjectInfo& p) { return p.path; }, true},
        {"outside the root", [&](const ProjectInfo&) { return outside.path(); }, false},
        {"escaping with ..",
         [&](const ProjectInfo& p) { return p.path + "/../../../../../../" + QFileInfo(outside.path()).fileName(); },
         false},
        {"the root itself", [&](const ProjectInfo&) { return projectRoot(); }, false},
        {"empty path", [](const ProjectInfo&) { return QString(); }, false},
        {"link to outside",
         [&](const ProjectInfo& p) {
             const QString link = p.path + "-link";
             QFile::link(outside.path(), link);
             return link;
         },
         false},
    };
    // Stands in the outside folder through all cases; a deletion that followed a path or link
    // there would take it along.
    QFile marker(outside.path() + "/keep.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectInfo p = makeProject(QString("del %1").arg(c.name));
        addFile(p, "x.wav", "audio", QString("mono_wav"), QString(""));
        // Kept before the path is replaced, because afterwards neither p nor the record knows the
        // real folder.
        const QString ownFolder = p.path;
        p.path = c.path(p);
        // deleteProject gets only an id and works from the stored path, so the changed path must
        // be in the database first.
        ASSERT_TRUE(store().updateProject(p));
        ASSERT_TRUE(store().deleteProject(p.id));
        // The records go in every case, also where the stored path is refused and the folder
        // stays.
        EXPECT_FALSE(store().findProjectById(p.id).value().has_value());
        EXPECT_TRUE(store().findByProjectInfoId(p.id).value().empty());
        EXPECT_EQ(QFileInfo::exists(ownFolder), !c.projectFolderGone);
        EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep.txt"));
        EXPECT_TRUE(QFileInfo(projectRoot()).isDir());
    }
    EXPECT_TRUE(store().deleteProject(424242));  // no such project: nothing happens
}

TEST_F(StoreFixture, NextTransTaskIsThePendingOneOfLowestOrder) {
    // The failed task has the lowest order, 0, and must still be passed over. No projects with
    // these ids exist, so the task's userId alone decides whose it is.
    rawSql(databaseFile(),
           "INSERT INTO TransTask (status, projectId, userId, createTime, \"order\") VALUES "
           "('pending', 1, 'u', 0, 3), ('pending', 2, 'u', 0, 1), ('failed', 3, 'u', 0, 0)");
    auto next = store().getNextTransTask("u");
    ASSERT_TRUE(next && next.value());
    EXPECT_EQ(next.value()->projectId, 2);
    EXPECT_EQ(next.value()->order, 1);

    // Takes the task of project 2 out of the pending ones, so the next call must move on to order
    // 3, the task of project 1.
    ASSERT_TRUE(store().updateTransTaskStatus(next.value()->id, "processing"));
    EXPECT_EQ(store().getNextTransTask("u").value()->projectId, 1);
    ASSERT_TRUE(store().removeTransTask(store().getNextTransTask("u").value()->id));
    EXPECT_FALSE(store().getNextTransTask("u").value().has_value());
    // The inner query sorts by id before the states are joined. Project 2's task is left as
    // processing and project 3's as failed; the removed task is gone from the table.
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT group_concat(status) FROM (SELECT status FROM TransTask ORDER BY id)"),
              "processing,failed");
    // Puts interrupted tasks back in the queue, but does not revive failed ones.
    ASSERT_TRUE(store().resetProcessingTransTasks());
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT group_concat(status) FROM (SELECT status FROM TransTask ORDER BY id)"),
              "pending,failed");
}

// Only the user's own tasks are taken: the task's userId and, while its
// project exists, the project's owner must both be that user.
TEST_F(StoreFixture, NextTransTaskTakesOnlyTheUsersOwnTasks) {
    const ProjectInfo mine = makeProject("mine", "transcribe", "u");
    const ProjectInfo theirs = makeProject("theirs", "transcribe", "v");
    // For "u", order 0 falls away because the project belongs to v, and orders 1 and 2 because the
    // task is v's. Order 3 is the first where both agree. Order 4 names a project that does not
    // exist, so only the task's user counts.
    rawSql(databaseFile(),
           "INSERT INTO TransTask (status, projectId, userId, createTime, \"order\") VALUES "
           "('pending', " +
               std::to_string(theirs.id) +
               ", 'u', 0, 0), "
               "('pending', " +
               std::to_string(mine.id) +
               ", 'v', 0, 1), "
               "('pending', 9999, 'v', 0, 2), "
               "('pending', " +
               std::to_string(mine.id) +
               ", 'u', 0, 3), "
               "('pending', 9999, 'u', 0, 4)");
    auto next = store().getNextTransTask("u");
    ASSERT_TRUE(next && next.value());
    EXPECT_EQ(next.value()->projectId, mine.id);
    EXPECT_EQ(next.value()->order, 3);
    ASSERT_TRUE(store().removeTransTask(next.value()->id));
    EXPECT_EQ(store().getNextTransTask("u").value()->projectId, 9999);  // a missing project: the task's own user
    // Order 0 is on v's project but is u's task, and order 1 is v's task on u's project; v
    // therefore gets order 2, whose project is missing.
    EXPECT_EQ(store().getNextTransTask("v").value()->order, 2);
    EXPECT_FALSE(store().getNextTransTask("w").value().has_value());
}

}  // namespace
}  // namespace quarn::test
