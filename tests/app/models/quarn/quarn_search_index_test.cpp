// The search index answers the library's page and count row for row as the
// plain queries do, follows every change of a project, and is built for a
// database that lacks it.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <sqlite3.h>

#include "app/models/quarn/db/text_match.h"
#include "app/models/quarn/search_index.h"
#include "tests/app/models/quarn/quarn_test_support.h"

namespace quarn::test {
namespace {

// The plain queries (no index) on a connection of their own, as ids.
std::vector<std::int64_t> searchIndexPlainIds(sqlite3* db, const SqlQuery& q) {
    std::vector<std::int64_t> ids;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, q.sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // SQLite numbers parameters from 1, and q.params has to be in the order of the placeholders in
    // the SQL.
    int index = 1;
    for (const auto& p : q.params) {
        if (const auto* n = std::get_if<std::int64_t>(&p))
            sqlite3_bind_int64(stmt, index++, *n);
        else
            sqlite3_bind_text(stmt, index++, std::get<std::string>(p).c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt, 0));
    // A statement left open would make the sqlite3_close in expectSameAsPlainQueries fail as busy.
    sqlite3_finalize(stmt);
    return ids;
}

// Keeps the order of the page, so comparing two lists checks the sorting as well as the matches.
std::vector<std::int64_t> searchIndexIds(const std::vector<ProjectInfo>& projects) {
    std::vector<std::int64_t> ids;
    for (const auto& p : projects) ids.push_back(p.id);
    return ids;
}

struct SearchIndexFilter {
    const char* scene;
    // Unset and empty are separate cases: kSearchIndexFilters has both, and fillVaried stores
    // projects whose owner is the empty string.
    std::optional<QString> owner;
};

// clang-format off
const char* const kSearchIndexKeys[] = {
    "周会", "周", "会议", "第3次", "录音", "a", "A", "meeting", "MEETING", "Notes 会", "会 n", "%", "_", "\\",
    "100%", "a_b", "%_", "\\_", "k", "K", "KELVIN", "ß", "ẞ", "σ", "Σ", "ς", "été", "ÉTÉ", "🎉", "🎉x", "\"",
    "x\"y", "OR", "AND", "NEAR", "*", "^", "-", ":", "{name}", "(", " ", "budget", "计划", "计划 item",
    "no such text anywhere", "weekly-long-key-longer-than-any-name-or-summary-at-all"};
// clang-format on

const SearchIndexFilter kSearchIndexFilters[] = {
    {"all", std::nullopt}, {"translation", std::nullopt}, {"transcribe", QString("u1")},
    {"all", QString("")},  {"all", QString("U1")},        {"all", QString("u\"2")},
    {"", std::nullopt},    {"trans", std::nullopt}};

class SearchIndexTest : public StoreFixture {
protected:
    // Chinese, English and mixed names and summaries, LIKE's wildcards and
    // its escape, case pairs that only Unicode folding joins (KELVIN SIGN
    // and "k", final and small sigma), four-byte characters, two owners with
    // case-different ids, an owner id with a quote, empty and odd scenes,
    // and one deleted project.
    void fillVaried() {
        struct Row {
            const char* name;
            const char* scene;
            const char* owner;
            const char* summary;
        };
        // These 17 rows and the 30 projects added at the end make the 47 that later tests count
        // on. The KELVIN SIGN name is split into two literals because a \x escape takes in all hex
        // digits that follow, and the "e" of "elvin" is one.
        const Row rows[] = {
            {"第3次周会", "transcribe", "u1", "今天的会议讨论了项目进度和下周计划 item 3"},
            {"2025_03_14_09_05_内录_会议模式_录音", "translation", "u1", "暂无转写"},
            {"Meeting Notes", "transcribe", "u1", "budget meeting"},
            {"meeting_plan", "translation", "U1", ""},
            {"100%_done", "transcribe", "u\"2", "a_b and 100% sure"},
            {"back\\slash_%", "transcribe", "u1", "x\"y"},
            {"Réunion été", "transcribe", "u2", "ÉTÉ"},
            {"\xE2\x84\xAA"
             "elvin",
             "transcribe", "u1", "kelvin in small letters"},  // KELVIN SIGN
            {"ΣΟΦΟΣ σοφος", "translation", "u2", "ς final"},
            {"Straße", "transcribe", "u1", "STRASSE"},
            {"party 🎉x", "transcribe", "", "🎉"},
            {"a", "", "u1", "A"},
            {"周", "trans", "u1", "周会"},
            {"OR AND NEAR * ^ - : {name} (", "transcribe", "u1", ""},
            {"notes 会 n", "translation", "", "计划 item"},
            {"weekly", "transcribe", "u1", "weekly summary"},
            {"deleted 周会 meeting", "transcribe", "u1", "周会"},
        };
        for (const Row& r : rows) {
            ProjectInfo p = makeProject(QString::fromUtf8(r.name), r.scene, r.owner, QString::fromUtf8(r.summary));
            // The project is stored first and marked deleted by an update, so the index has to
            // drop an entry and not merely skip a new one.
            if (std::string(r.name).rfind("deleted", 0) == 0) {
                p.deleted = true;
                ASSERT_TRUE(store().updateProject(p));
            }
        }
        // Enough further matches for "周会" that the page at offset 20 still has rows to compare.
        for (int i = 0; i < 30; ++i) makeProject(QString::fromUtf8("第%1次周会").arg(i), "transcribe", "u1");
    }

