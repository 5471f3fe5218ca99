#pragma once
// The library's list reads over one connection: a keyset page, the count
// (with the membership of some projects in the same snapshot) and the
// membership of one project. Blocking; the connection is used by one
// thread at a time. ProjectReadWorker runs them on a worker thread over a
// read-only connection of its own (WAL lets it read while the GUI thread's
// connection writes), so a count of a million rows never stalls the UI.
// Failures are values.

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/models/quarn/db/sqlite_database.h"
#include "app/models/quarn/project_query.h"
#include "app/models/quarn/records.h"
#include "engine/result.h"

namespace quarn {

struct ProjectPage {
    std::vector<ProjectInfo> rows;
    PageCursor next;  // after the last row (the start again when there is none)
};

struct ProjectCount {
    std::int64_t count = 0;
    // Whether each asked project is counted, as of the same snapshot.
    std::unordered_map<std::int64_t, bool> members;
};

class ProjectReader {
public:
    explicit ProjectReader(SqliteDatabase& db) : m_db(db) {}
    ~ProjectReader();
    ProjectReader(const ProjectReader&) = delete;
    ProjectReader& operator=(const ProjectReader&) = delete;

    // Up to kProjectPageSize rows after `after`, as projectPageSql orders
    // them; `useIndex` when the search index is ready (see QuarnStore).
    // `cancelled`, asked now and then while the reads run, ends the page
    // early once it answers true: a failure, kInterrupted.
    engine::Result<ProjectPage> page(const ProjectQuery& query, const PageCursor& after, bool useIndex,
                                     const std::function<bool()>& cancelled = {});
    static constexpr const char* kInterrupted = "interrupted";
    // projectCountSql's answer, and for each of `probes` whether it is one
    // of the counted, in one read transaction.
    engine::Result<ProjectCount> count(const ProjectQuery& query, bool useIndex,
                                       const std::vector<std::int64_t>& probes);
    engine::Result<bool> matches(const ProjectQuery& query, std::int64_t id);

private:
    engine::Result<SqliteStatement*> statement(const std::string& sql);
    engine::Result<std::int64_t> single(const SqlQuery& query);
    engine::Result<std::vector<std::int64_t>> matchIds(const ProjectQuery& query);
    engine::Result<ProjectPage> readPage(const ProjectQuery& query, const PageCursor& after, bool useIndex);

    SqliteDatabase& m_db;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_statements;
};

// The reads of ProjectReader on worker threads over read-only connections
// to `file`, opened on the first read: pages on one lane, counts on
// another, each a thread with a connection of its own, so a page never
// waits behind a count of a million rows (a list left while its count runs
// leaves that count running). Any thread may ask; within a lane the futures
// finish in the order asked. The destructor waits for the reads that run.
class ProjectReadWorker {
public:
    explicit ProjectReadWorker(std::string file);
    ~ProjectReadWorker();

    QFuture<engine::Result<ProjectPage>> page(ProjectQuery query, PageCursor after, bool useIndex);
    // Ends the pages asked before this call early, also the one that runs
    // (their futures answer ProjectReader::kInterrupted); pages asked
    // later run as usual. For a list whose query changed: a search page
    // of common text walks the whole index.
    void cancelPages() { ++m_pageGeneration; }
    QFuture<engine::Result<ProjectCount>> count(ProjectQuery query, bool useIndex, std::vector<std::int64_t> probes);

private:
    struct Connection;
    struct Lane {
        Lane();
        ~Lane();
        QThreadPool pool;
        std::unique_ptr<Connection> connection;  // its thread only
    };
    // On a lane's thread: its open connection, or why it cannot be had.
    engine::Result<ProjectReader*> reader(Lane& lane);

    std::string m_file;
    std::atomic<std::uint64_t> m_pageGeneration{0};
    Lane m_pages;
    Lane m_counts;
};

}  // namespace quarn
