/*
 * Runs the project list's reads: a page after a cursor, a total with membership checks, and the
 * test of one project. ProjectReader turns a ProjectQuery into SQL, takes the prepared statement
 * from its cache, binds, steps and collects, and hands failures back as values. ProjectReadWorker
 * puts pages and counts on two single-thread pools, each opening its own connection on its first
 * read. A generation number taken when a page is asked for lets a later cancelPages() stop it,
 * through a check SQLite calls while a statement runs.
 */
#include "app/models/quarn/project_reader.h"

#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <string>

#include "app/models/quarn/db/text_match.h"
#include "app/models/quarn/schema.h"
#include "app/models/quarn/search_index.h"
#include "engine/thread_alt_stack.h"

namespace quarn {
namespace {

template <class T>
engine::Result<T> failed(const std::string& error) {
    return engine::Result<T>::fail(error);
}

void bindAll(SqliteStatement& stmt, const std::vector<SqlParam>& params) {
    int index = 1;
    for (const auto& p : params) {
        if (const auto* n = std::get_if<std::int64_t>(&p))
            stmt.bindInt64(index++, *n);
        else
            stmt.bindText(index++, std::get<std::string>(p));
    }
}

// Ends a read transaction however the reads inside it went.
class ReadTransaction {
public:
    // A plain BEGIN fixes the snapshot at the first read after it. The destructor sends COMMIT
    // only when BEGIN succeeded, so a refused begin never ends a transaction opened elsewhere.
    explicit ReadTransaction(SqliteDatabase& db) : m_db(db), m_begun(db.exec("BEGIN")) {}
    ~ReadTransaction() {
        if (m_begun) m_db.exec("COMMIT");
    }
    const Status& begun() const { return m_begun; }

private:
    SqliteDatabase& m_db;
    Status m_begun;
};

// Interrupts the connection's statements once `cancelled` answers true,
// while it lives.
class CancelWatch {
public:
    // The callback is kept by reference and must outlive the watch; an empty one installs no
    // handler. A connection has a single progress handler, so two watches on it would replace each
    // other.
    CancelWatch(sqlite3* db, const std::function<bool()>& cancelled) : m_db(db), m_cancelled(cancelled) {
        if (m_cancelled) sqlite3_progress_handler(m_db, kSteps, &CancelWatch::check, this);
    }
    ~CancelWatch() {
        if (m_cancelled) sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    }
    bool cancelled() const { return m_cancelled && m_cancelled(); }

private:
    // Some tens of microseconds of the virtual machine between checks.
    static constexpr int kSteps = 1000;
    // A nonzero answer makes SQLite stop the running statement, which the reader then sees as a
    // failed step.
    static int check(void* watch) { return static_cast<CancelWatch*>(watch)->cancelled() ? 1 : 0; }

    sqlite3* m_db;
    const std::function<bool()>& m_cancelled;
};

// Gives "[3,14]" for the ids 3 and 14 and "[]" for none. A length above 1 means an id already
// follows the bracket, so a comma is due.
std::string jsonArrayOf(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::int64_t id : ids) {
        if (out.size() > 1) out += ',';
        out += std::to_string(id);
    }
    return out + "]";
}

}  // namespace

ProjectReader::~ProjectReader() { m_statements.clear(); }

// Prepares each SQL text once. The map owns the statement, and the pointer survives growth of the
// map because entries are held by unique_ptr. Asking for the same text again resets the statement,
// so a caller must be done with its rows first.
engine::Result<SqliteStatement*> ProjectReader::statement(const std::string& sql) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        auto prepared = m_db.prepare(sql);
        if (!prepared) return failed<SqliteStatement*>(prepared.error());
        it = m_statements.emplace(sql, std::make_unique<SqliteStatement>(std::move(prepared).value())).first;
    }
    it->second->reset();
    return engine::Result<SqliteStatement*>::ok(it->second.get());
}

engine::Result<std::int64_t> ProjectReader::single(const SqlQuery& query) {
    auto stmt = statement(query.sql);
    if (!stmt) return failed<std::int64_t>(stmt.error());
    SqliteStatement& s = *stmt.value();
    bindAll(s, query.params);
    if (s.step() != SqliteStatement::Step::Row) return failed<std::int64_t>(s.error());
    const std::int64_t value = s.int64(0);
    s.reset();
    return engine::Result<std::int64_t>::ok(value);
}