    // Every key under every filter and sort, two pages deep: the store's
    // answers against the plain queries. Returns how many cases matched
    // something, so a fixture that matches nothing cannot pass unnoticed.
    int expectSameAsPlainQueries() {
        sqlite3* plain = nullptr;
        EXPECT_EQ(sqlite3_open(databaseFile().toUtf8().constData(), &plain), SQLITE_OK);
        // Functions added to SQLite belong to one connection, so this one needs its own
        // registration before it can run the plain queries.
        EXPECT_EQ(registerTextFunctions(plain), SQLITE_OK);
        // Counts pairs of key and filter, not sorts or offsets: 47 keys under 8 filters give at
        // most 376, against which the callers' "more than 100" is to be read.
        int nonEmpty = 0;
        for (const char* key : kSearchIndexKeys) {
            for (const SearchIndexFilter& filter : kSearchIndexFilters) {
                ProjectQuery q;
                q.searchKey = QString::fromUtf8(key);
                q.sceneFilter = filter.scene;
                q.ownerId = filter.owner;
                SCOPED_TRACE(std::string("key ") + key + " scene " + filter.scene + " owner " +
                             (filter.owner ? filter.owner->toStdString() : "none"));
                auto count = store().getTotalProjectNum(q);
                EXPECT_TRUE(count) << count.error();
                // The count query goes through the same helper: its single row holds the number in
                // the first column, hence at(0).
                const auto plainCount = searchIndexPlainIds(plain, projectCountSql(q));
                EXPECT_EQ(count.value(), plainCount.at(0));
                if (plainCount.at(0) > 0) ++nonEmpty;
                for (const char* sort : {"updateTime", "createTime"}) {
                    for (bool descending : {true, false}) {
                        q.sortField = sort;
                        q.descending = descending;
                        // Both sides go through the store, so this shows only that the two ways of
                        // paging agree; the loop below then holds the pages against the plain
                        // queries.
                        EXPECT_EQ(idsByKeyset(store(), q), idsByOffset(store(), q))
                            << sort << (descending ? " desc" : " asc") << ": the keyset walk";
                        for (std::int64_t offset : {0, 20}) {
                            q.sortField = sort;
                            q.descending = descending;
                            q.offset = offset;
                            auto page = store().searchProjects(q);
                            EXPECT_TRUE(page) << page.error();
                            // The lists are compared in order, so equal matches in a different
                            // order fail too.
                            EXPECT_EQ(searchIndexIds(page.value()), searchIndexPlainIds(plain, projectPageSql(q)))
                                << sort << (descending ? " desc" : " asc") << " offset " << offset;
                        }
                    }
                }
            }
        }
        sqlite3_close(plain);
        return nonEmpty;
    }

    std::int64_t countOf(const char* key, const char* scene = "all") {
        ProjectQuery q;
        q.searchKey = QString::fromUtf8(key);
        q.sceneFilter = scene;
        auto count = store().getTotalProjectNum(q);
        EXPECT_TRUE(count) << count.error();
        // A failed query gives -1, which no real count can equal.
        return count ? count.value() : -1;
    }

    std::vector<std::int64_t> pageOf(const char* key) {
        ProjectQuery q;
        q.searchKey = QString::fromUtf8(key);
        q.sceneFilter = "all";
        auto page = store().searchProjects(q);
        EXPECT_TRUE(page) << page.error();
        // A failed search gives an empty list, as no match does; the EXPECT above is what tells
        // them apart.
        return page ? searchIndexIds(page.value()) : std::vector<std::int64_t>{};
    }

