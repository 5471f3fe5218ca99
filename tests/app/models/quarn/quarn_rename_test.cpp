// Renaming a project: folder, files and records move together (the folder
// in place, or copied when the file system refuses: another file system),
// every failure leaves the database and the disk as they were, and so does
// the next start after a process that ended in the middle of a rename.
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "tests/app/models/quarn/quarn_test_support.h"
#include "tests/support/await_task.h"

namespace quarn::test {
namespace {

// The tests run a store against a real folder tree and database file and compare both before and
// after a rename. A shared fixture builds one project, and its helpers take the two snapshots:
// disk() for files and folders, records() for the rows. Each group then bends one part of the
// rename through renameSteps(): the folder rename is made to fail, the copy is replaced or held on
// its thread, or a forked child is killed when a chosen point is reached. Steps belong to an open
// store, so they must be set on the store that does the rename. The crash tests reopen the file
// and call finishInterruptedRenames() before they look at the result.
const QString kOldName = QString::fromUtf8("2025_03_14_09_05_内录_会议模式_录音");

// Holds one project with three registered files and two that no record mentions. The derived
// fixtures reuse it, so a change to these files must also be made in the expected lists below,
// expectAgreeingOn() included.
class RenameTest : public StoreFixture {
public:
    // The base SetUp runs first because makeProject() and addFile() need its store. Each
    // registered name begins with kOldName, the part a rename replaces: "_ast_original.json" stays
    // behind the new stem.
    void SetUp() override {
        StoreFixture::SetUp();
        m_project = makeProject(kOldName);
        addFile(m_project, kOldName + ".wav", "audio", QString("mono_wav"), QString(""), QByteArray(32044, 'w'));
        addFile(m_project, kOldName + ".opus", "audio", QString("mono_opus"), QString(""), "opus bytes");
        addFile(m_project, kOldName + "_ast_original.json", "json", QString(""), QString("ast_original"), "[]");
        // These two must travel with the folder under their own names, as nothing in the database
        // lists them.
        writeFile(m_project.path + "/notes.txt", "unregistered");
        // The length is passed because the content begins with a zero byte; read as a C string it
        // would be empty.
        writeFile(m_project.path + "/extra/a.bin", QByteArray("\x00\x01\x02", 3));
    }

