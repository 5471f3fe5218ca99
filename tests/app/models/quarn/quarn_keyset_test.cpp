// The library's reads for large libraries: the keyset walk lists what the
// offset pages list, row for row, under every sort, filter and key (also
// with unset and equal times); the owner's rows and their count are served
// by indexes, which a file without them gets when opened; the worker
// connection counts what the store counts and sees each committed write.
#include <sqlite3.h>

#include <functional>
#include <set>

#include "app/framework/callback_awaiter.h"
#include "app/models/quarn/db/sqlite_database.h"
#include "app/models/quarn/db/text_match.h"
#include "app/models/quarn/project_reader.h"
#include "app/models/quarn/schema.h"
#include "tests/app/models/quarn/quarn_test_support.h"
#include "tests/support/await_task.h"

namespace quarn::test {
namespace {

// The cases compare ways of reading the same library: keyset walk against offset pages, the worker
// against the store, and a reopened file against its earlier self. Most expectations are therefore
// one answer checked against another, and the seeded rows can change without new expected lists,
// as long as walks still run past one page.
class KeysetTest : public StoreFixture {
protected:
    // Two owners, both scenes, a deleted project, runs of equal times and
    // projects never opened (no lastOpenTime).
    void seedLibrary() {
        // The divisors 3, 4, 5 and 7 make scene, owner, name and the fourth field vary
        // independently, so filters cut across each other. Project 0 is "weekly 0", translation,
        // u2, with "weekly summary"; project 7 is "note 7", transcribe, u1, and carries the word
        // weekly only outside its name.
        for (int i = 0; i < 67; ++i) {
            ProjectInfo p = makeProject(QString("%1 %2").arg(i % 5 == 0 ? "weekly" : "note").arg(i),
                                        i % 3 == 0 ? "translation" : "transcribe", i % 4 == 0 ? "u2" : "u1",
                                        i % 7 == 0 ? "weekly summary" : "");
            if (i == 11) {
                p.deleted = true;
                ASSERT_TRUE(store().updateProject(p));
            }
        }
        // Written past the store, and after the loop, because updateProject gives a row a new
        // update time. Ids 6, 12, 18 and on then share updateTime 5, so a walk sorted by it must
        // break ties by something else, and the NULLs make it cross from rows with a time to rows
        // without one.
        rawSql(databaseFile(),
               "UPDATE ProjectInfo SET updateTime = 5 WHERE id % 6 = 0;"
               "UPDATE ProjectInfo SET lastOpenTime = NULL WHERE id % 2 = 0;"
               "UPDATE ProjectInfo SET createTime = NULL WHERE id > 60;");
    }

