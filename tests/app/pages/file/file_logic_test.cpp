// The file library's controller over a real database: paging, count and
// list, search keys and the search pause, the stored sort field, selection
// across a filter change, rename checks, deletes with their reports, and
// loads that fail or are overtaken by a reset.
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/framework/callback_awaiter.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/pages/file/file_fixture.h"
#include "tests/support/database_refusal.h"
#include "tests/support/immutable_folder.h"
#include "tests/support/small_disk.h"

namespace {

using Queries = FileQueries;

// Some tests register the controller as the route does, so its first load has already run. Others
// build a FileLogic on the stack, which lets them replace queries or close the database before any
// load starts.
class FileLogicTest : public FileFixture {};

// A number of stored projects and what the list must report after each load.
struct PagingCase {
    int projects;
    // Rows, hasMore and total after the first load and after each load-more.
    std::vector<std::tuple<int, bool, int>> steps;
};

void PrintTo(const PagingCase& c, std::ostream* os) { *os << c.projects << " projects"; }

class FileLogicPagingTest : public FileFixture, public ::testing::WithParamInterface<PagingCase> {};

// The end of the list is recognised by a page without rows, not by a short one. A load-more at the
// end therefore still runs one query before hasMore() turns false.
TEST_P(FileLogicPagingTest, PagesOfTwentyEndOnlyWithAnEmptyPage) {
    seedMany(GetParam().projects);
    FileLogic* logic = registerLogic();
    const auto& steps = GetParam().steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        // Step 0 checks the load that registerLogic() has already waited for; later steps load one
        // more page first.
        if (i > 0) awaitTask(logic->loadMoreProjects());
        const auto [rows, more, total] = steps[i];
        EXPECT_EQ(int(logic->state.projects.size()), rows) << "step " << i;
        EXPECT_EQ(logic->state.hasMore(), more) << "step " << i;
        EXPECT_EQ(logic->state.totalCount(), total) << "step " << i;
        EXPECT_FALSE(logic->state.isLoading());
    }
}

// With 25 projects the first page brings 20 rows and the second 5. That second page is short, yet
// hasMore() stays true until the third comes back empty. With exactly 20 the second page is the
// empty one, and with none the first load already ends the list.
INSTANTIATE_TEST_SUITE_P(Counts, FileLogicPagingTest,
                         ::testing::Values(PagingCase{0, {{0, false, 0}}},
                                           PagingCase{20, {{20, true, 20}, {20, false, 20}}},
                                           PagingCase{25, {{20, true, 25}, {25, true, 25}, {25, false, 25}}}));

// The total depends on the key and the filter but not on the order, so a new sort field or
// direction can keep it while a new filter cannot.
TEST_F(FileLogicTest, TheCountIsAskedOncePerLoadAndASortChangeKeepsIt) {
    seedMany(45);
    FileLogic* logic = registerLogic();
    int counts = 0;
    auto database = Queries::database();
    // Installed after the registered controller's first load, so that load's own count is not in
    // the figure.
    logic->queries().getTotalProjectNum = [&counts, database](QString key, QString scene,
                                                              std::vector<std::int64_t> probes) {
        ++counts;
        return database.getTotalProjectNum(key, scene, probes);
    };
    // Forty-five projects come as pages of 20, 20 and 5 and then an empty one: four page queries
    // against one count.
    awaitTask(logic->initProjects());
    while (logic->state.hasMore()) awaitTask(logic->loadMoreProjects());
    EXPECT_EQ(logic->state.projects.size(), 45u);
    EXPECT_EQ(counts, 1) << "not one per page";
    EXPECT_EQ(logic->state.totalCount(), 45);
    awaitTask(logic->sortType());  // the same projects in another order
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(logic->state.totalCount(), 45);
    // The sort change starts again from the first page, so the list drops from 45 rows to 20 while
    // the total stays at 45.
    EXPECT_EQ(logic->state.projects.size(), 20u);
    // No seeded project has this scene. The first page is empty, which already proves a total of
    // 0.
    awaitTask(logic->updateButtonFilter("translation"));
    EXPECT_EQ(counts, 1) << "an empty first page asks no count";
    EXPECT_EQ(logic->state.totalCount(), 0);
    // The total of 45 known earlier was replaced by 0, so returning to the old filter has to count
    // again.
    awaitTask(logic->updateButtonFilter("transcribe"));
    EXPECT_EQ(counts, 2);
    EXPECT_EQ(logic->state.totalCount(), 45);
}

