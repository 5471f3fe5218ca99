/*
 * Wraps SQLite's C interface in objects that free what they hold and report failures as values. A
 * database prepares statements, which are bound, stepped, read by column and reset for reuse. A
 * statement remembers its first error, so binds need no checks of their own: the next step reports
 * it. The connection is opened without SQLite's mutexes, so it and its statements must not be used
 * by two threads at once.
 */
#include "app/models/quarn/db/sqlite_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(other.m_db), m_error(std::move(other.m_error)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = other.m_db;
        m_error = std::move(other.m_error);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_stmt); }

// The first failure wins, and its text is copied now because a later call on the connection may
// overwrite SQLite's message.
void SqliteStatement::keep(int rc) {
    if (rc != SQLITE_OK && m_error.empty()) m_error = sqlite3_errmsg(m_db);
}

void SqliteStatement::bindNull(int index) { keep(sqlite3_bind_null(m_stmt, index)); }

void SqliteStatement::bindInt64(int index, std::int64_t value) { keep(sqlite3_bind_int64(m_stmt, index, value)); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die right after the call. A view
// whose data pointer is null binds NULL, not an empty string.
void SqliteStatement::bindText(int index, std::string_view utf8) {
    keep(sqlite3_bind_text64(m_stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// An earlier bind or step error blocks the statement here until reset clears it, so it never runs
// with a parameter that failed to bind.
SqliteStatement::Step SqliteStatement::step() {
    if (!m_error.empty()) return Step::Error;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return Step::Row;
    if (rc == SQLITE_DONE) return Step::Done;
    m_error = sqlite3_errmsg(m_db);
    return Step::Error;
}

Status SqliteStatement::run() {
    Step s;
    while ((s = step()) == Step::Row) {
    }
    return s == Step::Done ? Status::ok() : Status::fail(m_error);
}

// sqlite3_reset keeps the bound values, hence the separate clearing: parameters not bound again
// are NULL in the next run.
void SqliteStatement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_error.clear();
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string SqliteStatement::text(int column) const { return std::string(textView(column)); }

// The view points into SQLite's memory and ends with the next step, reset or destruction of the
// statement; text copies for longer use. sqlite3_column_text must come before
// sqlite3_column_bytes, which then counts the bytes of the UTF-8 form.
std::string_view SqliteStatement::textView(int column) const {
    auto data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data) return {};
    return std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

namespace {

// SQLite creates a new database 0644 and gives its -wal and -shm files the
// main file's mode, so a main file that is the user's alone keeps all three
// so. A new file is created empty (a valid empty database) with that mode;
// one left readable by an earlier start is tightened, with its companions.
void makeFilesPrivate(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;  // no plain file
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    // lstat and the regular-file test leave a symbolic link alone. The mask keeps the permission
    // bits: 0100644 & 0777 is 0644, which differs from 0600 and is changed.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string file = path + suffix;
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600)
            ::chmod(file.c_str(), 0600);
    }
}

}  // namespace

engine::Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
    makeFilesPrivate(path);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle; its message is copied before the close
        // frees it.
        std::string error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return engine::Result<std::unique_ptr<SqliteDatabase>>::fail("cannot open " + path + ": " + error);
    }
    sqlite3_extended_result_codes(db, 1);
    return engine::Result<std::unique_ptr<SqliteDatabase>>::ok(std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db)));
}

// sqlite3_close_v2 defers the real close until the last statement is finalized, so a statement may
// be destroyed after its database.
SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(m_db); }

Status SqliteDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return Status::ok();
    std::string error = message ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return Status::fail(error);
}

engine::Result<SqliteStatement> SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return engine::Result<SqliteStatement>::fail(sqlite3_errmsg(m_db));
    }
    return engine::Result<SqliteStatement>::ok(SqliteStatement(stmt, m_db));
}

engine::Result<std::int64_t> SqliteDatabase::queryInt(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return engine::Result<std::int64_t>::fail(stmt.error());
    switch (stmt.value().step()) {
        case SqliteStatement::Step::Row:
            return engine::Result<std::int64_t>::ok(stmt.value().int64(0));
        case SqliteStatement::Step::Done:
            return engine::Result<std::int64_t>::fail("query gave no row");
        default:
            return engine::Result<std::int64_t>::fail(stmt.value().error());
    }
}

std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

int SqliteDatabase::changes() const { return sqlite3_changes(m_db); }

bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

// BEGIN IMMEDIATE takes the write lock now, so another writer is met here and not at a later
// statement. The nested case returns before m_open is set, leaving the outer transaction to its
// owner.
SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : m_db(db), m_begun(Status::ok()) {
    if (db.inTransaction()) {
        m_begun = Status::fail("cannot start a transaction within a transaction");
        return;
    }
    m_begun = db.exec("BEGIN IMMEDIATE");
    m_open = m_begun.isOk();
}

SqliteTransaction::~SqliteTransaction() {
    if (m_open) m_db.exec("ROLLBACK");
}

// A failed COMMIT leaves m_open set, so the caller may try again, as after a busy database, and
// otherwise the destructor rolls back. When BEGIN failed, its error is returned here.
Status SqliteTransaction::commit() {
    if (!m_open) return Status::fail(m_begun.isOk() ? "transaction already finished" : m_begun.error());
    Status status = m_db.exec("COMMIT");
    if (status) m_open = false;
    return status;
}

}  // namespace quarn