engine::Result<std::vector<std::int64_t>> ProjectReader::matchIds(const ProjectQuery& query) {
    using R = engine::Result<std::vector<std::int64_t>>;
    const SqlQuery q = projectIndexedMatchIdsSql(query);
    auto stmt = statement(q.sql);
    if (!stmt) return R::fail(stmt.error());
    SqliteStatement& s = *stmt.value();
    bindAll(s, q.params);
    std::vector<std::int64_t> ids;
    SqliteStatement::Step step;
    while ((step = s.step()) == SqliteStatement::Step::Row) ids.push_back(s.int64(0));
    if (step == SqliteStatement::Step::Error) return R::fail(s.error());
    s.reset();
    return R::ok(std::move(ids));
}

engine::Result<ProjectPage> ProjectReader::page(const ProjectQuery& query, const PageCursor& after, bool useIndex,
                                                const std::function<bool()>& cancelled) {
    const CancelWatch watch(m_db.handle(), cancelled);
    // A page cancelled while it waited in the queue ends here, before any statement runs.
    if (watch.cancelled()) return failed<ProjectPage>(kInterrupted);
    auto read = readPage(query, after, useIndex);
    // Only a failed read becomes kInterrupted: a page that finished before the cancel was noticed
    // is still returned.
    if (!read && watch.cancelled()) return failed<ProjectPage>(kInterrupted);
    return read;
}

engine::Result<ProjectPage> ProjectReader::readPage(const ProjectQuery& query, const PageCursor& after, bool useIndex) {
    // Few name matches are sorted among themselves; more find their page
    // sooner by walking the sort column.
    std::optional<std::string> matchedIds;
    if (useIndex && !query.searchKey.isEmpty()) {
        auto ids = matchIds(query);
        if (!ids) return failed<ProjectPage>(ids.error());
        // The id query stops at kIndexedPageLimit + 1, so 2001 ids mean too many: matchedIds stays
        // unset and the page walks the sort column. Exactly 2000 still use the list.
        if (ids.value().size() <= size_t(kIndexedPageLimit)) matchedIds = jsonArrayOf(ids.value());
    }
    // The rows with an unset time come first ascending and last descending;
    // a walk finishes the cursor's group, then starts the other.
    const bool groups[2] = {!query.descending, query.descending};
    const bool cursorUnset = !after.atStart && !after.sortValue;
    // For a descending query groups is {false, true}. A cursor without a sort value makes
    // cursorUnset true, which differs from groups[0], so the walk starts at group 1: the rows with
    // a time are already behind it.
    const int firstGroup = after.atStart ? 0 : (groups[0] == cursorUnset ? 0 : 1);
    // The select list has one entry more than the schema's columns and indexes count from 0, so
    // the raw sort column appended to it sits at columns.size() + 1.
    const int sortIndex = static_cast<int>(projectInfoSchema().columns.size()) + 1;
    ProjectPage page;
    for (int group = firstGroup; group < 2 && page.rows.size() < size_t(kProjectPageSize); ++group) {
        const PageCursor from = group == firstGroup ? after : PageCursor{};
        // If the first group gave 13 rows, the second is asked for the 7 that fill a page of 20.
        const int limit = kProjectPageSize - static_cast<int>(page.rows.size());
        const SqlQuery q = matchedIds ? projectMatchedKeysetPageSql(query, *matchedIds, from, groups[group], limit)
                                      : projectKeysetPageSql(query, from, groups[group], limit);
        auto stmt = statement(q.sql);
        if (!stmt) return failed<ProjectPage>(stmt.error());
        SqliteStatement& s = *stmt.value();
        bindAll(s, q.params);
        SqliteStatement::Step step;
        while ((step = s.step()) == SqliteStatement::Step::Row) {
            page.rows.push_back(projectInfoSchema().deserialize(s));
            page.next.atStart = false;
            page.next.id = page.rows.back().id;
            page.next.sortValue = s.isNull(sortIndex) ? std::nullopt : std::optional<std::int64_t>(s.int64(sortIndex));
        }
        if (step == SqliteStatement::Step::Error) return failed<ProjectPage>(s.error());
        s.reset();
    }
    // An empty page hands the caller's cursor back, so asking again at the end continues from the
    // same place instead of restarting.
    if (page.rows.empty()) page.next = after;
    return engine::Result<ProjectPage>::ok(std::move(page));
}