// The total can be larger than the number of rows that can be listed. Here three names hold
// "alpha" in some letter case and two summaries do, so 3 rows stand beside a total of 5.
TEST_F(FileLogicTest, TheCountAlsoCountsSummariesButTheListOnlyNames) {
    for (const char* name : {"plan alpha", "alpha review", "ALPHA notes"}) seed(name);
    seed("weekly", "transcribe", "alpha mentioned");
    seed("monthly", "translation", "also ALPHA");
    seed("other");
    FileLogic* logic = registerLogic();
    // The key takes effect at once and the load is started by hand, so the search pause plays no
    // part in this test.
    logic->inputOnTextChanged("alpha");
    awaitTask(logic->initProjects());
    EXPECT_EQ(names(logic->state.projects), (QStringList{"ALPHA notes", "alpha review", "plan alpha"}));
    EXPECT_EQ(logic->state.totalCount(), 5);

    logic->inputOnTextChanged("mentioned");  // only a summary holds it: the empty state
    awaitTask(logic->initProjects());
    EXPECT_TRUE(logic->state.projects.empty());
    // The database would count one match in a summary, but an empty first page sets the total to 0
    // without asking.
    EXPECT_EQ(logic->state.totalCount(), 0);
    EXPECT_FALSE(logic->state.hasMore());
}

// A search key and the names it must list out of the eight seeded ones.
struct KeyCase {
    const char* key;
    QStringList listed;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << "key " << c.key; }

class FileLogicKeyTest : public FileFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(FileLogicKeyTest, KeysMatchNamesLiterallyIgnoringCase) {
    // The names come in near-misses: "axb" would be found by "_" and "1000" by "%" if these acted
    // as SQL wildcards, and the plain "istanbul" must stay apart from the one with the dotted
    // capital.
    for (const char* name : {"a_b", "axb", "100%", "1000", "会议纪要", "İstanbul trip", "istanbul", "Straße"})
        seed(QString::fromUtf8(name));
    FileLogic* logic = registerLogic();
    logic->inputOnTextChanged(QString::fromUtf8(GetParam().key));
    awaitTask(logic->initProjects());
    QStringList got = names(logic->state.projects);
    // Both sides are sorted, since the order of the rows is not what is tested here; the expected
    // list is copied because the parameter is const.
    got.sort();
    QStringList want = GetParam().listed;
    want.sort();
    EXPECT_EQ(got, want);
}

// "A_B" shows both rules together: letter case is ignored while the underscore is still literal,
// so "a_b" is listed and "axb" is not. The non-ASCII keys show that matching is not limited to
// ASCII text.
INSTANTIATE_TEST_SUITE_P(Keys, FileLogicKeyTest,
                         ::testing::Values(KeyCase{"_", {"a_b"}}, KeyCase{"%", {"100%"}}, KeyCase{"A_B", {"a_b"}},
                                           KeyCase{"会议", {QString::fromUtf8("会议纪要")}},
                                           KeyCase{"straße", {QString::fromUtf8("Straße")}},
                                           KeyCase{"İstanbul", {QString::fromUtf8("İstanbul trip")}}));

// The fake clock makes the 500 ms pause exact, so both sides of its limit can be checked without
// real waiting.
TEST_F(FileLogicTest, TypingQuicklySendsOneReloadAndOneReportAfterThePause) {
    seed("ab one");
    seed("b two");
    FileLogic* logic = registerLogic();
    int searches = 0;
    countSearches(*logic, &searches);
    logic->setSearchText("a");
    logic->inputOnTextChanged("a");
    // Shorter than the pause, so the second key stroke arrives while the first one's reload is
    // still pending and has to replace it.
    clock.advance(300);
    logic->setSearchText("ab");
    logic->inputOnTextChanged("ab");
    EXPECT_EQ(logic->state.searchKey(), "ab") << "the highlight follows each key stroke";
    // Now 499 ms after the second stroke but 799 ms after the first. A pause that had not been
    // restarted would have fired at 500, so 0 searches shows that it was.
    clock.advance(499);
    settle();
    EXPECT_EQ(searches, 0);
    clock.advance(1);
    settle();
    EXPECT_EQ(searches, 1);
    // The page comes from the database's worker connection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !logic->state.isLoading(); }, 5000));
    EXPECT_EQ(names(logic->state.projects), QStringList{"ab one"});
    const auto sent = events->events();
    // One report for two key strokes, and it carries the text as it stood when the pause ended.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, "FD2506001001");
    EXPECT_EQ(sent[0].udmap["searchContent"], "ab");

    // Clearing empties the key at once, but the list follows after the same pause, which is why
    // the clock has to move another 500 ms.
    logic->inputOnClear();
    EXPECT_EQ(logic->state.searchKey(), "");
    EXPECT_EQ(logic->searchText(), "");
    clock.advance(500);
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !logic->state.isLoading(); }, 5000));
    EXPECT_EQ(logic->state.projects.size(), 2u);
}

