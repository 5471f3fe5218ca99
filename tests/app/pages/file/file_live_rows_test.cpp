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

class FileLiveRowsTest : public FileFixture {
protected:
    FilePage* openPage() {
        page = showFilePage(root);
        settle();
        return page;
    }
    ModalDialog* dialog() const { return topDialog(root); }
    FilePage* page = nullptr;
};

struct LiveRowsCase {
    const char* name;
    // Changes the stored project by a path other than the library.
    std::function<void(const quarn::ProjectInfo&)> change;
    QString fileName, summary;  // the row afterwards (empty name: the row went)
};

void PrintTo(const LiveRowsCase& c, std::ostream* os) { *os << c.name; }

class FileLiveRowsChangeTest : public FileLiveRowsTest, public ::testing::WithParamInterface<LiveRowsCase> {};

TEST_P(FileLiveRowsChangeTest, AChangeMadeElsewhereReachesItsRowWithoutAReload) {
    seed("first");
    const auto target = seed("meeting", "transcribe", "old summary");
    seed("last");
    FilePage* shownPage = openPage();
    FileLogic* logic = shownPage->logic();
    const int row = logic->state.rowOf(target.id);
    ASSERT_EQ(row, 1);
    logic->toggleProjectSelection(logic->state.projects[size_t(row)], true);
    int searches = 0;
    countSearches(*logic, &searches);
    QSignalSpy changed(logic, &FileLogic::rowChanged);
    QSignalSpy removed(logic, &FileLogic::rowRemoved);

    GetParam().change(target);
    settle();
    EXPECT_EQ(searches, 0) << "no reload";
    const int after = logic->state.rowOf(target.id);
    if (GetParam().fileName.isEmpty()) {
        EXPECT_EQ(after, -1);
        ASSERT_EQ(removed.count(), 1);
        EXPECT_EQ(removed.first().first().toInt(), row);
        EXPECT_EQ(names(logic->state.projects), (QStringList{"last", "first"}));
        EXPECT_EQ(shownPage->table()->listModel()->projectRows(), 2);
        EXPECT_EQ(logic->state.totalCount(), 2);
        EXPECT_FALSE(logic->state.hasSelection()) << "a deleted project leaves the selection";
        EXPECT_EQ(logic->state.rowOf(logic->state.projects[1].id), 1) << "the index follows the moved rows";
        return;
    }
    ASSERT_EQ(after, row);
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

TEST_F(FileLiveRowsTest, ARowDeletedElsewhereLeavesNoGapInTheNextPage) {
    const auto all = seedMany(25);
    FileLogic* logic = registerLogic();
    ASSERT_EQ(logic->state.projects.size(), 20u);
    const std::int64_t gone = logic->state.projects[3].id;
    ASSERT_TRUE(awaitTask(QuarnUtil::deleteProject(gone)));
    settle();
    ASSERT_EQ(logic->state.projects.size(), 19u);
    while (logic->state.hasMore()) awaitTask(logic->loadMoreProjects());
    std::set<std::int64_t> listed;
    for (const auto& row : logic->state.projects) EXPECT_TRUE(listed.insert(row.id).second);
    std::set<std::int64_t> kept;
    for (const auto& p : all)
        if (p.id != gone) kept.insert(p.id);
    EXPECT_EQ(listed, kept) << "every remaining project is listed once";
    EXPECT_EQ(logic->state.totalCount(), 24);
}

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
    auto* rename = table->rowMenuPanel()->findChild<HoverMenuItem*>("menuItem_重命名");
    ASSERT_TRUE(rename);
    QTest::mouseClick(rename, Qt::LeftButton);
    settle();
    ASSERT_TRUE(dialog());
    auto* content = dialog()->findChild<RenameDialogContent*>();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->edit()->text(), "moved");

    elsewhere = stored(project.id);
    ASSERT_TRUE(awaitTask(QuarnUtil::renameFileName(elsewhere, "moved again")));
    settle();
    content->edit()->setText("final");
    content->confirm();
    settle();
    EXPECT_EQ(stored(project.id).fileName, "final");
    EXPECT_TRUE(QDir(dayFolder() + "/final").exists());
    EXPECT_EQ(toasts(), QStringList{"文件名修改成功"});
    EXPECT_EQ(page->logic()->state.projects[0].fileName, "final");
}

TEST_F(FileLiveRowsTest, ARowWhoseProjectWasDeletedBeforeItsRowWentOpensNothing) {
    const auto project = seed("meeting");
    openPage();
    FileLogic* logic = page->logic();
    const FileRow row = logic->state.projects[0];
    QSignalSpy routes(&fw::Router::instance(), &fw::Router::routeChanged);
    ASSERT_TRUE(awaitTask(QuarnUtil::deleteProject(project.id)));
    awaitTask(logic->tableRowOnClick(row));  // before the change is heard
    settle();
    EXPECT_EQ(routes.count(), 0);
    EXPECT_TRUE(logic->state.projects.empty());
}

}  // namespace
