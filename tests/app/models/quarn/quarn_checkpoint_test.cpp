// The store's log is copied back into the database file off the thread that
// writes: that copy syncs the file, which under another program's disk load
// can take seconds, and the store writes on the GUI thread.

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/models/quarn/db/wal_checkpointer.h"
#include "tests/app/models/quarn/quarn_test_support.h"

namespace quarn::test {
namespace {

// A VFS over the default one that counts the syncs of the store's database
// file and of its log, by whether the test's own thread made them.
struct SyncWatch {
    static inline sqlite3_vfs* real = nullptr;
    static inline sqlite3_vfs vfs{};
    static inline sqlite3_io_methods methods{};
    static inline std::thread::id writer;
    static inline std::atomic<int> fileSyncsByWriter{0};
    static inline std::atomic<int> fileSyncsElsewhere{0};
    static inline std::atomic<int> logSyncsElsewhere{0};

    struct File {
        sqlite3_file base;
        sqlite3_file* inner;
        bool database;  // the database file itself, not its log
        bool watched;
    };

    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* out, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(out);
        file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
        const int rc = real->xOpen(real, name, file->inner, flags, outFlags);
        if (rc != SQLITE_OK || !file->inner->pMethods) {
            out->pMethods = nullptr;
            return rc;
        }
        const std::string path = name ? name : "";
        file->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        file->watched = path.find("default.sqlite") != std::string::npos;
        if (methods.iVersion == 0) {
            methods = *file->inner->pMethods;
            methods.xClose = [](sqlite3_file* f) {
                sqlite3_file* in = inner(f);
                const int closed = in->pMethods->xClose(in);
                f->pMethods = nullptr;
                return closed;
            };
            methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return inner(f)->pMethods->xRead(inner(f), b, n, o);
            };
            methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                return inner(f)->pMethods->xWrite(inner(f), b, n, o);
            };
            methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
                return inner(f)->pMethods->xTruncate(inner(f), s);
            };
            methods.xSync = [](sqlite3_file* f, int flags) {
                const auto* file = reinterpret_cast<File*>(f);
                if (file->watched) {
                    const bool byWriter = std::this_thread::get_id() == writer;
                    if (file->database) (byWriter ? fileSyncsByWriter : fileSyncsElsewhere)++;
                    if (!file->database && !byWriter) logSyncsElsewhere++;
                }
                return inner(f)->pMethods->xSync(inner(f), flags);
            };
            methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
                return inner(f)->pMethods->xFileSize(inner(f), s);
            };
            methods.xLock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); };
            methods.xUnlock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); };
            methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
                return inner(f)->pMethods->xCheckReservedLock(inner(f), r);
            };
            methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
                return inner(f)->pMethods->xFileControl(inner(f), op, a);
            };
            methods.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
            methods.xDeviceCharacteristics = [](sqlite3_file* f) {
                return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
            };
            methods.xShmMap = [](sqlite3_file* f, int r, int s, int e, void volatile** p) {
                return inner(f)->pMethods->xShmMap(inner(f), r, s, e, p);
            };
            methods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
                return inner(f)->pMethods->xShmLock(inner(f), o, n, fl);
            };
            methods.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
            methods.xShmUnmap = [](sqlite3_file* f, int d) { return inner(f)->pMethods->xShmUnmap(inner(f), d); };
            methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                return inner(f)->pMethods->xFetch(inner(f), o, n, p);
            };
            methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return inner(f)->pMethods->xUnfetch(inner(f), o, p);
            };
        }
        out->pMethods = &methods;
        return SQLITE_OK;
    }

    static void install() {
        real = sqlite3_vfs_find(nullptr);
        vfs = *real;
        vfs.zName = "sync-watch";
        vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
        vfs.xOpen = &SyncWatch::open;
        vfs.pNext = nullptr;
        ASSERT_EQ(sqlite3_vfs_register(&vfs, 1), SQLITE_OK);
        writer = std::this_thread::get_id();
    }
    static void remove() {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(real, 1);
    }
};

class CheckpointFixture : public StoreFixture {
public:
    static void SetUpTestSuite() { SyncWatch::install(); }
    static void TearDownTestSuite() { SyncWatch::remove(); }

    void SetUp() override {
        StoreFixture::SetUp();
        SyncWatch::fileSyncsByWriter = 0;
        SyncWatch::fileSyncsElsewhere = 0;
        SyncWatch::logSyncsElsewhere = 0;
    }

    // Commits that grow the log past SQLite's checkpoint limit of 1000
    // pages, and not near the bound where the writer copies it itself: each
    // project writes some forty pages (its row, the indexes, the search
    // index's queue).
    void writeLog(int round, int projects = 60) {
        const QString summary(3000, QChar(u'a' + round % 26));
        for (int i = 0; i < projects; ++i)
            makeProject(QString("p%1-%2").arg(round).arg(i), "transcribe", "u", summary);
    }