// A sort field the program does not know must not break the list. It falls back to the update time
// but leaves the stored value alone until a sort choice is announced.
TEST_F(FileLogicTest, AnUnknownStoredSortFieldSortsByUpdateTimeAndTheFirstAnnouncementStoresIt) {
    // Stored before the controller exists, because it takes the setting over when it starts.
    PrefUtil::setValue<QString>("timeSort", "sizeOnDisk");
    const auto old = seed("old");
    seed("new");
    ProjectInfo touched = old;
    // "old" is created at 9:01, "new" at 9:02, and "old" is updated at 9:03. By creation "new"
    // comes first and by update "old" does, so the resulting order tells which field was used.
    clock.advance(60'000);
    ASSERT_TRUE(awaitTask(QuarnUtil::updateProject(touched)));  // now the newest update
    FileLogic* logic = registerLogic();
    EXPECT_EQ(logic->state.timeSort(), "sizeOnDisk");
    EXPECT_EQ(names(logic->state.projects), (QStringList{"old", "new"}));
    // Index 1 is the entry an unknown field falls back to; the lines below pass that entry back to
    // sortByTime(), and this is what replaces the unknown value in the preferences.
    ASSERT_EQ(logic->loadSortByTime(), 1);
    EXPECT_EQ(logic->getFileTimeList()[1].label, "修改时间");
    awaitTask(logic->sortByTime(logic->getFileTimeList()[logic->loadSortByTime()]));
    EXPECT_EQ(PrefUtil::getValue<QString>("timeSort"), "updateTime");
    EXPECT_EQ(fileEvents(), std::vector<std::string>{"FD2506003002"});

    // The other field puts "new" first again, as the project created last.
    awaitTask(logic->sortByTime(logic->getFileTimeList()[0]));
    EXPECT_EQ(names(logic->state.projects), (QStringList{"new", "old"}));
    // Turns the direction round, still on the field chosen just before, and stores the new
    // direction.
    awaitTask(logic->sortType());
    EXPECT_EQ(names(logic->state.projects), (QStringList{"old", "new"}));
    EXPECT_EQ(PrefUtil::getValue<bool>("isDesc"), false);
}

// Select-all is a mode as well as a set of rows: after the filter change it has to be applied to
// the newly loaded rows, not keep the old ones.
TEST_F(FileLogicTest, SelectAllSurvivesAFilterChangeAndSelectsTheNewRows) {
    seed("t1");
    seed("x1", "translation");
    seed("t2");
    FileLogic* logic = registerLogic();
    logic->toggleSelectAll(true);
    EXPECT_EQ(logic->state.selectedProjects().size(), 3u);
    EXPECT_TRUE(logic->state.hasSelection());
    awaitTask(logic->updateButtonFilter("transcribe"));
    EXPECT_TRUE(logic->state.isSelectAll());
    // Three were selected before. "x1" is filtered out, and the selection now holds the two listed
    // rows in list order.
    EXPECT_EQ(names(logic->state.selectedProjects()), (QStringList{"t2", "t1"}));
    EXPECT_EQ(PrefUtil::getValue<QString>("fileTypeFilter"), "transcribe");
    logic->toggleSelectAll(false);
    EXPECT_FALSE(logic->state.hasSelection());
    // The whole sequence of selecting, filtering and deselecting leaves a single report.
    EXPECT_EQ(fileEvents(), std::vector<std::string>{"FD2506002002"});
}

// A proposed name, whether the check lets it pass, and the toast the user gets.
struct NameCheck {
    const char* name;
    bool allowed;
    const char* toast;
};

void PrintTo(const NameCheck& c, std::ostream* os) { *os << "name " << c.name; }

class FileLogicRenameCheckTest : public FileFixture, public ::testing::WithParamInterface<NameCheck> {};

// The check touches neither folder nor record; it answers yes or no and tells the user the reason
// for a no.
TEST_P(FileLogicRenameCheckTest, NewNamesAreCheckedBeforeAnythingMoves) {
    const auto project = seed("meeting");
    seed("taken");
    seed("my_notes");
    // No load and no onInit() here: the check is given the project and needs no list of rows.
    FileLogic logic;
    EXPECT_EQ(logic.isCreateDirectory(project, QString::fromUtf8(GetParam().name)), GetParam().allowed);
    EXPECT_EQ(toasts(), GetParam().toast[0] ? QStringList{QString::fromUtf8(GetParam().toast)} : QStringList{});
}

// "my notes" is refused although the existing project is called "my_notes": the clash is about the
// folder a name leads to, and both names lead to the same one. Forbidden characters get a message
// of their own, different from that for a taken name.
INSTANTIATE_TEST_SUITE_P(Names, FileLogicRenameCheckTest,
                         ::testing::Values(NameCheck{"a.b", false, "文件名称不能包含字符\".\",\"*\",\"/\",\"\\\""},
                                           NameCheck{"a*b", false, "文件名称不能包含字符\".\",\"*\",\"/\",\"\\\""},
                                           NameCheck{"a\\b", false, "文件名称不能包含字符\".\",\"*\",\"/\",\"\\\""},
                                           NameCheck{"taken", false, "已存在同名文件。"},
                                           NameCheck{"my notes", false, "已存在同名文件。"},
                                           NameCheck{"fresh name", true, ""}));

// The rename writes to the database and the row learns of it as it would of a change made
// elsewhere, so the new name may appear a little after the task has ended.
TEST_F(FileLogicTest, ARenameReachesTheRowThroughItsWatcherAndIsReported) {
    const auto project = seed("meeting");
    FileLogic* logic = registerLogic();
    QSignalSpy changed(logic, &FileLogic::rowChanged);
    awaitTask(logic->rename(logic->state.projects[0], "kick-off"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic->state.projects[0].fileName == "kick-off"; }, 2000));
    // Two signals would mean that the row had been changed directly as well as through its
    // watcher, or was watched twice.
    EXPECT_EQ(changed.count(), 1) << "one watcher per listed project";
    EXPECT_EQ(toasts(), QStringList{"文件名修改成功"});
    const auto sent = events->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, "FD2506004002");
    EXPECT_EQ(sent[0].udmap["fileId"], "f-meeting");
    EXPECT_EQ(sent[0].udmap["newFileName"], "kick-off");

    // A folder that has gone: the move fails and the record stays.
    ProjectInfo gone = seed("vanished");
    QDir(gone.path).removeRecursively();
    // The record is written for a folder that could be moved; with the folder gone the stored name
    // must stay, or the record would point at nothing.
    awaitTask(logic->rename(gone, "anything"));
    EXPECT_EQ(stored(gone.id).fileName, "vanished");
    EXPECT_EQ(toasts().last(), "文件名修改失败");
}