    // An ASSERT here ends only this helper, not the test that called it; the failure is still
    // recorded.
    static void writeFile(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Every file below the support folder but the database, with its bytes.
    std::map<QString, QByteArray> disk() const {
        // Keys are paths relative to the project root with a leading slash, so a day folder
        // appears as "/2025/03/14". Hidden entries are listed too, so a leftover with a dot name
        // would show up in a comparison.
        std::map<QString, QByteArray> files;
        QDirIterator it(projectRoot(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            // A folder cannot be opened as a file and so gets the marker "<dir>"; that way an
            // empty folder left behind or lost also changes the map.
            files[path.mid(projectRoot().size())] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<dir>");
        }
        return files;
    }

    std::string records() const {
        // updateTime is part of both lists, so a failed rename that restored the names but kept a
        // new time would still be noticed. In SQL, group_concat over no rows is NULL and makes the
        // whole joined value NULL.
        return rawScalar(databaseFile(),
                         "SELECT (SELECT group_concat(id || '|' || fileName || '|' || path || '|' || updateTime, ';') "
                         "FROM ProjectInfo) || '#' || (SELECT group_concat(id || '|' || fileName || '|' || filePath || "
                         "'|' || updateTime, ';') FROM FileInfo)");
    }

    QString dayFolder() const { return QFileInfo(m_project.path).absolutePath(); }

    void crossDevice() {
        // The replacement returns the error number as its result and touches nothing on disk.
        // EXDEV is the one error these tests expect to lead to a copy; compare the EACCES case
        // below, which must simply fail.
        store().renameSteps().renameFolder = [](const QString&, const QString&) { return EXDEV; };
    }
    void refuseFileUpdates() {
        // The trigger is stored in the database file, so it also stops the store's own connection.
        // It fires for updates of FileInfo rows only, which leaves reads and inserts working.
        rawSql(databaseFile(),
               "CREATE TRIGGER refuse BEFORE UPDATE ON FileInfo BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // A rename keeps the inode number and a copy gets a new one, which is how the tests tell the
    // two apart. A path that cannot be read gives 0.
    static ino_t inodeOf(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }
    // A missing file reads as empty, so it differs from any expected content that is not empty.
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ProjectInfo m_project;
};

TEST_F(RenameTest, MovesFolderFilesAndRecordsToTheCleanedName) {
    // Taken before the call because a successful rename writes the new time, name and path into
    // m_project itself.
    const QDateTime before = m_project.updateTime;
    ASSERT_TRUE(store().renameFileName(m_project, "my meeting"));

    const QString folder = dayFolder() + "/my_meeting";
    EXPECT_EQ(m_project.fileName, "my meeting");  // the name as typed
    EXPECT_EQ(m_project.path, folder);
    EXPECT_GT(m_project.updateTime, before);
    EXPECT_FALSE(QFileInfo::exists(dayFolder() + "/" + kOldName));
    const std::map<QString, QByteArray> expected = {
        {"/2025/03/14/my_meeting", "<dir>"},
        {"/2025/03/14/my_meeting/my_meeting.wav", QByteArray(32044, 'w')},
        {"/2025/03/14/my_meeting/my_meeting.opus", "opus bytes"},
        {"/2025/03/14/my_meeting/my_meeting_ast_original.json", "[]"},
        {"/2025/03/14/my_meeting/notes.txt", "unregistered"},
        {"/2025/03/14/my_meeting/extra", "<dir>"},
        {"/2025/03/14/my_meeting/extra/a.bin", QByteArray("\x00\x01\x02", 3)},
    };
    auto files = disk();
    // The parent folders are in the snapshot but not at issue. With them gone the maps must match
    // exactly, so an old folder or stray file left anywhere below the root fails the test.
    files.erase("/2025");
    files.erase("/2025/03");
    files.erase("/2025/03/14");
    EXPECT_EQ(files, expected);

    const ProjectInfo stored = *store().findProjectById(m_project.id).value();
    EXPECT_EQ(stored.fileName, "my meeting");
    EXPECT_EQ(stored.path, folder);
    // A rename must not disturb the size, which is the length of the .wav written in SetUp.
    EXPECT_EQ(stored.size, 32044);
    std::vector<std::string> stems;
    const auto storedFiles = store().findByProjectInfoId(m_project.id);
    ASSERT_TRUE(storedFiles);
    for (const FileInfo& f : storedFiles.value()) {
        EXPECT_EQ(f.filePath, folder + "/" + f.fileName);
        EXPECT_GT(f.updateTime, before);
        stems.push_back(f.fileName.toStdString());
    }
    // An ordered comparison: findByProjectInfoId() has to return the files in the order they were
    // added.
    EXPECT_EQ(stems, (std::vector<std::string>{"my_meeting.wav", "my_meeting.opus", "my_meeting_ast_original.json"}));
}

TEST_F(RenameTest, RenamesTheFolderInPlaceSoALargeRecordingIsNeverCopied) {
    // 200 MB, sparse: what a copy would have had to move.
    constexpr qint64 kSize = 200LL * 1024 * 1024;
    const QString wav = m_project.path + "/" + kOldName + ".wav";
    // Growing the file leaves a hole instead of written data, so the test needs little real disk
    // space.
    ASSERT_TRUE(QFile::resize(wav, kSize));
    const ino_t folderInode = inodeOf(m_project.path);
    const ino_t wavInode = inodeOf(wav);
    bool copied = false;
    // Failing as well as setting the flag means an unexpected copy also makes the rename itself
    // fail, without moving 200 MB.
    store().renameSteps().copyContents = [&](const QString&, const QString&) {
        copied = true;
        return engine::Result<bool>::fail("no copy expected");
    };
    ASSERT_TRUE(store().renameFileName(m_project, "large one"));
    EXPECT_FALSE(copied);
    EXPECT_EQ(m_project.path, dayFolder() + "/large_one");
    EXPECT_FALSE(QFileInfo::exists(dayFolder() + "/" + kOldName));
    EXPECT_EQ(inodeOf(m_project.path), folderInode) << "the same folder, renamed";
    EXPECT_EQ(inodeOf(m_project.path + "/large_one.wav"), wavInode) << "the same file, not a copy";
    EXPECT_EQ(QFileInfo(m_project.path + "/large_one.wav").size(), kSize);
    EXPECT_EQ(store().findProjectById(m_project.id).value()->path, m_project.path);
}

TEST_F(RenameTest, CopiesWhenTheFileSystemRefusesToRenameAcrossDevices) {
    store().renameSteps().renameFolder = [](const QString&, const QString&) { return EXDEV; };
    const ino_t wavInode = inodeOf(m_project.path + "/" + kOldName + ".wav");
    ASSERT_TRUE(store().renameFileName(m_project, "copied"));
    EXPECT_EQ(m_project.path, dayFolder() + "/copied");
    EXPECT_FALSE(QFileInfo::exists(dayFolder() + "/" + kOldName));
    // The source still exists while its copy is written, so the two cannot share an inode number.
    EXPECT_NE(inodeOf(m_project.path + "/copied.wav"), wavInode);
    EXPECT_EQ(readAll(m_project.path + "/copied.wav"), QByteArray(32044, 'w'));
    EXPECT_EQ(readAll(m_project.path + "/extra/a.bin"), QByteArray("\x00\x01\x02", 3));
    const auto stored = store().findByProjectInfoId(m_project.id);
    ASSERT_TRUE(stored);
    for (const FileInfo& f : stored.value()) EXPECT_TRUE(QFileInfo(f.filePath).isFile()) << f.filePath.toStdString();
}

// One way for a rename to fail. The name becomes part of the test's name, so it must be unique and
// use only letters, digits and underscores. The arrange function gets the running fixture and may
// change files, rows or steps.
struct FailureCase {
    const char* name;
    const char* newName;
    std::function<void(RenameTest&)> arrange;
};

// RenameTest is already a test class, so only the parameter interface is added; TestWithParam
// would bring in a second test base.
class RenameFailure : public RenameTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RenameFailure, LeavesDatabaseAndDiskAsTheyWere) {
    // Must come before the snapshots, so that the damage a case does counts as the state to be
    // preserved.
    GetParam().arrange(*this);
    const auto diskBefore = disk();
    const auto recordsBefore = records();
    // A copy is passed so that m_project stays as the reference: a failed rename must not alter
    // the caller's object either.
    ProjectInfo caller = m_project;
    EXPECT_FALSE(store().renameFileName(caller, QString::fromUtf8(GetParam().newName)));
    EXPECT_EQ(disk(), diskBefore);
    EXPECT_EQ(records(), recordsBefore);
    EXPECT_EQ(caller.fileName, m_project.fileName);
    EXPECT_EQ(caller.path, m_project.path);
}

// Cases may fail for different reasons but share one outcome. For example, "a/b" is cleaned to
// "a_b" and is refused because that folder is already there, not because of the slash.
INSTANTIATE_TEST_SUITE_P(
    Table, RenameFailure,
    ::testing::Values(
        FailureCase{"registered_file_missing", "renamed",
                    [](RenameTest& t) { QFile::remove(t.m_project.path + "/" + kOldName + ".opus"); }},
        FailureCase{"folder_removed_behind_our_back", "renamed",
                    [](RenameTest& t) { QDir(t.m_project.path).removeRecursively(); }},
        FailureCase{"sibling_folder_exists", "renamed",
                    [](RenameTest& t) {
                        QDir().mkpath(t.dayFolder() + "/renamed");
                        // The file inside shows whether the other folder was merged into, replaced
                        // or emptied.
                        RenameTest::writeFile(t.dayFolder() + "/renamed/theirs.txt", "keep");
                    }},
        FailureCase{"sibling_file_exists", "renamed",
                    [](RenameTest& t) { RenameTest::writeFile(t.dayFolder() + "/renamed", "a file"); }},
        FailureCase{"dot", ".", [](RenameTest&) {}}, FailureCase{"dot_dot", "..", [](RenameTest&) {}},
        FailureCase{"slashes_become_one_name_that_exists", "a/b",
                    [](RenameTest& t) { QDir().mkpath(t.dayFolder() + "/a_b"); }},
        FailureCase{"project_deleted_meanwhile", "renamed",
                    [](RenameTest& t) { ASSERT_TRUE(t.store().deleteProject(t.m_project.id)); }},
        FailureCase{"stored_folder_outside_the_root", "renamed",
                    [](RenameTest& t) {
                        // Static so that the folder outlives this lambda; a local one would be
                        // deleted on return, before the rename is tried.
                        static QTemporaryDir outside;
                        ProjectInfo moved = *t.store().findProjectById(t.m_project.id).value();
                        moved.path = outside.path();
                        ASSERT_TRUE(t.store().updateProject(moved));
                    }},
        FailureCase{"stored_file_name_reaches_out", "renamed",
                    [](RenameTest& t) {
                        // From the project folder, "../outside.wav" leads to exactly this file. It
                        // exists so that a rename that followed the stored name would find
                        // something to move, and disk() would show it.
                        RenameTest::writeFile(t.dayFolder() + "/outside.wav", "not ours");
                        rawSql(t.databaseFile(),
                               "UPDATE FileInfo SET fileName = '../outside.wav' WHERE audioType = 'mono_wav'");
                    }},
        FailureCase{"json_type_with_separators", "renamed",
                    [](RenameTest& t) {
                        // Used as part of a file name, this value would lead out of the project
                        // folder, so the rename must be refused.
                        rawSql(t.databaseFile(),
                               "UPDATE FileInfo SET jsonType = '../../escaped' WHERE fileType = 'json'");
                    }},
        FailureCase{"database_refuses_the_write", "renamed", &RenameTest::refuseFileUpdates},
        FailureCase{"file_system_refuses_the_rename", "renamed",
                    [](RenameTest& t) {
                        // Unlike EXDEV this error must not start a copy.
                        t.store().renameSteps().renameFolder = [](const QString&, const QString&) { return EACCES; };
                    }},
        // Across file systems the folder is copied; each failure removes the copy.
        FailureCase{"cross_device_copy_fails", "renamed",
                    [](RenameTest& t) {
                        t.crossDevice();
                        t.store().renameSteps().copyContents = [](const QString& from, const QString& to) {
                            FileUtil::copyDirectoryContents(from, to);  // most of it arrived, then the disk filled
                            return engine::Result<bool>::fail("No space left on device");
                        };
                    }},
        FailureCase{"cross_device_registered_file_missing", "renamed",
                    [](RenameTest& t) {
                        t.crossDevice();
                        QFile::remove(t.m_project.path + "/" + kOldName + ".opus");
                    }},
        FailureCase{"cross_device_database_refuses_the_write", "renamed",
                    [](RenameTest& t) {
                        // With both set, the folder has been copied by the time the database
                        // refuses, so the copy has to be undone as well.
                        t.crossDevice();
                        t.refuseFileUpdates();
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Through QuarnUtil the copy runs on a worker thread while the UI loop goes
// on and renameBusy() is true; a second rename of the same project meanwhile
// is refused.
class RenameCopyTest : public RenameTest {
public:
    void SetUp() override {
        RenameTest::SetUp();
        openThroughQuarnUtil();
        // Comes after openThroughQuarnUtil() because the steps are set on whichever store is open
        // at that moment.
        crossDevice();
        m_busyListener = QuarnUtil::renameBusy().listen([this](bool busy) { m_busySeen.push_back(busy); });
    }
    void TearDown() override {
        // The listener captures this fixture, so it has to go before the fixture does.
        QuarnUtil::renameBusy().unlisten(m_busyListener);
        RenameTest::TearDown();
    }
    // A copy that waits until the test lets it go on, then does `copy`.
    void holdCopy(std::function<engine::Result<bool>(const QString&, const QString&)> copy) {
        // The function is captured by value because the step runs long after holdCopy() has
        // returned.
        store().renameSteps().copyContents = [this, copy](const QString& from, const QString& to) {
            // Written on the worker thread and read by the test only after the rename has ended,
            // so it needs no lock; m_release is atomic because both threads use it during the
            // copy.
            m_copyThread = std::this_thread::get_id();
            while (!m_release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return copy(from, to);
        };
    }
    // Renames, and while the copy is held checks that the UI loop runs and
    // a second rename is refused.
    bool renameWhileHeld(const QString& newName) {
        // Empty means not finished yet, which a plain bool could not tell from a rename that
        // failed.
        std::optional<bool> result;
        auto task = QuarnUtil::renameFileName(m_project, newName).then([&](bool ok) { result = ok; });
        EXPECT_FALSE(result.has_value()) << "the copy should still be held";
        EXPECT_TRUE(QuarnUtil::renameBusy().value());
        ProjectInfo again = m_project;
        // This must be refused at once. If it waited for the first rename it would never end,
        // because m_release is still false here. The checks up to this point are EXPECTs, so a
        // failed one still reaches the release and the worker is not left looping.
        EXPECT_FALSE(awaitTask(QuarnUtil::renameFileName(again, "another")));
        m_release = true;
        // Waiting runs the event loop, which the continuation needs to deliver its result; after
        // 10 seconds the test gives up and reports false.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        return result.value_or(false);
    }

    std::atomic<bool> m_release{false};
    std::thread::id m_copyThread;
    std::vector<bool> m_busySeen;
    int m_busyListener = 0;
};

TEST_F(RenameCopyTest, CopiesOffTheUiThreadWhileTheUiIsToldItIsBusy) {
    holdCopy(&FileUtil::copyDirectoryContents);
    ASSERT_TRUE(renameWhileHeld("copied"));
    // This test's own thread plays the UI thread, so the copy must have seen a different id.
    EXPECT_NE(m_copyThread, std::this_thread::get_id());
    EXPECT_EQ(m_busySeen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(QuarnUtil::renameBusy().value());
    EXPECT_EQ(m_project.path, dayFolder() + "/copied");
    EXPECT_FALSE(QFileInfo::exists(dayFolder() + "/" + kOldName));
    EXPECT_EQ(readAll(m_project.path + "/copied.wav"), QByteArray(32044, 'w'));
    EXPECT_EQ(store().findProjectById(m_project.id).value()->path, m_project.path);
}

TEST_F(RenameCopyTest, AFailedCopyLeavesRecordsAndFoldersAgreeing) {
    const auto diskBefore = disk();
    const auto recordsBefore = records();
    holdCopy([](const QString& from, const QString& to) {
        FileUtil::copyDirectoryContents(from, to);
        return engine::Result<bool>::fail("No space left on device");
    });
    EXPECT_FALSE(renameWhileHeld("copied"));
    // Busy has to end after a failure too, or the UI would stay locked in that state.
    EXPECT_EQ(m_busySeen, (std::vector<bool>{true, false}));
    EXPECT_EQ(disk(), diskBefore);
    EXPECT_EQ(records(), recordsBefore);
    EXPECT_EQ(m_project.fileName, kOldName);
}

// A rename the process did not live to finish: a forked child renames the
// project and is killed at one moment between the rename's steps; the
// store is then opened and settled as the next start does, and database
// and disk must agree on the old name or the new, with every file there.
const QString kCrashNewName = QStringLiteral("team sync");
// The cleaned form of kCrashNewName. The record keeps the name as typed while the folder and files
// use this one, so both are checked.
const QString kCrashNewFolder = QStringLiteral("team_sync");

// One moment to die at. The occurrence counts from 1 and matters for points reached once per file:
// with FileRenamed and 2, the first file sets the count to 1 and passes, the second makes it 2 and
// the process is killed.
struct CrashCase {
    const char* name;
    bool crossDevice;  // the folder is copied instead of renamed
    RenamePoint point;
    int occurrence;  // killed the n-th time the point is reached
    bool renamed;    // the next start finds the new name, else the old
};

// Lets the test framework print the case by its name instead of its raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class RenameCrash : public RenameTest, public ::testing::WithParamInterface<CrashCase> {
public:
    // The rename in a child process of its own (its own connection to the
    // file), killed outright at the case's moment.
    void renameInChildKilledAt(const CrashCase& c) {
        // Closed before the fork because an SQLite connection must not be carried into a child
        // process. The parent has no store afterwards until reopen() is called.
        m_store.reset();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            auto opened = QuarnStore::open(support());
            // The child leaves through _exit so that it runs no destructors or exit handlers of
            // the parent's test, such as those that delete the temporary folder. Code 10 means the
            // store did not open.
            if (!opened) ::_exit(10);
            RenameSteps& steps = opened.value()->renameSteps();
            if (c.crossDevice) steps.renameFolder = [](const QString&, const QString&) { return EXDEV; };
            int seen = 0;
            steps.reached = [&](RenamePoint point) {
                // The count goes up only when the point matches. SIGKILL cannot be caught, so
                // nothing in the child gets to roll back or tidy up.
                if (point == c.point && ++seen == c.occurrence) ::kill(::getpid(), SIGKILL);
            };
            ProjectInfo project = m_project;
            opened.value()->renameFileName(project, kCrashNewName);
            ::_exit(11);  // the moment never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Being killed by the signal is the only accepted end. A normal exit means the case tested
        // nothing, and the message then shows the exit code, or -1 if there was none.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }

    // The day folder's entries, the project folder's tree and the records,
    // which must all tell the same story.
    void expectAgreeingOn(const QString& name, const QString& folderName) {
        const QString folder = dayFolder() + "/" + folderName;
        // Exactly one entry may remain, so a half-made copy or an old folder still waiting for
        // removal fails here.
        EXPECT_EQ(QDir(dayFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{folderName});
        const auto stored = store().findProjectById(m_project.id);
        ASSERT_TRUE(stored && stored.value());
        EXPECT_EQ(stored.value()->fileName, name);
        EXPECT_EQ(stored.value()->path, folder);

        // Files are named after the cleaned name: "team sync" gives "team_sync.wav".
        const QString stem = FileUtil::sanitizeFileName(name);
        const std::map<QString, QByteArray> expected = {
            {stem + ".wav", QByteArray(32044, 'w')},
            {stem + ".opus", "opus bytes"},
            {stem + "_ast_original.json", "[]"},
        };
        const auto files = store().findByProjectInfoId(m_project.id);
        ASSERT_TRUE(files);
        std::map<QString, QByteArray> registered;
        for (const FileInfo& f : files.value()) {
            EXPECT_EQ(f.filePath, folder + "/" + f.fileName);
            // Reads through the recorded path, so a record pointing at a missing file yields empty
            // content and the maps differ.
            registered[f.fileName] = readAll(f.filePath);
        }
        EXPECT_EQ(registered, expected);
        EXPECT_EQ(readAll(folder + "/notes.txt"), "unregistered");
        EXPECT_EQ(readAll(folder + "/extra/a.bin"), QByteArray("\x00\x01\x02", 3));
        // The iterator promises no order, so both lists are sorted before they are compared. This
        // catches extra files that no record mentions.
        QStringList tree;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) tree << it.next().mid(folder.size() + 1);
        QStringList expectedTree{stem + ".opus", stem + ".wav", stem + "_ast_original.json",
                                 "extra",        "extra/a.bin", "notes.txt"};
        tree.sort();
        expectedTree.sort();
        EXPECT_EQ(tree, expectedTree);
        // A row left here would be acted on again at a later start.
        EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM PendingRename"), "0");
    }
};

TEST_P(RenameCrash, TheNextStartFindsDatabaseAndDiskAgreeing) {
    const CrashCase& c = GetParam();
    renameInChildKilledAt(c);
    // The child's replaced steps died with it, so settling runs with the real file system calls,
    // even for the copy cases.
    reopen();
    ASSERT_TRUE(store().finishInterruptedRenames());
    if (c.renamed)
        expectAgreeingOn(kCrashNewName, kCrashNewFolder);
    else
        expectAgreeingOn(kOldName, kOldName);

    // Settled for good: a second start changes nothing, and the project
    // can be renamed again.
    ASSERT_TRUE(store().finishInterruptedRenames());
    // Read afresh because m_project still carries the old name and path, which are wrong once the
    // new name has won.
    ProjectInfo project = *store().findProjectById(m_project.id).value();
    EXPECT_TRUE(store().renameFileName(project, "after"));
    expectAgreeingOn("after", "after");
}

// Committed is the dividing line: a death before it settles on the old name, even with all three
// files already renamed, and a death at or after it settles on the new one. The copy cases add the
// points that exist only when a folder is copied and the old one removed.
INSTANTIATE_TEST_SUITE_P(
    Steps, RenameCrash,
    ::testing::Values(CrashCase{"journaled", false, RenamePoint::Journaled, 1, false},
                      CrashCase{"folder_moved", false, RenamePoint::FolderMoved, 1, false},
                      CrashCase{"first_file_renamed", false, RenamePoint::FileRenamed, 1, false},
                      CrashCase{"second_file_renamed", false, RenamePoint::FileRenamed, 2, false},
                      CrashCase{"all_files_renamed", false, RenamePoint::FileRenamed, 3, false},
                      CrashCase{"committed", false, RenamePoint::Committed, 1, true},
                      CrashCase{"copy_journaled", true, RenamePoint::Journaled, 1, false},
                      CrashCase{"copy_planned", true, RenamePoint::CopyPlanned, 1, false},
                      CrashCase{"copy_folder_created", true, RenamePoint::FolderCreated, 1, false},
                      CrashCase{"copy_copied", true, RenamePoint::Copied, 1, false},
                      CrashCase{"copy_second_file_renamed", true, RenamePoint::FileRenamed, 2, false},
                      CrashCase{"copy_committed", true, RenamePoint::Committed, 1, true},
                      CrashCase{"copy_old_folder_removed", true, RenamePoint::OldFolderRemoved, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows the next start must not act on blindly.
class RenameJournalRows : public RenameCrash {};

TEST_F(RenameJournalRows, ARowWhoseProjectChangedSinceIsDroppedWithoutTouchingTheDisk) {
    const QString moved = dayFolder() + "/elsewhere";
    // The values go in by position, so this statement depends on the column order of
    // PendingRename. The first path does not exist and the second is the project's present folder,
    // so acting on the row could move a folder that is already where its record says.
    rawSql(databaseFile(), "INSERT INTO PendingRename VALUES (" + std::to_string(m_project.id) + ", 'move', 0, '" +
                               moved.toStdString() + "', '" + m_project.path.toStdString() + "', '[]')");
    ASSERT_TRUE(store().finishInterruptedRenames());
    expectAgreeingOn(kOldName, kOldName);
}

TEST_F(RenameJournalRows, AFileWrittenBeforeTheJournalGetsItOnOpening) {
    const QString file = databaseFile();
    // The store is closed first so that the table is dropped from a file nobody has open, and
    // reopen() then meets a database without it.
    m_store.reset();
    rawSql(file, "DROP TABLE PendingRename");
    reopen();
    // The count can be read only if opening has created the table again; "0" also shows that it
    // starts empty.
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM PendingRename"), "0");
    ProjectInfo project = m_project;
    EXPECT_TRUE(store().renameFileName(project, kCrashNewName));
    expectAgreeingOn(kCrashNewName, kCrashNewFolder);
}

}  // namespace
}  // namespace quarn::test
