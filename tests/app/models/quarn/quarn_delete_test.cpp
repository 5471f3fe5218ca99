// Deleting projects: the intent is journaled before the disk is touched,
// so a process killed at any moment of a batch delete leaves either whole
// projects or deletes the next start finishes; a folder that cannot be
// removed keeps its records; and a journal row acts only on what it names,
// inside the project root.
#include <QDirIterator>
#include <QTemporaryDir>

#include <unistd.h>

#include <map>

#include "tests/app/models/quarn/quarn_test_support.h"
#include "tests/support/immutable_folder.h"
#include "tests/support/killed_child.h"

namespace quarn::test {
namespace {

class DeleteTest : public StoreFixture {
public:
    void TearDown() override {
        for (const QString& path : m_immutable) setImmutable(path, false);
        StoreFixture::TearDown();
    }

    // A recording as a live session leaves it: WAV, Opus, transcript and
    // an unregistered file in a subfolder.
    ProjectInfo recording(const QString& name, int wavBytes = 32044) {
        ProjectInfo p = makeProject(name);
        addFile(p, name + ".wav", "audio", QString("mono_wav"), QString(""), QByteArray(wavBytes, 'w'));
        addFile(p, name + ".opus", "audio", QString("mono_opus"), QString(""), "opus bytes");
        addFile(p, name + "_ast_original.json", "json", QString(""), QString("ast_original"), "[]");
        QDir().mkpath(p.path + "/extra");
        QFile extra(p.path + "/extra/a.bin");
        EXPECT_TRUE(extra.open(QIODevice::WriteOnly));
        extra.write("abc");
        return p;
    }

    // Makes a folder immutable, or skips the test where that cannot be done.
    bool makeImmutable(const QString& path) {
        if (!setImmutable(path, true)) return false;
        m_immutable << path;
        return true;
    }

    QString dayFolder() const { return projectRoot() + "/2025/03/14"; }
    QStringList dayEntries() const {
        QStringList names = QDir(dayFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.sort();
        return names;
    }
    // The project's folder tree with every file's size.
    static std::map<QString, qint64> tree(const QString& folder) {
        std::map<QString, qint64> files;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path.mid(folder.size())] = QFileInfo(path).isDir() ? -1 : QFileInfo(path).size();
        }
        return files;
    }
    bool stored(std::int64_t id) {
        auto found = store().findProjectById(id);
        return found && found.value().has_value();
    }
    std::string count(const char* table) const {
        return rawScalar(databaseFile(), std::string("SELECT COUNT(*) FROM ") + table);
    }