// A rename whose folder must be copied (another file system) onto a full
// disk (a real small tmpfs under the day's folder) names the full disk, in
// both languages; the project keeps its name.
TEST_F(FileLogicTest, ARenameOnAFullDiskSaysTheDiskIsFull) {
    // The folder has to exist first because the small disk is mounted on it.
    ASSERT_TRUE(QDir().mkpath(dayFolder()));
    SmallDisk small;
    if (!small.mount(QFile::encodeName(dayFolder()).toStdString(), 256)) GTEST_SKIP() << "no private mount here";
    // Seeded after the mount, so that the project's folder lies on the small disk.
    const ProjectInfo project = seed("weekly");
    QFile wav(project.path + "/weekly.wav");
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    // Gives the folder 64 KiB of content, so that copying it needs room the filled disk does not
    // have.
    wav.write(QByteArray(64 * 1024, 'w'));
    wav.close();
    FileLogic* logic = registerLogic();
    // EXDEV is what a rename across file systems returns. Forcing it sends the rename down the
    // copying path, although both folders are on the same disk here.
    QuarnUtil::store()->renameSteps().renameFolder = [](const QString&, const QString&) { return EXDEV; };
    // Filled last, once the recording is written and the list is loaded, so that the rename is the
    // step that runs out of room.
    ASSERT_TRUE(small.fill());

    awaitTask(logic->rename(logic->state.projects[0], "monthly"));
    EXPECT_EQ(toasts().last(), "文件名修改失败：磁盘空间已满");
    // Static, so that the object made current stays alive after the test body has ended.
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    AppLocalizations::setCurrent(english);
    awaitTask(logic->rename(logic->state.projects[0], "monthly"));
    // Switched back before the checks: the current language is shared by the whole process, and
    // other tests expect the Chinese texts.
    AppLocalizations::setCurrent(chinese);
    EXPECT_EQ(toasts().last(), "Renaming failed: the disk is full");
    EXPECT_EQ(stored(project.id).fileName, "weekly");
    // The copy failed half-way, and the source must still be complete.
    EXPECT_TRUE(QFileInfo(project.path + "/weekly.wav").isFile());
}