    // EXPLAIN QUERY PLAN of `q`, its parameters written in.
    std::string planOf(const SqlQuery& q) {
        std::string plan = "EXPLAIN QUERY PLAN " + q.sql;
        for (const auto& p : q.params) {
            // Each value takes the place of the first mark left, so params must be in the order of
            // the marks. Text goes between quotes as it is, so a value must hold neither a quote
            // nor a question mark. With more params than marks, find gives npos and replace
            // throws.
            const size_t mark = plan.find('?');
            plan.replace(mark, 1,
                         std::holds_alternative<std::string>(p) ? "'" + std::get<std::string>(p) + "'"
                                                                : std::to_string(std::get<std::int64_t>(p)));
        }
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(databaseFile().toUtf8().constData(), &db), SQLITE_OK);
        // SQLite functions belong to one connection, and a statement that calls an unknown one
        // does not compile, not even to be explained.
        registerTextFunctions(db);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, plan.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string rows;
        // A failed prepare leaves stmt null; stepping that returns an error code instead of a row,
        // so the loop ends and the plan comes back empty. Column 3 is the readable detail of a
        // plan step.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)) + std::string(";");
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    }
};

TEST_F(KeysetTest, TheWalkListsWhatTheOffsetPagesListRowForRow) {
    seedLibrary();
    // Two empty lists are equal too, as with the key "nothing", so the comparison alone could pass
    // without testing a cursor. This counts the walks that really had to continue from one.
    int nonEmpty = 0;
    for (const char* sort : {"updateTime", "createTime", "lastOpenTime", "size"}) {
        for (bool descending : {true, false}) {
            for (const char* scene : {"all", "translation"}) {
                for (const std::optional<QString>& owner : {std::optional<QString>(), std::optional<QString>("u1")}) {
                    for (const char* key : {"", "weekly", "NOTE 1", "nothing"}) {
                        ProjectQuery q;
                        q.sortField = sort;
                        q.descending = descending;
                        q.sceneFilter = scene;
                        q.ownerId = owner;
                        q.searchKey = key;
                        SCOPED_TRACE(std::string(sort) + (descending ? " desc " : " asc ") + scene + " owner " +
                                     (owner ? owner->toStdString() : "none") + " key '" + key + "'");
                        const auto byOffset = idsByOffset(store(), q);
                        // The lists are compared in order, so a row skipped, repeated or swapped
                        // with another of equal time at a page border fails here.
                        EXPECT_EQ(idsByKeyset(store(), q), byOffset);
                        if (byOffset.size() > size_t(kProjectPageSize)) ++nonEmpty;
                    }
                }
            }
        }
    }
    EXPECT_GT(nonEmpty, 20) << "the fixture must give walks of more than one page";
}

TEST_F(KeysetTest, ARowWhoseTimeMovesBehindTheCursorIsNotListedTwice) {
    for (int i = 0; i < 30; ++i) makeProject(QString("p%1").arg(i));
    ProjectQuery q;
    q.sceneFilter = "all";
    auto first = store().searchProjectsAfter(q, {});
    ASSERT_TRUE(first);
    ASSERT_EQ(first.value().rows.size(), size_t(kProjectPageSize));
    // Any row of the first page would do: it has been listed already, and its new time must not
    // bring it back in the second.
    ProjectInfo listed = first.value().rows[2];
    ASSERT_TRUE(store().updateProject(listed));  // now the newest: before the cursor
    auto second = store().searchProjectsAfter(q, first.value().next);
    ASSERT_TRUE(second);
    std::set<std::int64_t> ids;
    for (const auto& p : first.value().rows) ids.insert(p.id);
    // The insert reports false for an id seen before, which catches a repeat; the total of 30
    // below catches a lost row. Both rest on two pages being enough for all 30 projects.
    for (const auto& p : second.value().rows) EXPECT_TRUE(ids.insert(p.id).second) << p.fileName.toStdString();
    EXPECT_EQ(ids.size(), 30u);
}

// Without these plans the count scans the whole table and a page deep in
// the list costs every row before it.
TEST_F(KeysetTest, TheOwnersRowsAndCountAreServedByIndexes) {
    seedLibrary();
    for (const char* scene : {"all", "transcribe"}) {
        ProjectQuery q;
        q.sceneFilter = scene;
        q.ownerId = "u1";
        const std::string count = planOf(projectCountSql(q));
        // A covering index answers the count by itself, without reading the table's rows.
        EXPECT_NE(count.find("COVERING INDEX ProjectInfo_scene_byOwner"), std::string::npos) << count;
        for (const char* sort : {"updateTime", "createTime", "lastOpenTime"}) {
            q.sortField = sort;
            for (bool unset : {false, true}) {
                // A cursor in the middle of the list. The query is only explained, not run, so id
                // 40 and time 1,000 need not belong to a row. Without a sort value it stands among
                // the rows whose time is unset.
                PageCursor deep;
                deep.atStart = false;
                deep.id = 40;
                if (!unset) deep.sortValue = 1'000;
                const std::string page = planOf(projectKeysetPageSql(q, deep, unset, kProjectPageSize));
                EXPECT_NE(page.find(std::string("INDEX ProjectInfo_") + sort + "_byOwner"), std::string::npos) << page;
                // The "?" here is SQLite's own notation in the plan, not a mark left by planOf.
                // Rows with a time are bounded by that time; unset ones are all alike in it, so
                // their range has to be on the rowid.
                EXPECT_NE(page.find(unset ? "rowid<" : "<?"), std::string::npos) << "a range, not a walk: " << page;
                // SQLite names a temporary B-tree when it must sort the rows itself; its absence
                // shows that the index already delivers them in list order.
                EXPECT_EQ(page.find("TEMP B-TREE"), std::string::npos) << page;
            }
        }
    }
}

TEST_F(KeysetTest, AFileWithoutTheOwnerIndexesGetsThemAndKeepsItsRows) {
    seedLibrary();
    // Four in all: one for each of the three time sorts and one for the scene. Sorting by size has
    // none.
    const std::string indexes =
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'ProjectInfo_%_byOwner'";
    EXPECT_EQ(rawScalar(databaseFile(), indexes), "4");
    const QString file = databaseFile();
    const std::string rows = rawScalar(file, "SELECT COUNT(*) FROM ProjectInfo");
    // The indexes are dropped while the store is closed, so only the opening that follows can have
    // brought them back.
    closeStore();
    rawSql(file,
           "DROP INDEX ProjectInfo_updateTime_byOwner; DROP INDEX ProjectInfo_createTime_byOwner; "
           "DROP INDEX ProjectInfo_lastOpenTime_byOwner; DROP INDEX ProjectInfo_scene_byOwner;");
    reopen();
    EXPECT_EQ(rawScalar(databaseFile(), indexes), "4");
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM ProjectInfo"), rows);
    // Nothing else changed: the tables and the schema version are as before.
    EXPECT_EQ(rawScalar(databaseFile(), "PRAGMA user_version"), std::to_string(kSchemaVersion));
}

// The worker's count and membership against the store's own answers, after
// writes made on the GUI thread's connection.
TEST_F(KeysetTest, TheWorkerCountsWhatTheStoreCountsAfterEachWrite) {
    openThroughQuarnUtil();
    seedLibrary();
    auto counted = [&](const QString& key, const QString& scene, std::vector<std::int64_t> probes) {
        auto result = awaitTask(QuarnUtil::countProjects(key, scene, std::move(probes)));
        EXPECT_TRUE(result) << result.error();
        // A failed count comes back as an empty ProjectCount, so the test reports the error and
        // does not read a value that is not there.
        return result ? result.value() : ProjectCount{};
    };
    for (const char* key : {"", "weekly"}) {
        for (const char* scene : {"all", "transcribe"}) {
            SCOPED_TRACE(std::string(key) + " " + scene);
            ProjectQuery q;
            q.searchKey = key;
            q.sceneFilter = scene;
            // Every probed id needs an entry in members, also one that does not match: 99999 lies
            // far past the seeded rows and must still get an answer, the same one the store gives.
            auto got = counted(key, scene, {1, 2, 5, 12, 99999});
            EXPECT_EQ(got.count, store().getTotalProjectNum(q).value());
            for (std::int64_t id : {1, 2, 5, 12, 99999}) {
                EXPECT_EQ(got.members.at(id), store().projectMatches(q, id).value()) << id;
                EXPECT_EQ(got.members.at(id), QuarnUtil::projectMatches(key, scene, id).value()) << id;
            }
        }
    }
    const std::int64_t before = counted("", "all", {}).count;
    ProjectInfo added = makeProject("fresh");
    // The count is asked again right after each write, so an answer kept from before it would be
    // off by one.
    EXPECT_EQ(counted("", "all", {added.id}).count, before + 1);
    EXPECT_TRUE(counted("", "all", {added.id}).members.at(added.id));
    ASSERT_TRUE(store().deleteProject(added.id));
    EXPECT_EQ(counted("", "all", {}).count, before);
    auto page = awaitTask(QuarnUtil::searchProjectsPage("", true, {}, "updateTime", "all"));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page.value().rows.size(), size_t(kProjectPageSize));
}

