#pragma once
// Checkpoints of a WAL database off its writer's thread. SQLite checkpoints
// inside the commit that grows the log past a limit: it copies the log into
// the file and syncs both, which under another program's disk load can take
// seconds, on whatever thread committed (for the store, the GUI thread). The
// checkpointer takes that over: installed as the writing connection's WAL
// hook (which turns SQLite's own automatic checkpoint off), it asks a thread
// of its own, with a connection of its own to the same file, for a PASSIVE
// checkpoint once a commit leaves the log at `pages` or more. Such a
// checkpoint never waits for the writer or the readers, and they go on
// beside it; the writer restarts the log on its next write once it is all
// copied back, as after SQLite's own checkpoints.
//
// Only commits that outrun the copies, leaving the log at kCatchUpFactor
// times the limit, make the writer wait and copy the rest itself, with a
// RESTART checkpoint: it also waits (the writer's busy time-out) for the
// reads still on the log, so the next commit starts the log again.
//
// The bound this gives: the log never holds more than kCatchUpFactor ×
// `pages` frames plus those of the one commit that crossed that line, unless
// a read lasts longer than the writer's busy time-out; then it grows until
// that read ends, and nothing is lost. PASSIVE checkpoints alone give no
// bound: they neither wait for a reader nor copy the frames it still needs,
// and a log that a reader holds is not started again.
//
// The hook runs on the writer's thread and otherwise never blocks; the checkpoint's
// connection is used by its thread only. A checkpoint that fails leaves the
// log as it was (nothing is lost: the log is part of the database) and is
// tried again at the next commit over the limit; the writer's thread hears
// of the failure through `onFailure` at its next commit.

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/models/quarn/db/sqlite_database.h"

namespace quarn {

class WalCheckpointer {
public:
    // SQLite's own automatic checkpoint limit.
    static constexpr int kDefaultPages = 1000;
    // A log this many times the limit is copied back by the writer itself.
    static constexpr int kCatchUpFactor = 8;

    // `writer` must outlive the checkpointer and be in WAL mode; `file` is
    // its database file. `onFailure` runs on the writer's thread.
    WalCheckpointer(SqliteDatabase& writer, std::string file, std::function<void(const std::string&)> onFailure,
                    int pages = kDefaultPages);
    // Removes the hook, waits for a running checkpoint and closes its
    // connection (before the writer's, whose close stays the last one).
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Blocks until no checkpoint is asked for or running.
    void waitForIdle();

private:
    static int onCommit(void* self, sqlite3* db, const char* name, int pages);
    void run();

    SqliteDatabase& m_writer;
    std::string m_file;
    std::function<void(const std::string&)> m_onFailure;
    int m_pages;
    QThreadPool m_pool;
    std::atomic<bool> m_asked{false};
    std::unique_ptr<SqliteDatabase> m_connection;  // the pool's thread only
    std::mutex m_failureMutex;
    std::string m_failure;  // not yet reported to the writer's thread
};

}  // namespace quarn