// A batch is reported once with all its ids, where single deletes would send one report for each
// project.
TEST_F(FileLogicTest, ABatchDeleteSendsOneReportAndLeavesNoSelection) {
    const auto a = seed("a");
    const auto b = seed("b");
    const auto c = seed("c");
    seed("kept");
    FileLogic* logic = registerLogic();
    // Selected in an order that is neither that of the list nor that of creation. The report below
    // lists the ids in this same order, b, a, c.
    for (const auto& p : {b, a, c}) logic->toggleProjectSelection(p, true);
    awaitTask(logic->batchDelete());
    EXPECT_EQ(names(logic->state.projects), QStringList{"kept"});
    EXPECT_FALSE(logic->state.hasSelection());
    EXPECT_FALSE(logic->state.isSelectAll());
    EXPECT_FALSE(QDir(a.path).exists());
    const auto sent = events->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, "FD2506005002");
    EXPECT_EQ(sent[0].udmap["fileId"], "[f-b, f-a, f-c]");
    EXPECT_EQ(sent[0].udmap["fileNumber"], 3);

    awaitTask(logic->deleteProject(logic->state.projects[0]));
    EXPECT_TRUE(logic->state.projects.empty());
    // A single delete has an event id of its own. fileEvents() sorts, so it stands first here
    // although it was sent second.
    EXPECT_EQ(fileEvents(), (std::vector<std::string>{"FD2506004003", "FD2506005002"}));
}

// A delete the database refuses: "删除失败" is shown, the row stays and
// nothing that was not deleted is reported; a batch reports what went.
TEST_F(FileLogicTest, AFailedDeleteIsShownKeepsItsRowAndIsNotReported) {
    const auto stuck = seed("stuck");
    const auto a = seed("a");
    const auto c = seed("c");
    FileLogic* logic = registerLogic();
    // Planted after seeding and loading; it refuses the delete of this one project, so the others
    // can still go.
    refuseDeletingProjects(QuarnUtil::store()->databaseFile(), {"f-stuck"});

    awaitTask(logic->deleteProject(stuck));
    EXPECT_EQ(toasts(), QStringList{"删除失败"});
    EXPECT_TRUE(names(logic->state.projects).contains("stuck"));
    EXPECT_EQ(stored(stuck.id).fileName, "stuck");
    EXPECT_TRUE(QDir(stuck.path).exists());
    EXPECT_TRUE(fileEvents().empty());

    // The refused project stands in the middle, so the batch has to carry on after a failure to
    // reach "c".
    for (const auto& p : {a, stuck, c}) logic->toggleProjectSelection(p, true);
    awaitTask(logic->batchDelete());
    // One from the single delete and one from this batch.
    EXPECT_EQ(toasts().count("删除失败"), 2);
    EXPECT_EQ(names(logic->state.projects), QStringList{"stuck"});
    EXPECT_TRUE(QDir(stuck.path).exists());
    auto sent = events->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, "FD2506005002");
    // The refused project is missing from both the ids and the number, so the report tells what
    // was really deleted.
    EXPECT_EQ(sent[0].udmap["fileId"], "[f-a, f-c]");
    EXPECT_EQ(sent[0].udmap["fileNumber"], 2);

    // Nothing deleted at all: no report.
    logic->toggleProjectSelection(stuck, true);
    // The batch now holds just the refused project. It shows its failure, and the number of
    // reports stays at 1.
    awaitTask(logic->batchDelete());
    EXPECT_EQ(toasts().count("删除失败"), 3);
    EXPECT_EQ(names(logic->state.projects), QStringList{"stuck"});
    EXPECT_EQ(events->events().size(), 1u);
}