    // Each row is a project whose change has not reached the index yet; zero means the index has
    // caught up.
    std::string pending() { return rawScalar(databaseFile(), "SELECT COUNT(*) FROM QuarnSearchPending"); }

    // What a program that knows nothing of the index leaves: the tables as
    // they were before it.
    static void dropIndex(const QString& file) {
        // Call it with the store closed. It works on a connection of its own, which therefore
        // needs the tokenizer registered again.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(registerSearchTokenizer(db), SQLITE_OK);  // dropping the table reads its settings
        // QuarnSearch is a virtual table, so dropping it also removes the tables SQLite keeps
        // behind it, such as QuarnSearch_content.
        EXPECT_EQ(sqlite3_exec(db,
                               "DROP TRIGGER QuarnSearchOnInsert; DROP TRIGGER QuarnSearchOnUpdate; DROP TRIGGER "
                               "QuarnSearchOnDelete; DROP TABLE QuarnSearchPending; DROP TABLE QuarnSearch;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(SearchIndexTest, AnswersRowForRowAsThePlainQueries) {
    fillVaried();
    // Without this the store might answer the plain way, and the comparison would hold plain
    // queries against themselves. No batch has been run: changes made through the open store are
    // indexed as they happen.
    ASSERT_TRUE(store().searchIndexReady());
    EXPECT_GT(expectSameAsPlainQueries(), 100);
}

TEST_F(SearchIndexTest, FollowsAddRenameSummaryAndDelete) {
    ProjectInfo p = makeProject("alpha", "transcribe", "u1", "first words");
    ASSERT_TRUE(store().searchIndexReady());
    // Part of a word is enough, as with LIKE.
    EXPECT_EQ(pageOf("alp"), std::vector<std::int64_t>{p.id});
    EXPECT_EQ(countOf("words"), 1);

    p.summary = "other text";
    ASSERT_TRUE(store().updateProject(p));
    EXPECT_EQ(countOf("words"), 0);
    // Capitals find the small letters of "other text".
    EXPECT_EQ(countOf("OTHER"), 1);

    // A rename has a method of its own, so it is checked apart from updateProject. The updates
    // further down store p again and must not bring the old name back.
    ASSERT_TRUE(store().renameFileName(p, "beta gamma"));
    EXPECT_TRUE(pageOf("alpha").empty());
    // The key runs from the end of one word across the space into the next, which a search by
    // whole words would miss.
    EXPECT_EQ(pageOf("a g"), std::vector<std::int64_t>{p.id});

    // Only the scene changes here, not the text; the project has to move from one filter to the
    // other.
    p.scene = "translation";
    ASSERT_TRUE(store().updateProject(p));
    EXPECT_EQ(countOf("beta", "transcribe"), 0);
    EXPECT_EQ(countOf("beta", "translation"), 1);

    p.deleted = true;
    ASSERT_TRUE(store().updateProject(p));
    EXPECT_EQ(countOf("beta"), 0);
    // Clearing the mark has to bring the text back into the search, although neither name nor
    // summary changed.
    p.deleted = false;
    ASSERT_TRUE(store().updateProject(p));
    EXPECT_EQ(countOf("beta"), 1);

    // Transfer progress changes nothing that is searched: nothing pends.
    ASSERT_TRUE(store().updateProjectAttributes(p.id, {std::nullopt, 40, 1}));
    EXPECT_EQ(pending(), "0");

    ASSERT_TRUE(store().deleteProject(p.id));
    EXPECT_EQ(countOf("beta"), 0);
    // Looks at the index's own storage: a count of 0 from the store could also come from filtering
    // out a leftover entry.
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM QuarnSearch_content"), "0");
    EXPECT_EQ(pending(), "0");
}

// Another program writes without knowing the index: its changes pend, the
// next opening searches the plain way until they are indexed.
TEST_F(SearchIndexTest, ChangesByAnotherProgramAreIndexedAtTheNextOpening) {
    fillVaried();
    const QString file = databaseFile();
    // Closed first, so the raw statements below run without the store. The triggers are kept in
    // the database file and fire for them all the same.
    m_store.reset();
    rawSql(file,
           "UPDATE ProjectInfo SET fileName = 'renamed 周会' WHERE id = 1; UPDATE ProjectInfo SET summary = "
           "'周会 later' WHERE id = 2; DELETE FROM ProjectInfo WHERE id = 3; UPDATE ProjectInfo SET deleted = 0 "
           "WHERE fileName LIKE 'deleted%'");
    // Four projects are touched once each: 1 and 2 by new text, 3 by deletion and the marked one
    // by becoming visible. A deletion pends as well, since its entry has to leave the index.
    EXPECT_EQ(rawScalar(file, "SELECT COUNT(*) FROM QuarnSearchPending"), "4");
    reopen();
    EXPECT_FALSE(store().searchIndexReady());
    // Only the equality matters here; the number of matches is left to the run after indexing.
    expectSameAsPlainQueries();
    // 100 is more than the four that pend, so one batch finishes the work, and the true it returns
    // says that nothing is left.
    auto done = store().indexSearchBatch(100);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done.value());
    EXPECT_TRUE(store().searchIndexReady());
    EXPECT_GT(expectSameAsPlainQueries(), 100);
}

TEST_F(SearchIndexTest, ADatabaseWithoutTheIndexGetsItBuiltOnTheEventLoop) {
    fillVaried();
    const QString file = databaseFile();
    m_store.reset();
    dropIndex(file);
    // The pattern also covers the tables behind the virtual one, so 0 means that no part of the
    // index remains.
    ASSERT_EQ(rawScalar(file, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'QuarnSearch%'"), "0");
    // Unlike reopen, after which the other tests call indexSearchBatch themselves, this way of
    // opening has the build run from the event loop.
    openThroughQuarnUtil();
    // The 17 varied rows and 30 numbered ones; the deleted project pends too, although it gets no
    // entry in the end.
    EXPECT_EQ(pending(), "47");
    EXPECT_FALSE(store().searchIndexReady());
    expectSameAsPlainQueries();  // the plain way meanwhile

    // A project added during the build pends with the rest.
    ProjectInfo late = makeProject("late 周会", "transcribe", "u1");
    QElapsedTimer waited;
    // The build advances only while events are processed. The limit of ten seconds turns a build
    // that stalls into a failure at the ASSERT below.
    waited.start();
    while (!store().searchIndexReady() && waited.elapsed() < 10000) QCoreApplication::processEvents();
    ASSERT_TRUE(store().searchIndexReady());
    EXPECT_EQ(pending(), "0");
    // 47 and the late one make 48, less the deleted one.
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM QuarnSearch_content"), "47");  // the deleted one is not
    EXPECT_GT(expectSameAsPlainQueries(), 100);
    EXPECT_EQ(countOf("late"), 1);
}

// Batches stay short, and a write between two of them is picked up.
TEST_F(SearchIndexTest, BatchesIndexAFewProjectsEach) {
    fillVaried();
    const QString file = databaseFile();
    m_store.reset();
    dropIndex(file);
    reopen();
    auto first = store().indexSearchBatch(10);
    ASSERT_TRUE(first);
    // False means that more is waiting: 10 of the 47 are done and 37 remain.
    EXPECT_FALSE(first.value());
    EXPECT_EQ(pending(), "37");
    makeProject("between batches");
    int batches = 1;
    for (; batches < 20 && !store().searchIndexReady(); ++batches) ASSERT_TRUE(store().indexSearchBatch(10));
    // The new project brings the 37 to 38, and further batches of ten leave 28, 18, 8 and 0: four
    // more after the first. The bound of 20 in the loop only keeps a batch without progress from
    // running on for ever.
    EXPECT_EQ(batches, 5);
    EXPECT_EQ(countOf("between"), 1);
    EXPECT_GT(expectSameAsPlainQueries(), 100);
}

TEST_F(SearchIndexTest, AnIncompleteIndexIsMadeAgain) {
    fillVaried();
    const QString file = databaseFile();
    m_store.reset();
    // With this trigger gone, updates would leave no trace in the pending table, and the index
    // could look ready while holding old text.
    rawSql(file, "DROP TRIGGER QuarnSearchOnUpdate");
    reopen();
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'QuarnSearchOnUpdate'"), "1");
    // Putting the trigger back is not enough, since changes made without it are unknown; the index
    // counts as unfinished until a batch has run.
    EXPECT_FALSE(store().searchIndexReady());
    ASSERT_TRUE(store().indexSearchBatch(1000));
    EXPECT_GT(expectSameAsPlainQueries(), 100);
}

}  // namespace
}  // namespace quarn::test
