// The library's rows hold only what they show and hear of stored changes
// through one watcher of the database: a rename, a new summary or a delete
// made elsewhere reaches its row without a reload, a row deleted elsewhere
// leaves the list without the next page skipping a project, and the row
// menu, its rename dialog and a row's opening act on the record as stored
// when they run.
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <set>

#include "app/components/modal_dialog.h"
#include "app/framework/router.h"
#include "app/pages/file/file_dialogs.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_page.h"
#include "app/pages/file/file_table.h"
#include "tests/app/pages/file/file_fixture.h"

namespace {

// Shared base for the tests below. The page is null until openPage() runs, so a test that drives
// the controller alone calls registerLogic() and leaves the page out.
class FileLiveRowsTest : public FileFixture {
protected:
    // Shows the page in the fixture's root and settles before returning, so that queued deliveries
    // of the first load are over and a spy attached afterwards hears just the test's own changes.
    FilePage* openPage() {
        page = showFilePage(root);
        settle();
        return page;
    }
    // Looked up anew on each call, so a test sees whatever dialog is on top at that moment; tests
    // assert it before using it.
    ModalDialog* dialog() const { return topDialog(root); }
    FilePage* page = nullptr;
};

// One way a stored project can change behind the library's back, with what the row must show
// afterwards.
struct LiveRowsCase {
    const char* name;
    // Changes the stored project by a path other than the library.
    std::function<void(const quarn::ProjectInfo&)> change;
    QString fileName, summary;  // the row afterwards (empty name: the row went)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const LiveRowsCase& c, std::ostream* os) { *os << c.name; }

class FileLiveRowsChangeTest : public FileLiveRowsTest, public ::testing::WithParamInterface<LiveRowsCase> {};

// The changed project is seeded between two others, so the delete case can check both that the
// neighbours stay and that the row below moves up.
TEST_P(FileLiveRowsChangeTest, AChangeMadeElsewhereReachesItsRowWithoutAReload) {
    seed("first");
    const auto target = seed("meeting", "transcribe", "old summary");
    seed("last");
    FilePage* shownPage = openPage();
    FileLogic* logic = shownPage->logic();
    // Rows run newest first: "last" is row 0, "meeting" row 1 and "first" row 2.
    const int row = logic->state.rowOf(target.id);
    ASSERT_EQ(row, 1);
    // Selected beforehand so that the delete case can show the selection losing the project along
    // with its row.
    logic->toggleProjectSelection(logic->state.projects[size_t(row)], true);
    int searches = 0;
    // Counting starts after the page has loaded, so a count above 0 can come just from a reload
    // caused by the change.
    countSearches(*logic, &searches);
    QSignalSpy changed(logic, &FileLogic::rowChanged);
    QSignalSpy removed(logic, &FileLogic::rowRemoved);

    // The change is complete in the database when this returns; the row hears of it through queued
    // deliveries, which settle() lets run.
    GetParam().change(target);
    settle();
    EXPECT_EQ(searches, 0) << "no reload";
    const int after = logic->state.rowOf(target.id);
    if (GetParam().fileName.isEmpty()) {
        EXPECT_EQ(after, -1);
        ASSERT_EQ(removed.count(), 1);
        // The signal carries the row's index from before the removal, here 1, which is what a view
        // needs to take out the right line.
        EXPECT_EQ(removed.first().first().toInt(), row);
        EXPECT_EQ(names(logic->state.projects), (QStringList{"last", "first"}));
        EXPECT_EQ(shownPage->table()->listModel()->projectRows(), 2);
        EXPECT_EQ(logic->state.totalCount(), 2);
        EXPECT_FALSE(logic->state.hasSelection()) << "a deleted project leaves the selection";
        // "first" stood at row 2 and now stands at 1. An id-to-row lookup left as it was would
        // still answer 2 and send later changes to the wrong row.
        EXPECT_EQ(logic->state.rowOf(logic->state.projects[1].id), 1) << "the index follows the moved rows";
        return;
    }
    ASSERT_EQ(after, row);
    // Exactly one signal: a second watcher on the same row would make it two.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(logic->state.projects[size_t(row)].fileName, GetParam().fileName);
    EXPECT_EQ(logic->state.projects[size_t(row)].summary, GetParam().summary);
    EXPECT_EQ(logic->state.totalCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileLiveRowsChangeTest,
    ::testing::Values(LiveRowsCase{"rename",
                                   [](const quarn::ProjectInfo& p) {
                                       // The case is handed a const record, so it changes a copy;
                                       // the summary is left alone and must still be "old summary"
                                       // in the row.
                                       quarn::ProjectInfo copy = p;
                                       EXPECT_TRUE(awaitTask(QuarnUtil::renameFileName(copy, "kick-off")));
                                   },
                                   "kick-off", "old summary"},
                      LiveRowsCase{"summary",
                                   [](const quarn::ProjectInfo& p) {
                                       quarn::ProjectInfo copy = p;
                                       copy.summary = "new summary";
                                       EXPECT_TRUE(awaitTask(QuarnUtil::updateProject(copy)));
                                   },
                                   "meeting", "new summary"},
                      LiveRowsCase{"delete",
                                   [](const quarn::ProjectInfo& p) {
                                       EXPECT_TRUE(awaitTask(QuarnUtil::deleteProject(p.id)));
                                   },
                                   "", ""}));

// Guards paging against a shrinking list. With 25 projects and 20 listed, one delete leaves 19
// rows out of 24. A next page that skipped a fixed 20 projects would start at the 21st of the
// remaining 24 and miss the 20th; continuing after the last listed row misses none.
TEST_F(FileLiveRowsTest, ARowDeletedElsewhereLeavesNoGapInTheNextPage) {
    const auto all = seedMany(25);
    FileLogic* logic = registerLogic();
    ASSERT_EQ(logic->state.projects.size(), 20u);
    // The id is copied before the delete, since the row it comes from leaves the list.
    const std::int64_t gone = logic->state.projects[3].id;
    ASSERT_TRUE(awaitTask(QuarnUtil::deleteProject(gone)));
    settle();
    ASSERT_EQ(logic->state.projects.size(), 19u);
    while (logic->state.hasMore()) awaitTask(logic->loadMoreProjects());
    // insert() reports false for an id already present, so this loop catches a project listed
    // twice, which comparing the two sets further down could not show.
    std::set<std::int64_t> listed;
    for (const auto& row : logic->state.projects) EXPECT_TRUE(listed.insert(row.id).second);
    std::set<std::int64_t> kept;
    for (const auto& p : all)
        if (p.id != gone) kept.insert(p.id);
    EXPECT_EQ(listed, kept) << "every remaining project is listed once";
    EXPECT_EQ(logic->state.totalCount(), 24);
}

// The count, asked once per load, follows every change the list hears, for
// listed rows and rows not yet listed alike, under a key that also matches
// summaries; a change whose membership is known costs no further count.
struct KeptCountCase {
    const char* name;
    // Search key the list is loaded under; the expected total in each step is asked from the
    // database with the same key.
    const char* key;
    // Changes made elsewhere, one after another; each gets the seeded
    // projects (oldest first: the first ones are not listed) and the listed rows.
    std::vector<std::function<void(std::vector<quarn::ProjectInfo>&, const std::vector<FileRow>&)>> changes;
    int countsAfterLoad;  // counts asked once the list was loaded
};

void PrintTo(const KeptCountCase& c, std::ostream* os) { *os << c.name; }

class FileKeptCountTest : public FileLiveRowsTest, public ::testing::WithParamInterface<KeptCountCase> {};

// Takes the record by value and returns the copy that went through the rename, so a case can put
// it back in its list and start the next rename from it.
quarn::ProjectInfo renamed(quarn::ProjectInfo p, const char* name) {
    EXPECT_TRUE(awaitTask(QuarnUtil::renameFileName(p, name)));
    return p;
}

// After each change the total must reach what the database itself counts, while the number of
// count queries stays at the case's figure. The first check shows the total is right, the second
// that it was not bought with a query per change.
TEST_P(FileKeptCountTest, FollowsChangesMadeElsewhere) {
    auto projects = seedMany(30);
    // These two carry the key "rec01" just in their summaries. Under that key the ten names rec010
    // to rec019 are listed, while the count is 12.
    for (const char* name : {"other a", "other b"}) seed(name, "transcribe", "see rec01 notes");
    FileLogic* logic = registerLogic();
    int counts = 0;
    // The real query is kept aside so the replacement can count the call and still give a true
    // answer.
    auto database = FileQueries::database();
    logic->queries().getTotalProjectNum = [&counts, database](QString key, QString scene,
                                                              std::vector<std::int64_t> probes) {
        ++counts;
        return database.getTotalProjectNum(key, scene, probes);
    };
    // This sets the key and starts the search pause on the fake clock. The clock is not advanced
    // again, so the load started by hand below is the one that applies the key.
    logic->inputOnTextChanged(GetParam().key);
    awaitTask(logic->initProjects());
    while (logic->state.hasMore() && logic->state.projects.size() < 20) awaitTask(logic->loadMoreProjects());
    ASSERT_EQ(counts, 1) << "one count for the load, none per page";
    counts = 0;
    for (size_t step = 0; step < GetParam().changes.size(); ++step) {
        GetParam().changes[step](projects, logic->state.projects);
        // Asked past the controller's replaced query, so the check does not add to the counter.
        const std::int64_t want = awaitTask(QuarnUtil::getTotalProjectNum(GetParam().key, "all")).value();
        // Waits within each step, because a change that needs a count gets its answer later;
        // otherwise the next change could begin before this one was taken in.
        EXPECT_TRUE(QTest::qWaitFor([&] { return logic->state.totalCount() == want; }, 5000))
            << "step " << step << ": " << logic->state.totalCount() << ", stored " << want;
    }
    settle();
    EXPECT_EQ(counts, GetParam().countsAfterLoad);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileKeptCountTest,
    ::testing::Values(
        KeptCountCase{"listed_rows_renamed_and_deleted",
                      "",
                      {[](auto&, const auto& rows) {
                           // A listed row is known to belong to the count, so its rename and the
                           // delete that follows need no query.
                           renamed(awaitTask(QuarnUtil::findProjectById(rows[0].id)).value().value(), "x");
                       },
                       [](auto&, const auto& rows) { EXPECT_TRUE(awaitTask(QuarnUtil::deleteProject(rows[1].id))); }},
                      0},
        KeptCountCase{"unlisted_deleted_twice_asks_once_each",
                      "",
                      {[](auto& all, const auto&) { EXPECT_TRUE(awaitTask(QuarnUtil::deleteProject(all[0].id))); },
                       [](auto& all, const auto&) {
                           // Removed by a flag through an ordinary update, where the step before
                           // deleted the record outright. The list does not know this project yet,
                           // so each of the two steps costs one count.
                           all[1].deleted = true;
                           EXPECT_TRUE(awaitTask(QuarnUtil::updateProject(all[1])));
                       },
                       [](auto& all, const auto&) {
                           all[1].deleted = false;  // known now: no count
                           EXPECT_TRUE(awaitTask(QuarnUtil::updateProject(all[1])));
                       }},
                      2},
        KeptCountCase{"a_new_project",
                      "",
                      {[](auto& all, const auto&) {
                          // The list has never heard of this record, so one count is expected to
                          // place it.
                          quarn::ProjectInfo p;  // a new record, as project creation makes it
                          p.fileName = "new";
                          p.fileId = "f-new";
                          p.scene = "transcribe";
                          p.mode = "meeting";
                          p.path = all[2].path + "-new";
                          EXPECT_TRUE(awaitTask(QuarnUtil::insertProject(p)));
                      }},
                      1},
        KeptCountCase{"key_in_and_out_of_names_and_summaries",
                      "rec01",
                      {[](auto& all, const auto&) { all[12] = renamed(all[12], "moved away"); },
                       [](auto& all, const auto&) { all[12] = renamed(all[12], "back to rec01"); },
                       [](auto& all, const auto&) {
                           // rec003 is not listed under "rec01", as its name lacks the key. Its
                           // new summary brings it into the count, 12 to 13, which accounts for
                           // the single query; clearing the summary takes it out again without
                           // another.
                           all[3].summary = "now about rec01";
                           EXPECT_TRUE(awaitTask(QuarnUtil::updateProject(all[3])));
                       },
                       [](auto& all, const auto&) {
                           all[3].summary = "";
                           EXPECT_TRUE(awaitTask(QuarnUtil::updateProject(all[3])));
                       }},
                      1}));

// Two renames from elsewhere are slipped in, one while the menu is open and one while the dialog
// is. Acting on a copy taken when the menu opened would show an outdated name and start from a
// folder that has already moved.
TEST_F(FileLiveRowsTest, TheRowMenuAndItsRenameDialogActOnTheRecordAsStoredNow) {
    const auto project = seed("meeting");
    openPage();
    FileTable* table = page->table();
    table->openRowMenu(0);
    ASSERT_TRUE(table->rowMenuPanel());
    // Renamed elsewhere while the menu is open, and again while its dialog is.
    quarn::ProjectInfo elsewhere = stored(project.id);
    ASSERT_TRUE(awaitTask(QuarnUtil::renameFileName(elsewhere, "moved")));
    settle();
    // The object name contains the item's Chinese label, the one for renaming, so this lookup
    // depends on the interface language.
    auto* rename = table->rowMenuPanel()->findChild<HoverMenuItem*>("menuItem_重命名");
    ASSERT_TRUE(rename);
    QTest::mouseClick(rename, Qt::LeftButton);
    settle();
    ASSERT_TRUE(dialog());
    auto* content = dialog()->findChild<RenameDialogContent*>();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->edit()->text(), "moved");

    // Read again because the first rename changed the stored record, and the next one must start
    // from its current state.
    elsewhere = stored(project.id);
    ASSERT_TRUE(awaitTask(QuarnUtil::renameFileName(elsewhere, "moved again")));
    settle();
    content->edit()->setText("final");
    content->confirm();
    settle();
    EXPECT_EQ(stored(project.id).fileName, "final");
    EXPECT_TRUE(QDir(dayFolder() + "/final").exists());
    // One toast for three renames: the two made elsewhere are silent.
    EXPECT_EQ(toasts(), QStringList{"文件名修改成功"});
    EXPECT_EQ(page->logic()->state.projects[0].fileName, "final");
}

TEST_F(FileLiveRowsTest, ARowWhoseProjectWasDeletedBeforeItsRowWentOpensNothing) {
    const auto project = seed("meeting");
    openPage();
    FileLogic* logic = page->logic();
    // A copy, not a reference: the row is erased from the list while the test still needs it.
    const FileRow row = logic->state.projects[0];
    QSignalSpy routes(&fw::Router::instance(), &fw::Router::routeChanged);
    ASSERT_TRUE(awaitTask(QuarnUtil::deleteProject(project.id)));
    awaitTask(logic->tableRowOnClick(row));  // before the change is heard
    settle();
    // The record is looked up when the row is opened, so a row that is still listed but has no
    // stored project leads to no route change.
    EXPECT_EQ(routes.count(), 0);
    EXPECT_TRUE(logic->state.projects.empty());
}

}  // namespace