    QStringList m_immutable;
};

// A batch delete of six recordings in a child process, killed outright at
// one moment of it (the n-th time it reaches the point); the next start
// then finishes what was journaled. Whatever the moment, the six are gone
// with their folders and the project that was not selected is whole.
struct DeleteKillCase {
    const char* name;
    DeletePoint point;
    int occurrence;
    bool midRemoval;  // killed inside the removal, after its first file
};

void PrintTo(const DeleteKillCase& c, std::ostream* os) { *os << c.name; }

class DeleteKilled : public DeleteTest, public ::testing::WithParamInterface<DeleteKillCase> {};

TEST_P(DeleteKilled, TheNextStartFinishesTheWholeBatch) {
    const DeleteKillCase c = GetParam();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(recording(QString("rec %1").arg(i)).id);
    const ProjectInfo kept = recording("kept");
    const auto keptTree = tree(kept.path);
    m_store.reset();

    killWhenReady([&](int ready) {
        auto opened = QuarnStore::open(support());
        if (!opened) ::_exit(10);
        DeleteSteps& steps = opened.value()->deleteSteps();
        int seen = 0;
        const auto stop = [ready] {
            const char byte = 1;
            (void)::write(ready, &byte, 1);
            for (;;) ::pause();
        };
        if (c.midRemoval) {
            steps.removeFolder = [&](const ProjectFolders& folders, const QString& folder) -> Status {
                if (++seen < c.occurrence) return folders.removeProjectFolder(folder);
                QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
                if (it.hasNext()) QFile::remove(it.next());
                stop();
                return Status::ok();
            };
        } else {
            steps.reached = [&](DeletePoint point, std::int64_t) {
                if (point == c.point && ++seen == c.occurrence) stop();
            };
        }
        opened.value()->deleteProjects(ids);
        ::_exit(11);  // the moment never came
    });

    reopen();
    ASSERT_TRUE(store().finishInterruptedDeletes());
    for (std::int64_t id : ids) EXPECT_FALSE(stored(id)) << "project " << id;
    EXPECT_EQ(dayEntries(), QStringList{"kept"}) << "no deleted folder, whole or moved aside, is left";
    EXPECT_EQ(tree(kept.path), keptTree);
    EXPECT_TRUE(stored(kept.id));
    EXPECT_EQ(count("PendingDelete"), "0");
    EXPECT_EQ(count("FileInfo"), "3") << "only the kept project's file records remain";

    // Settled for good: a second start changes nothing.
    ASSERT_TRUE(store().finishInterruptedDeletes());
    EXPECT_EQ(dayEntries(), QStringList{"kept"});
    EXPECT_TRUE(stored(kept.id));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DeleteKilled,
    ::testing::Values(DeleteKillCase{"journaled", DeletePoint::Journaled, 1, false},
                      DeleteKillCase{"first_moved_aside", DeletePoint::FolderMovedAside, 1, false},
                      DeleteKillCase{"third_moved_aside", DeletePoint::FolderMovedAside, 3, false},
                      DeleteKillCase{"first_committed", DeletePoint::Committed, 1, false},
                      DeleteKillCase{"fourth_committed", DeletePoint::Committed, 4, false},
                      DeleteKillCase{"second_removed", DeletePoint::FolderRemoved, 2, false},
                      DeleteKillCase{"last_removed", DeletePoint::FolderRemoved, 6, false},
                      DeleteKillCase{"inside_the_first_removal", DeletePoint::FolderRemoved, 1, true},
                      DeleteKillCase{"inside_the_fifth_removal", DeletePoint::FolderRemoved, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same batch killed at whatever moment the kill lands (the child says
// it is ready just before it starts): before the journal nothing is gone,
// after it the next start finishes all six. Never a folder without its
// records' delete, never records without their folder.
TEST_F(DeleteTest, AKillAtAnyMomentOfABatchLeavesWholeProjectsOrFinishedDeletes) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        if (!m_store) reopen();
        std::vector<std::int64_t> ids;
        std::map<std::int64_t, std::pair<QString, std::map<QString, qint64>>> before;
        for (int i = 0; i < 6; ++i) {
            const ProjectInfo p = recording(QString("r%1 %2").arg(round).arg(i), 2 * 1024 * 1024);
            ids.push_back(p.id);
            before[p.id] = {p.path, tree(p.path)};
        }
        m_store.reset();
        killWhenReady([&](int ready) {
            auto opened = QuarnStore::open(support());
            if (!opened) ::_exit(10);
            const char byte = 1;
            (void)::write(ready, &byte, 1);
            opened.value()->deleteProjects(ids);
            for (;;) ::pause();
        });
        reopen();
        ASSERT_TRUE(store().finishInterruptedDeletes());
        int gone = 0;
        for (const auto& [id, folder] : before) {
            if (stored(id)) {
                EXPECT_EQ(tree(folder.first), folder.second) << "a project still listed is whole";
            } else {
                ++gone;
                EXPECT_FALSE(QFileInfo::exists(folder.first)) << "a deleted project leaves no folder";
            }
        }
        EXPECT_TRUE(gone == 0 || gone == 6) << gone << " of 6 gone: the journal covers the whole batch";
        for (const QString& name : dayEntries()) EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
        EXPECT_EQ(count("PendingDelete"), "0");
        for (std::int64_t id : ids) ASSERT_TRUE(store().deleteProject(id));
        EXPECT_TRUE(dayEntries().isEmpty());
    }
}

// A folder that cannot be removed (immutable): the delete fails, the
// project keeps its records and every file, and nothing stays journaled;
// the others of a batch still go. Once it can be removed it goes.
TEST_F(DeleteTest, AFolderThatCannotBeRemovedKeepsItsProjectWhole) {
    const ProjectInfo a = recording("a");
    const ProjectInfo stuck = recording("stuck");
    const ProjectInfo c = recording("c");
    const auto stuckTree = tree(stuck.path);
    if (!makeImmutable(stuck.path)) GTEST_SKIP() << "this file system cannot make a folder immutable";

    const Status alone = store().deleteProject(stuck.id);
    EXPECT_FALSE(alone);
    EXPECT_TRUE(stored(stuck.id));
    EXPECT_EQ(store().findByProjectInfoId(stuck.id).value().size(), 3u);
    EXPECT_EQ(tree(stuck.path), stuckTree);
    EXPECT_EQ(count("PendingDelete"), "0");

    const std::vector<Status> batch = store().deleteProjects({a.id, stuck.id, c.id});
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_TRUE(batch[0]);
    EXPECT_FALSE(batch[1]);
    EXPECT_TRUE(batch[2]);
    EXPECT_EQ(dayEntries(), QStringList{"stuck"});
    EXPECT_EQ(tree(stuck.path), stuckTree);
    EXPECT_TRUE(stored(stuck.id));
    EXPECT_EQ(count("PendingDelete"), "0");

    ASSERT_TRUE(setImmutable(stuck.path, false));
    EXPECT_TRUE(store().deleteProject(stuck.id));
    EXPECT_FALSE(stored(stuck.id));
    EXPECT_TRUE(dayEntries().isEmpty());
}

// The next start meets a journaled folder that cannot be removed: the
// project stays listed and whole, and the row goes.
TEST_F(DeleteTest, AnInterruptedDeleteOfAFolderThatCannotBeRemovedKeepsTheProject) {
    const ProjectInfo stuck = recording("stuck");
    const auto stuckTree = tree(stuck.path);
    rawSql(databaseFile(),
           "INSERT INTO PendingDelete VALUES (" + std::to_string(stuck.id) + ", '" + stuck.path.toStdString() + "')");
    if (!makeImmutable(stuck.path)) GTEST_SKIP() << "this file system cannot make a folder immutable";
    ASSERT_TRUE(store().finishInterruptedDeletes());
    EXPECT_TRUE(stored(stuck.id));
    EXPECT_EQ(tree(stuck.path), stuckTree);
    EXPECT_EQ(count("PendingDelete"), "0");
}

// A write the database refuses: the folder goes back, whole, with the records.
TEST_F(DeleteTest, ARefusedWritePutsTheFolderBack) {
    const ProjectInfo p = recording("refused");
    const auto before = tree(p.path);
    rawSql(databaseFile(),
           "CREATE TRIGGER refuse BEFORE DELETE ON ProjectInfo BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store().deleteProject(p.id));
    EXPECT_TRUE(stored(p.id));
    EXPECT_EQ(dayEntries(), QStringList{"refused"});
    EXPECT_EQ(tree(p.path), before);
    EXPECT_EQ(count("PendingDelete"), "0");
}

// Rows the next start must not act on blindly: only what the row names,
// only while it is the project's folder, only inside the project root.
struct DeleteRowCase {
    const char* name;
    // The row's folder given the project's folder and a folder outside the root.
    std::function<QString(const QString& own, const QString& outside)> rowFolder;
    // The project's stored path then (empty: as it is).
    std::function<QString(const QString& own, const QString& outside)> storedPath;
    bool projectDeleted;
};

void PrintTo(const DeleteRowCase& c, std::ostream* os) { *os << c.name; }

class DeleteJournalRows : public DeleteTest, public ::testing::WithParamInterface<DeleteRowCase> {};

TEST_P(DeleteJournalRows, ActOnlyOnTheFolderTheyNameInsideTheRoot) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    {
        QFile marker(outside.path() + "/keep.txt");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    ProjectInfo p = recording("mine");
    const ProjectInfo other = recording("other");
    const auto otherTree = tree(other.path);
    const QString own = p.path;
    const auto ownTree = tree(own);
    const QString storedPath = GetParam().storedPath ? GetParam().storedPath(own, outside.path()) : QString();
    if (!storedPath.isEmpty()) {
        p.path = storedPath;
        ASSERT_TRUE(store().updateProject(p));
    }
    QString row = GetParam().rowFolder(own, outside.path());
    row.replace("'", "''");
    rawSql(databaseFile(),
           "INSERT INTO PendingDelete VALUES (" + std::to_string(p.id) + ", '" + row.toStdString() + "')");

    ASSERT_TRUE(store().finishInterruptedDeletes());
    EXPECT_EQ(stored(p.id), !GetParam().projectDeleted);
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep.txt"));
    EXPECT_EQ(tree(other.path), otherTree);
    EXPECT_TRUE(stored(other.id));
    if (GetParam().projectDeleted && storedPath.isEmpty())
        EXPECT_FALSE(QFileInfo::exists(own));
    else
        EXPECT_EQ(tree(own), ownTree);
    EXPECT_EQ(count("PendingDelete"), "0");
}

const auto kUnchanged = std::function<QString(const QString&, const QString&)>();

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteJournalRows,
    ::testing::Values(
        DeleteRowCase{"own_folder", [](const QString& own, const QString&) { return own; }, kUnchanged, true},
        DeleteRowCase{"another_projects_folder",
                      [](const QString& own, const QString&) { return QFileInfo(own).path() + "/other"; }, kUnchanged,
                      false},
        DeleteRowCase{"untidy_path", [](const QString& own, const QString&) { return own + "/../mine/"; }, kUnchanged,
                      false},
        DeleteRowCase{"the_root",
                      [](const QString& own, const QString&) { return QFileInfo(own).path() + "/../../.."; },
                      kUnchanged, false},
        DeleteRowCase{"outside_the_root", [](const QString&, const QString& outside) { return outside; },
                      [](const QString&, const QString& outside) { return outside; }, true},
        DeleteRowCase{"escaping_with_dots",
                      [](const QString& own, const QString& outside) {
                          return QDir::cleanPath(own + "/../../../../../../../../../../" + outside);
                      },
                      [](const QString& own, const QString& outside) {
                          return QDir::cleanPath(own + "/../../../../../../../../../../" + outside);
                      },
                      true},
        DeleteRowCase{"empty", [](const QString&, const QString&) { return QString(); }, kUnchanged, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A moved-aside folder of a project whose records are gone, through a link
// to outside the root: the link goes, never what it points to.
TEST_F(DeleteTest, AMovedAsideLinkIsRemovedWithoutFollowingIt) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    {
        QFile marker(outside.path() + "/keep.txt");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    const QString folder = dayFolder() + "/gone";
    const DeleteIntent intent{4242, folder};
    ASSERT_TRUE(QDir().mkpath(dayFolder()));
    ASSERT_TRUE(QFile::link(outside.path(), deletingFolderOf(intent)));
    rawSql(databaseFile(), "INSERT INTO PendingDelete VALUES (4242, '" + folder.toStdString() + "')");
    ASSERT_TRUE(store().finishInterruptedDeletes());
    EXPECT_FALSE(QFileInfo(deletingFolderOf(intent)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep.txt"));
    EXPECT_EQ(count("PendingDelete"), "0");
}

TEST_F(DeleteTest, AFileWrittenBeforeTheDeleteJournalGetsItOnOpening) {
    const QString file = databaseFile();
    m_store.reset();
    rawSql(file, "DROP TABLE PendingDelete");
    reopen();
    EXPECT_EQ(count("PendingDelete"), "0");
    const ProjectInfo p = recording("old file");
    EXPECT_TRUE(store().deleteProject(p.id));
    EXPECT_TRUE(dayEntries().isEmpty());
}

}  // namespace
}  // namespace quarn::test