engine::Result<ProjectCount> ProjectReader::count(const ProjectQuery& query, bool useIndex,
                                                  const std::vector<std::int64_t>& probes) {
    // Without the shared transaction, a write committed between the reads could make a probe's
    // membership disagree with the total.
    ReadTransaction tx(m_db);
    if (!tx.begun()) return failed<ProjectCount>(tx.begun().error());
    ProjectCount out;
    auto total =
        single(useIndex && !query.searchKey.isEmpty() ? projectIndexedCountSql(query) : projectCountSql(query));
    if (!total) return failed<ProjectCount>(total.error());
    out.count = total.value();
    for (std::int64_t id : probes) {
        auto member = matches(query, id);
        if (!member) return failed<ProjectCount>(member.error());
        out.members[id] = member.value();
    }
    return engine::Result<ProjectCount>::ok(std::move(out));
}

engine::Result<bool> ProjectReader::matches(const ProjectQuery& query, std::int64_t id) {
    auto found = single(projectMatchSql(query, id));
    if (!found) return failed<bool>(found.error());
    return engine::Result<bool>::ok(found.value() != 0);
}

// --- the worker ------------------------------------------------------------

struct ProjectReadWorker::Connection {
    // Declared before the reader and so destroyed after it: the reader's statements are finalized
    // while the connection is open.
    std::unique_ptr<SqliteDatabase> db;
    std::unique_ptr<ProjectReader> reader;
};

ProjectReadWorker::Lane::Lane() {
    pool.setMaxThreadCount(1);  // one connection, one thread at a time
    pool.setExpiryTimeout(-1);
}

// The wait comes first because a queued read may still open or use the connection. Left to member
// order, the connection would go before the pool.
ProjectReadWorker::Lane::~Lane() {
    pool.waitForDone();
    connection.reset();
}

ProjectReadWorker::ProjectReadWorker(std::string file) : m_file(std::move(file)) {}

ProjectReadWorker::~ProjectReadWorker() = default;  // each lane waits for its reads

// Opens the lane's connection on the first call and returns the same one afterwards. The lane
// receives it only when the required setup succeeded, so a failed open is tried again by the next
// read.
engine::Result<ProjectReader*> ProjectReadWorker::reader(Lane& lane) {
    using R = engine::Result<ProjectReader*>;
    if (lane.connection) return R::ok(lane.connection->reader.get());
    auto db = SqliteDatabase::open(m_file);
    if (!db) return R::fail(db.error());
    if (registerTextFunctions(db.value()->handle()) != SQLITE_OK)
        return R::fail("cannot register the search function on the read connection");
    registerSearchTokenizer(db.value()->handle());  // without it only the indexed reads fail
    // It only reads: WAL lets it do so beside the writing connection.
    Status set = db.value()->exec("PRAGMA query_only = 1; PRAGMA busy_timeout = 5000; PRAGMA mmap_size = 268435456;");
    if (!set) return R::fail("cannot set up the read connection: " + set.error());
    auto connection = std::make_unique<Connection>();
    connection->db = std::move(db).value();
    connection->reader = std::make_unique<ProjectReader>(*connection->db);
    lane.connection = std::move(connection);
    return R::ok(lane.connection->reader.get());
}

QFuture<engine::Result<ProjectPage>> ProjectReadWorker::page(ProjectQuery query, PageCursor after, bool useIndex) {
    // Read on the caller's thread at the time of asking. A page asked at 4 sees 5 after
    // cancelPages() and stops; one asked after that takes 5 and runs.
    const std::uint64_t generation = m_pageGeneration.load();
    return QtConcurrent::run(&m_pages.pool, [this, query = std::move(query), after, useIndex, generation] {
        engine::ThreadAltStack altStack;
        auto r = reader(m_pages);
        if (!r) return failed<ProjectPage>(r.error());
        const std::function<bool()> cancelled = [this, generation] { return m_pageGeneration.load() != generation; };
        return r.value()->page(query, after, useIndex, cancelled);
    });
}

QFuture<engine::Result<ProjectCount>> ProjectReadWorker::count(ProjectQuery query, bool useIndex,
                                                               std::vector<std::int64_t> probes) {
    return QtConcurrent::run(&m_counts.pool, [this, query = std::move(query), useIndex, probes = std::move(probes)] {
        engine::ThreadAltStack altStack;
        auto r = reader(m_counts);
        if (!r) return failed<ProjectCount>(r.error());
        return r.value()->count(query, useIndex, probes);
    });
}

}  // namespace quarn
