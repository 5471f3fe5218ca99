#include "app/models/quarn/db/wal_checkpointer.h"

#include "engine/thread_alt_stack.h"

namespace quarn {

WalCheckpointer::WalCheckpointer(SqliteDatabase& writer, std::string file,
                                 std::function<void(const std::string&)> onFailure, int pages)
    : m_writer(writer), m_file(std::move(file)), m_onFailure(std::move(onFailure)), m_pages(pages) {
    m_pool.setMaxThreadCount(1);  // one connection, one checkpoint at a time
    m_pool.setExpiryTimeout(-1);
    sqlite3_wal_hook(m_writer.handle(), &WalCheckpointer::onCommit, this);
}

WalCheckpointer::~WalCheckpointer() {
    sqlite3_wal_hook(m_writer.handle(), nullptr, nullptr);
    m_pool.waitForDone();
    m_connection.reset();
}

void WalCheckpointer::waitForIdle() { m_pool.waitForDone(); }

int WalCheckpointer::onCommit(void* self, sqlite3* db, const char*, int pages) {
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    std::string failure;
    {
        std::lock_guard lock(checkpointer->m_failureMutex);
        failure.swap(checkpointer->m_failure);
    }
    if (!failure.empty() && checkpointer->m_onFailure) checkpointer->m_onFailure(failure);
    // The log starts again only once all of it is copied back and no read
    // still uses it, and commits that come faster than the copies (a burst,
    // such as the search index's build) would keep it growing: past the
    // bound the writer waits for the running copy, copies the rest itself
    // and waits for the reads on the log, so its next commit restarts it.
    if (pages >= checkpointer->m_pages * kCatchUpFactor) {
        checkpointer->m_pool.waitForDone();
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        // BUSY: a read outlasted the busy time-out; the next commit tries again.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && checkpointer->m_onFailure)
            checkpointer->m_onFailure(std::string("checkpoint of the log failed: ") + sqlite3_errmsg(db));
        return SQLITE_OK;
    }
    // One checkpoint asked for at a time: the commits while it waits or runs
    // are copied by it or by the next one.
    if (pages >= checkpointer->m_pages && !checkpointer->m_asked.exchange(true))
        checkpointer->m_pool.start([checkpointer] { checkpointer->run(); });
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    engine::ThreadAltStack altStack;
    m_asked = false;  // a commit from here on asks again
    std::string failure;
    if (!m_connection) {
        // A connection learns that the file is in WAL mode, and opens its
        // log, with its first read.
        auto opened = SqliteDatabase::open(m_file);
        Status read = opened ? opened.value()->exec("PRAGMA schema_version") : Status::fail(opened.error());
        if (read)
            m_connection = std::move(opened).value();
        else
            failure = "cannot open the checkpoint connection: " + read.error();
    }
    if (m_connection) {
        int logged = 0;
        int copied = 0;
        const int rc =
            sqlite3_wal_checkpoint_v2(m_connection->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
        // BUSY: another connection checkpoints right now; it copies the log.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            failure = std::string("checkpoint of the log failed: ") + sqlite3_errmsg(m_connection->handle());
    }
    if (failure.empty()) return;
    std::lock_guard lock(m_failureMutex);
    m_failure = std::move(failure);
}

}  // namespace quarn