    qint64 logBytes() const { return QFileInfo(databaseFile() + "-wal").size(); }

};

TEST_F(CheckpointFixture, TheLogIsCopiedBackOffTheWritingThreadAndStaysBounded) {
    qint64 largest = 0;
    for (int round = 0; round < 4; ++round) {
        const int before = SyncWatch::fileSyncsElsewhere;
        writeLog(round);
        store().waitForCheckpoints();
        EXPECT_GT(SyncWatch::fileSyncsElsewhere, before) << "round " << round << ": no checkpoint after the commits";
        largest = std::max(largest, logBytes());
    }
    EXPECT_EQ(SyncWatch::fileSyncsByWriter, 0) << "the writing thread synced the database file";
    EXPECT_GT(SyncWatch::logSyncsElsewhere, 0);
    // Each round's log is copied back and reused, not appended to.
    EXPECT_LT(largest, 4 * 1000 * 4120);

    // Everything written is in the file, also read by a connection that
    // comes after the store.
    closeStore();
    EXPECT_EQ(rawScalar(m_dir.path() + "/database/default.sqlite", "SELECT COUNT(*) FROM \"ProjectInfo\""), "240");
}

TEST_F(CheckpointFixture, CommitsFasterThanTheCopiesStillKeepTheLogBounded) {
    // Back to back, the commits outrun a copy that syncs: the log would
    // only grow. Past its bound the writer copies it back itself.
    qint64 largest = 0;
    for (int i = 0; i < 20; ++i) {
        writeLog(i, 60);
        largest = std::max(largest, logBytes());
    }
    // The checkpointer's bound: the catch-up line plus the one commit that
    // crossed it, in frames of a page and its 24-byte header, after the
    // log's header. A project's commit writes some forty pages, but every so
    // often the search index merges its segments within one, which then
    // writes up to some 730 pages here; which commit crosses the line
    // depends on when the copies ran.
    constexpr qint64 kFrameBytes = 4096 + 24, kLogHeaderBytes = 32, kOneCommitPagesAtMost = 1000;
    const qint64 catchUpPages = qint64(WalCheckpointer::kDefaultPages) * WalCheckpointer::kCatchUpFactor;
    EXPECT_LT(largest, (catchUpPages + kOneCommitPagesAtMost) * kFrameBytes + kLogHeaderBytes);
    closeStore();
    EXPECT_EQ(rawScalar(m_dir.path() + "/database/default.sqlite", "SELECT COUNT(*) FROM \"ProjectInfo\""), "1200");
}

TEST_F(CheckpointFixture, AReaderHoldsTheLogUntilItEndsAndNothingIsLost) {
    // A checkpoint cannot copy pages that a reader still needs: a read that
    // began before the commits keeps them in the log, and the writer does
    // not wait for it.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(databaseFile().toUtf8().constData(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM \"ProjectInfo\";", nullptr, nullptr, nullptr),
              SQLITE_OK);
    writeLog(0);
    store().waitForCheckpoints();
    EXPECT_EQ(SyncWatch::fileSyncsElsewhere, 0);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    // With the reader gone, the next commit over the limit copies it all.
    makeProject("after the reader", "transcribe", "u");
    store().waitForCheckpoints();
    EXPECT_GT(SyncWatch::fileSyncsElsewhere, 0);
    EXPECT_EQ(SyncWatch::fileSyncsByWriter, 0);
    closeStore();
    EXPECT_EQ(rawScalar(m_dir.path() + "/database/default.sqlite", "SELECT COUNT(*) FROM \"ProjectInfo\""), "61");
}

TEST(WalCheckpointer, AFailedCheckpointIsToldOnTheWritersThreadAtItsNextCommit) {
    QTemporaryDir dir;
    auto writer = SqliteDatabase::open((dir.path() + "/w.sqlite").toStdString());
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer.value()->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x)"));
    std::vector<std::string> told;
    std::thread::id toldOn;
    {
        // Its own connection cannot be had: the folder named is not there.
        WalCheckpointer checkpointer(*writer.value(), (dir.path() + "/gone/w.sqlite").toStdString(),
                                     [&](const std::string& failure) {
                                         told.push_back(failure);
                                         toldOn = std::this_thread::get_id();
                                     },
                                     1);
        ASSERT_TRUE(writer.value()->exec("INSERT INTO t VALUES (1)"));
        checkpointer.waitForIdle();
        EXPECT_TRUE(told.empty()) << "told before a commit";
        ASSERT_TRUE(writer.value()->exec("INSERT INTO t VALUES (2)"));
        checkpointer.waitForIdle();
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("cannot open the checkpoint connection"), std::string::npos) << told[0];
    EXPECT_EQ(toldOn, std::this_thread::get_id());
    EXPECT_EQ(writer.value()->queryInt("SELECT COUNT(*) FROM t").value(), 2);
}

}  // namespace
}  // namespace quarn::test