// A folder that cannot be removed (immutable): the delete fails with
// "删除失败：没有权限" ("Deletion failed: permission denied" in English),
// the row and every file stay, and a batch deletes the others.
TEST_F(FileLogicTest, AFolderThatCannotBeRemovedKeepsItsRowAndSaysSo) {
    const auto stuck = seed("stuck");
    const auto other = seed("other");
    // Written before the folder is made immutable, as no file can be added afterwards.
    QFile wav(stuck.path + "/stuck.wav");
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    wav.write("RIFF");
    wav.close();
    ImmutableFolder immutable(stuck.path);
    // Setting the flag needs support from the file system and the right to do it, so the test is
    // skipped where it cannot be set.
    if (!immutable.ok()) GTEST_SKIP() << "this file system cannot make a folder immutable";
    FileLogic* logic = registerLogic();

    awaitTask(logic->deleteProject(stuck));
    EXPECT_EQ(toasts(), QStringList{"删除失败：没有权限"});
    EXPECT_TRUE(names(logic->state.projects).contains("stuck"));
    // The file must still be there: a delete that emptied the folder before failing would lose the
    // recording and keep its row.
    EXPECT_TRUE(QFileInfo(stuck.path + "/stuck.wav").isFile());

    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    AppLocalizations::setCurrent(english);
    // One project that can go and one that cannot, to show that the failure stays with its own
    // project.
    for (const auto& p : {other, stuck}) logic->toggleProjectSelection(p, true);
    awaitTask(logic->batchDelete());
    AppLocalizations::setCurrent(chinese);
    EXPECT_TRUE(toasts().contains("Deletion failed: permission denied")) << toasts().join(", ").toStdString();
    EXPECT_EQ(names(logic->state.projects), QStringList{"stuck"});
    EXPECT_EQ(stored(stuck.id).fileName, "stuck");
    EXPECT_FALSE(QDir(other.path).exists());
    EXPECT_TRUE(QFileInfo(stuck.path + "/stuck.wav").isFile());
}

// The database on a real small disk, full: a reader holds its snapshot, so
// the write-ahead log cannot start over and the delete's first write needs
// new pages. The delete names the full disk and keeps the project whole;
// with room again (and the reader gone) it goes.
TEST_F(FileLogicTest, ADeleteWhoseDatabaseCannotWriteOnAFullDiskSaysTheDiskIsFull) {
    const ProjectInfo project = seed("weekly");
    const QString databaseFolder = support() + "/database";
    const QString databaseFile = databaseFolder + "/default.sqlite";
    // Closed before its file is read, so that the copy is not taken while the store is writing.
    QuarnUtil::closeQuarn();
    QFile original(databaseFile);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Read into memory before the mount, because the mounted disk hides the folder's earlier
    // contents.
    const QByteArray image = original.readAll();
    original.close();
    SmallDisk small;
    if (!small.mount(QFile::encodeName(databaseFolder).toStdString(), 1024)) GTEST_SKIP() << "no private mount here";
    QFile moved(databaseFile);
    ASSERT_TRUE(moved.open(QIODevice::WriteOnly));
    ASSERT_EQ(moved.write(image), image.size());
    moved.close();
    // Opened again through the same path, which now leads to the copy on the small disk.
    ASSERT_TRUE(awaitTask(QuarnUtil::initQuarn(support(), [] { return fw::Clock::instance().now(); })));
    const ProjectInfo other = seed("other");  // frames in the log, which the reader's snapshot takes in
    FileLogic* logic = registerLogic();

    // A connection of its own, outside the store, so that its open read transaction stays
    // independent of the store's work.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(databaseFile.toUtf8().constData(), &reader), SQLITE_OK);
    // BEGIN alone takes no snapshot in SQLite; the first read does. The SELECT is therefore what
    // pins the log.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM \"ProjectInfo\";", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Filled after the reader has its snapshot; from here on a write needs pages the disk cannot
    // give.
    ASSERT_TRUE(small.fill());

    // Covers a project that came over with the copied file and one written since.
    for (const ProjectInfo& row : {project, other}) {
        SCOPED_TRACE(row.fileName.toStdString());
        awaitTask(logic->deleteProject(row));
        EXPECT_EQ(toasts().last(), "删除失败：磁盘空间已满");
        // Record and folder are checked together: a failed delete must not leave one without the
        // other.
        EXPECT_EQ(stored(row.id).fileName, row.fileName);
        EXPECT_TRUE(QDir(row.path).exists());
    }
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    AppLocalizations::setCurrent(english);
    logic->toggleProjectSelection(project, true);
    awaitTask(logic->batchDelete());
    AppLocalizations::setCurrent(chinese);
    EXPECT_EQ(toasts().last(), "Deletion failed: the disk is full");
    EXPECT_EQ(names(logic->state.projects).size(), 2);
    EXPECT_TRUE(fileEvents().empty()) << "nothing was deleted";

    // Room comes back first and then the reader's transaction ends, which removes both obstacles
    // before the delete is tried again.
    small.free();
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    awaitTask(logic->deleteProject(project));
    EXPECT_EQ(names(logic->state.projects), QStringList{"other"});
    EXPECT_FALSE(QDir(project.path).exists());
    QuarnUtil::closeQuarn();  // before the small disk goes
}

