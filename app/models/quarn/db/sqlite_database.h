#pragma once
// A small RAII wrapper over the SQLite C API: one connection, prepared
// statements with bound parameters only, and a write transaction that rolls
// back unless committed. Blocking (local file I/O); use a connection on one
// thread only. Failures are values (Status, engine::Result) carrying
// SQLite's message; nothing here throws.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/quarn/db/status.h"
#include "engine/result.h"

namespace quarn {

class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // Parameters are 1-based, as in SQLite. A bind failure is kept and
    // reported by the next step().
    void bindNull(int index);
    void bindInt64(int index, std::int64_t value);
    void bindText(int index, std::string_view utf8);

    enum class Step { Row, Done, Error };
    Step step();
    // Runs the statement to its end, ignoring rows.
    Status run();
    // Makes the statement ready for new bindings.
    void reset();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    std::string_view textView(int column) const;  // valid until the next step

    const std::string& error() const { return m_error; }

private:
    void keep(int rc);
    sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
    std::string m_error;
};

class SqliteDatabase {
public:
    // Opens (and creates when missing) the database file. The file and its
    // -wal and -shm files are the user's alone (0600), also when an earlier
    // start left them readable.
    static engine::Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one or more statements without parameters (schema, pragmas).
    Status exec(const std::string& sql);
    engine::Result<SqliteStatement> prepare(std::string_view sql);
    // The single integer of a one-row query without parameters.
    engine::Result<std::int64_t> queryInt(std::string_view sql);

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    sqlite3* handle() const { return m_db; }

private:
    explicit SqliteDatabase(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

// BEGIN IMMEDIATE on construction; rolls back on destruction unless commit()
// succeeded. Transactions never nest: begin fails inside another one.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    const Status& begun() const { return m_begun; }
    Status commit();

private:
    SqliteDatabase& m_db;
    Status m_begun;
    bool m_open = false;
};

}  // namespace quarn