// A page whose list no longer wants it ends early on the reading
// connection, which then reads the next page whole; the worker ends only
// the pages asked before the cancel.
TEST_F(KeysetTest, ACancelledPageEndsEarlyAndTheNextOneReadsWhole) {
    seedLibrary();
    std::string names;
    // The copied columns must not include a unique one such as the row's key, or the first
    // doubling would collide with the rows it copies.
    for (const auto& column : projectInfoSchema().columns) {
        names += std::string(names.empty() ? "" : ", ") + "\"" + column.name + "\"";
    }
    // 67 rows doubled seven times: a search for nothing walks 8,576.
    for (int i = 0; i < 7; ++i)
        rawSql(databaseFile(), "INSERT INTO ProjectInfo (" + names + ") SELECT " + names + " FROM ProjectInfo;");
    // A connection apart from the store's, with its own text functions. The reader holds a
    // reference to it, so it has to outlive the reader.
    auto db = SqliteDatabase::open(databaseFile().toStdString());
    ASSERT_TRUE(db) << db.error();
    registerTextFunctions(db.value()->handle());
    ProjectReader reader(*db.value());
    ProjectQuery nothing;
    // With no match the page never fills, so the read cannot stop early and goes through the whole
    // table, long enough to be checked on the way.
    nothing.searchKey = "no such name";
    nothing.sceneFilter = "all";

    struct Case {
        const char* name;
        int checksBeforeCancel;  // -1: never cancelled
    };
    for (const Case& c : {Case{"before it starts", 0}, Case{"while it reads", 1}, Case{"never", -1}}) {
        SCOPED_TRACE(c.name);
        int checks = 0;
        const std::function<bool()> cancelled = [&] {
            // With 0 the first check already says yes. With 1 the first says no and the second
            // yes, so the page ends only if the reader asks again while reading. With -1 the
            // answer stays no and the checks are just counted.
            const bool now = c.checksBeforeCancel >= 0 && checks >= c.checksBeforeCancel;
            ++checks;
            return now;
        };
        const auto page = reader.page(nothing, {}, false, cancelled);
        if (c.checksBeforeCancel < 0) {
            ASSERT_TRUE(page) << page.error();
            EXPECT_TRUE(page.value().rows.empty());
            EXPECT_GT(checks, 1) << "a long read is checked while it runs";
        } else {
            ASSERT_FALSE(page);
            EXPECT_EQ(page.error(), ProjectReader::kInterrupted);
        }
        // The same reader without a cancel check: an interruption must end with its own page and
        // not carry over to the next read.
        const auto next = reader.page(ProjectQuery{.sceneFilter = "all"}, {}, false);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next.value().rows.size(), size_t(kProjectPageSize)) << "the connection reads on";
    }

    ProjectReadWorker worker(databaseFile().toStdString());
    QFuture<engine::Result<ProjectPage>> asked = worker.page(nothing, {}, false);
    // The cancel falls between two requests: it may end the one before it, but must not linger and
    // end the one after.
    worker.cancelPages();
    QFuture<engine::Result<ProjectPage>> later = worker.page(ProjectQuery{.sceneFilter = "all"}, {}, false);
    asked.waitForFinished();
    later.waitForFinished();
    // Asked before the cancel: ended, unless it was read whole before it.
    if (!asked.result()) {
        EXPECT_EQ(asked.result().error(), ProjectReader::kInterrupted);
    }
    ASSERT_TRUE(later.result()) << later.result().error();
    EXPECT_EQ(later.result().value().rows.size(), size_t(kProjectPageSize));
}

}  // namespace
}  // namespace quarn::test