// Rows planted with a folder outside the project tree: a delete, alone or
// in a batch, removes the row, leaves that folder whole and says so.
TEST_F(FileLogicTest, DeletingARowWhoseFolderLiesOutsideTheTreeSaysTheFolderWasLeft) {
    QTemporaryDir outside;
    // Seeds an ordinary project and then points its record at a folder outside the tree, with a
    // file in it that must survive.
    const auto planted = [&](const QString& name) {
        ProjectInfo p = seed(name);
        p.path = outside.filePath(name);
        EXPECT_TRUE(QDir().mkpath(p.path));
        QFile file(p.path + "/mine.txt");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's");
        file.close();
        EXPECT_TRUE(awaitTask(QuarnUtil::updateProject(p)));
        return p;
    };
    const ProjectInfo alone = planted("alone");
    const ProjectInfo inBatch = planted("inBatch");
    const ProjectInfo ordinary = seed("ordinary");
    FileLogic* logic = registerLogic();
    // Says that the record was deleted and that its folder, lying outside the recordings folder,
    // was not.
    const QString told = QStringLiteral("已删除记录；其文件夹不在录音文件夹内，未删除");

    awaitTask(logic->deleteProject(alone));
    EXPECT_EQ(toasts(), QStringList{told});
    EXPECT_FALSE(names(logic->state.projects).contains("alone"));
    // The query itself succeeds and finds nothing, so the record is really gone and not merely
    // unlisted.
    EXPECT_FALSE(awaitTask(QuarnUtil::findProjectById(alone.id)).value().has_value());
    EXPECT_TRUE(QFileInfo(alone.path + "/mine.txt").isFile()) << "nothing outside the tree is touched";

    for (const auto& p : {inBatch, ordinary}) logic->toggleProjectSelection(p, true);
    awaitTask(logic->batchDelete());
    // One from the single delete and one from the batch; the ordinary project adds none and its
    // folder is removed as usual.
    EXPECT_EQ(toasts().count(told), 2) << toasts().join(", ").toStdString();
    EXPECT_TRUE(logic->state.projects.empty());
    EXPECT_TRUE(QFileInfo(inBatch.path + "/mine.txt").isFile());
    EXPECT_FALSE(QDir(ordinary.path).exists());
}

TEST_F(FileLogicTest, AFailedQueryEndsTheLoadAndTheNextLoadRuns) {
    seed("one");
    FileLogic logic;
    // Called by hand because no registry does it for a controller on the stack.
    logic.onInit();
    // With the store closed the page query fails, which is the failure this half of the test
    // needs.
    QuarnUtil::closeQuarn();
    awaitTask(logic.initProjects());
    EXPECT_FALSE(logic.state.isLoading()) << "a failed query must not leave the spinner on";
    EXPECT_TRUE(logic.state.projects.empty());
    // A failed load is not an empty page: hasMore() stays true, so the list is not taken for
    // finished.
    EXPECT_TRUE(logic.state.hasMore());

    ASSERT_TRUE(awaitTask(QuarnUtil::initQuarn(support(), [] { return fw::Clock::instance().now(); })));
    awaitTask(logic.initProjects());
    EXPECT_EQ(names(logic.state.projects), QStringList{"one"});
    // A count that fails after a page arrived ends the load the same way.
    logic.queries().getTotalProjectNum =
        [](QString, QString, std::vector<std::int64_t>) -> QCoro::Task<engine::Result<quarn::ProjectCount>> {
        // Replaces the count alone, so the page query before it still succeeds and the failure
        // comes in the second half of the load.
        co_return engine::Result<quarn::ProjectCount>::fail("count failed");
    };
    awaitTask(logic.initProjects());
    EXPECT_FALSE(logic.state.isLoading());
    // The page that had arrived is not kept without its total, and the row of the load before is
    // gone as well.
    EXPECT_TRUE(logic.state.projects.empty());
}

// A query held open until the test releases it.
struct Gate {
    // Set once a search is waiting; calling it lets that search go on.
    std::function<void(bool)> open;
    // Read when a search starts, so clearing it affects later searches but does not wake one that
    // is already waiting.
    bool holding = true;
    int calls = 0;
};

// The settings are taken by value because the coroutine outlives the call that started it. The
// gate is a pointer and has to live until the search has ended.
QCoro::Task<engine::Result<quarn::ProjectPage>> gatedSearch(Gate* gate, QString key, bool desc, quarn::PageCursor after,
                                                            QString sort, QString scene) {
    ++gate->calls;
    if (gate->holding) {
        // Stores the resolver instead of calling it, so the coroutine stays suspended until the
        // test does so.
        std::function<void(std::function<void(bool)>)> wait = [gate](std::function<void(bool)> resolve) {
            gate->open = resolve;
        };
        co_await fw::awaitCallback<bool>(std::move(wait));
    }
    // Runs the real query with the settings the search was started with, so a held first load does
    // come back with rows of the old filter.
    auto page = co_await QuarnUtil::searchProjectsPage(key, desc, after, sort, scene);
    co_return page;
}

// Two loads must not run side by side. A reset asks for the running page to be cancelled, waits
// for that load to end, drops its rows and then loads once with the new settings.
TEST_F(FileLogicTest, AResetDuringALoadDropsItsRowsAndLoadsTheNewSettingsAfterIt) {
    seed("t1");
    seed("x1", "translation");
    FileLogic logic;
    logic.onInit();
    Gate gate;
    logic.queries().searchProjects = [&gate](QString key, bool desc, quarn::PageCursor after, QString sort,
                                             QString scene) {
        return gatedSearch(&gate, key, desc, after, sort, scene);
    };
    int cancels = 0;
    logic.queries().cancelPages = [&cancels] { ++cancels; };
    bool firstDone = false, resetDone = false;
    // The task starts running at once and stops at the gate, so the load is already under way on
    // the next line.
    auto first = logic.initProjects().then([&] { firstDone = true; });
    ASSERT_TRUE(logic.state.isLoading());
    EXPECT_EQ(cancels, 0);
    // Changes the filter while the first search is still held.
    auto reset = logic.updateButtonFilter("translation").then([&] { resetDone = true; });
    EXPECT_EQ(gate.calls, 1) << "a reset during a load issues no query of its own";
    EXPECT_EQ(cancels, 1) << "the running load's page, no longer wanted, is ended early";
    // Cleared before the gate opens: the search of the reset follows straight after, and it would
    // otherwise be held with nobody to release it.
    gate.holding = false;
    gate.open(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstDone && resetDone; }, 2000));
    // The held search and one for the new settings, with none wasted in between.
    EXPECT_EQ(gate.calls, 2);
    EXPECT_EQ(names(logic.state.projects), QStringList{"x1"}) << "no rows of the old settings";
    EXPECT_FALSE(logic.state.isLoading());
}

TEST_F(FileLogicTest, ARowWhoseSortTimeMovesAcrossAPageIsListedOnceAndWatchersEndWithTheController) {
    PrefUtil::setValue<bool>("isDesc", false);  // oldest first: a touched row moves to the end
    const auto all = seedMany(25);
    FileLogic* logic = registerLogic();
    QSignalSpy changed(logic, &FileLogic::rowChanged);
    // Oldest first, row 5 is rec005 on the first page. Once touched it sorts behind the rows not
    // loaded yet, so the second page can bring it a second time.
    ProjectInfo moved = stored(logic->state.projects[5].id);
    clock.advance(60'000);
    ASSERT_TRUE(awaitTask(QuarnUtil::updateProject(moved)));  // now first by updateTime
    settle();
    EXPECT_EQ(changed.count(), 1);
    awaitTask(logic->loadMoreProjects());
    std::set<std::int64_t> ids;
    // Fails if rec005 was listed again by the second page.
    for (const auto& p : logic->state.projects) EXPECT_TRUE(ids.insert(p.id).second) << p.fileName.toStdString();

    awaitTask(logic->initProjects());  // the second load watches each row once, not twice
    settle();                          // (each watcher's first delivery)
    // Discards the signals of the first deliveries, so that the count below belongs to the one
    // update that follows.
    changed.clear();
    moved = stored(logic->state.projects[3].id);
    ASSERT_TRUE(awaitTask(QuarnUtil::updateProject(moved)));
    settle();
    // A watcher left over from the earlier load would add a second signal.
    EXPECT_EQ(changed.count(), 1);

    // Destroys the controller while its rows are still listed; the update after it would reach
    // freed memory if a watcher had been left behind.
    fw::Registry::instance().remove<FileLogic>();
    ASSERT_TRUE(awaitTask(QuarnUtil::updateProject(moved)));
    settle();  // no watcher of the released controller runs (it is deleted by now)
    EXPECT_EQ(all.size(), 25u);
}

}  // namespace
