/*
 * Opens the library's SQLite database and carries out the store's reads and writes on it.
 * openFile() prepares or refuses the file and gathers log lines; adopt() writes those lines and
 * makes the store. Reads bind a cached statement and collect its rows. Writes go through write(),
 * which runs a body in one transaction, updates the search index, commits, and then queues news of
 * the touched projects for the watchers. Searches use the index only while m_searchReady is set;
 * otherwise plain queries answer while startSearchIndexBuild() works through the pending projects
 * in batches.
 */
#include "app/models/quarn/quarn_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

#include <cerrno>

#include "app/models/quarn/db/text_match.h"
#include "app/models/quarn/rename_journal.h"
#include "app/models/quarn/schema.h"
#include "app/models/quarn/search_index.h"
#include "app/utils/checked_replace.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "engine/task_queue.h"

namespace quarn {
namespace {

const QString kStoreTag = QStringLiteral("DatabaseUtil");

template <class T>
engine::Result<T> failed(const std::string& error) {
    return engine::Result<T>::fail(error);
}

// `first` is the number of the first mark to fill; SQLite counts parameters from 1.
void bindAll(SqliteStatement& stmt, const std::vector<SqlParam>& params, int first = 1) {
    int index = first;
    for (const auto& p : params) {
        if (const auto* n = std::get_if<std::int64_t>(&p))
            stmt.bindInt64(index++, *n);
        else
            stmt.bindText(index++, std::get<std::string>(p));
    }
}

ProjectInfo readProject(const SqliteStatement& s) { return projectInfoSchema().deserialize(s); }
FileInfo readFile(const SqliteStatement& s) { return fileInfoSchema().deserialize(s); }
TransTask readTask(const SqliteStatement& s) { return transTaskSchema().deserialize(s); }

// The column list and the table must belong together, because the read functions above take
// columns by position. Any name other than the first two gets the TransTask list. The name goes
// into the SQL text, so pass only a constant. The trailing space lets callers append their WHERE.
std::string selectFrom(const char* table) {
    const std::string list = std::string(table) == "ProjectInfo" ? projectInfoSchema().selectList()
                             : std::string(table) == "FileInfo"  ? fileInfoSchema().selectList()
                                                                 : transTaskSchema().selectList();
    return "SELECT " + list + " FROM \"" + table + "\" ";
}

// True when any file lies below the project root: a library was here.
bool holdsProjectFiles(const QString& projectRoot) {
    // Hidden and system files count too, and the walk needs to go no further than the first file
    // found. A missing root holds none.
    QDirIterator it(projectRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    return it.hasNext();
}

// The schema of an empty file: tables, journals, indexes and metadata rows,
// in one transaction.
Status createSchema(SqliteDatabase& db, const std::string& path) {
    SqliteTransaction tx(db);
    if (!tx.begun()) return tx.begun();
    // The table functions return statements without a terminator, hence the semicolons between
    // them. All of it runs before the one commit, so a failure cannot leave a file with only some
    // of the tables.
    Status created = db.exec(createSchemaSql() + renameJournalTableSql() + ";" + deleteJournalTableSql() + ";\n" +
                             ownerIndexesSql());
    if (!created) return Status::fail("cannot create the schema in " + path + ": " + created.error());
    return tx.commit();
}

// Opens the file, then makes sure it holds our schema: an empty file gets
// it, a file of a newer schema or a foreign file is refused. So is an empty
// file (no byte on disk, nothing in a log beside it) while project files
// remain: that is a library lost to a failed copy or restore, and a fresh
// one in its place would leave every project unreachable.
Status prepareSchema(SqliteDatabase& db, const std::string& path, bool emptyFileWithProjects) {
    if (registerTextFunctions(db.handle()) != SQLITE_OK) return Status::fail("cannot register the search function");
    // Set before the first read, so a lock held by another connection is waited for up to 5
    // seconds instead of failing the open at once.
    if (!db.exec("PRAGMA busy_timeout = 5000")) return Status::fail("cannot set up " + path);
    // SQLite reports 0 for a file that never had a version set, so 0 alone does not tell an empty
    // file from a foreign one; the object count further down does.
    auto version = db.queryInt("PRAGMA user_version");
    if (!version) return Status::fail("cannot read " + path + ": " + version.error());
    if (version.value() > kSchemaVersion) {
        return Status::fail("the database " + path + " was written by a newer version of this program (schema " +
                            std::to_string(version.value()) + ", this program knows " + std::to_string(kSchemaVersion) +
                            "); it was not opened");
    }
    // Nothing is changed in a file before it is known to be ours (or empty).
    auto setUp = [&] {
        // Reads of the whole list (the count) go through the mapped file instead
        // of copying every page into a small cache. The sync level comes first:
        // a new file's switch to WAL, written through a rollback journal, then
        // syncs that journal once instead of twice.
        Status pragmas =
            db.exec("PRAGMA synchronous = NORMAL; PRAGMA journal_mode = WAL; PRAGMA mmap_size = 268435456;");
        return pragmas ? pragmas : Status::fail("cannot set up " + path + ": " + pragmas.error());
    };
    if (version.value() == kSchemaVersion) {
        auto tables = db.queryInt(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('ProjectInfo', 'FileInfo', "
            "'TransTask', 'QuarnSchema')");
        // The version number alone is not enough: with three of the four tables present the count
        // is 3 and the file is refused before any setting is changed.
        if (!tables || tables.value() != 4) return Status::fail("the database " + path + " is missing tables");
        if (Status ready = setUp(); !ready) return ready;
        // Files written before the journals and the owner's indexes existed
        // get them now (once: a large library takes a moment).
        Status journal = db.exec(renameJournalTableSql() + ";" + deleteJournalTableSql() + ";\n" + ownerIndexesSql());
        return journal ? journal
                       : Status::fail("cannot create the journals or the owner indexes in " + path + ": " +
                                      journal.error());
    }
    auto objects = db.queryInt("SELECT COUNT(*) FROM sqlite_master");
    if (!objects) return Status::fail("cannot read " + path + ": " + objects.error());
    // Reached only with a version below kSchemaVersion. There is no upgrade path here: a file
    // holding even one table or index is refused, and only an empty one goes on to get the schema.
    if (objects.value() != 0) return Status::fail("the file " + path + " is not a database of this program");
    // The size was taken before SQLite opened the file. Content that exists only in a log beside
    // it shows up in the version or the object count, so both must be zero before the file is
    // treated as a lost library.
    if (emptyFileWithProjects && version.value() == 0)
        return Status::fail("the database " + path +
                            " is empty although project folders remain beside it (a failed copy or restore?); it "
                            "was not replaced");
    if (Status ready = setUp(); !ready) return ready;
    return createSchema(db, path);
}

// Makes sure the file holds the search index, creating it (every project
// pending) when it is missing or incomplete. The index only speeds up the
// search, so a file where it cannot be had is used without it.
bool prepareSearchIndex(SqliteDatabase& db, const std::string& path, std::vector<OpenedFile::Line>& log) {
    // Each failure becomes an error line in the log and a false result; the caller still opens the
    // database and searches with the plain queries.
    auto fail = [&](const std::string& what) {
        log.push_back({true, QString::fromStdString("search index of " + path + ": " + what)});
        return false;
    };
    // A tokenizer belongs to a connection, not to the file, so it is registered at every open,
    // even when the index already exists.
    if (registerSearchTokenizer(db.handle()) != SQLITE_OK) return fail("no full-text module");
    auto objects = db.queryInt(searchIndexObjectsSql());
    if (!objects) return fail(objects.error());
    // The five objects are the two tables and three triggers named in the DROP list below. Any
    // smaller number means an incomplete index, which is dropped and made anew rather than
    // completed.
    if (objects.value() == 5) return true;
    SqliteTransaction tx(db);
    if (!tx.begun()) return fail(tx.begun().error());
    Status made = db.exec(
        "DROP TABLE IF EXISTS \"QuarnSearch\"; DROP TABLE IF EXISTS \"QuarnSearchPending\"; DROP TRIGGER IF EXISTS "
        "\"QuarnSearchOnInsert\"; DROP TRIGGER IF EXISTS \"QuarnSearchOnUpdate\"; DROP TRIGGER IF EXISTS "
        "\"QuarnSearchOnDelete\";" +
        createSearchIndexSql());
    if (!made) return fail(made.error());
    Status committed = tx.commit();
    return committed ? true : fail(committed.error());
}

// A first start's file, made beside its name (new_database_file.h) from
// the image or by SQL. Where that fails the file is made in place, the
// slower way, by the caller.
void createMissingFile(const std::string& path, const NewDatabaseSteps& steps, std::span<const unsigned char> image,
                       std::vector<OpenedFile::Line>& log) {
    // An image saves running the schema statements; an empty span means none was supplied. The
    // failure is only logged as a warning, since openFile() goes on to open the path and prepares
    // whatever it finds there.
    Status made = image.empty() ? newDatabaseFile(path, steps, log) : createDatabaseFileFrom(path, image, steps);
    if (!made) log.push_back({false, QString::fromStdString("new database built in place: " + made.error())});
}

// What the writes of a killed process left beside their files. The support
// tree is the program's alone; the naming of earlier versions is taken only
// in the project tree, where their leftovers were.
void sweepStagingFiles(const QString& supportPath, std::vector<OpenedFile::Line>& log) {
    const CheckedReplace::Swept own = CheckedReplace::sweepTree(supportPath, CheckedReplace::Naming::own);
    const CheckedReplace::Swept earlier =
        CheckedReplace::sweepTree(supportPath + QStringLiteral("/file"), CheckedReplace::Naming::ownAndEarlier);
    const int files = own.files + earlier.files;
    if (files == 0) return;
    log.push_back({false, QStringLiteral("removed %1 staging files (%2 bytes) that interrupted writes left")
                              .arg(files)
                              .arg(own.bytes + earlier.bytes)});
}

}  // namespace

// As prepareSchema and prepareSearchIndex would make it in place.
Status newDatabaseFile(const std::string& path, const NewDatabaseSteps& steps, std::vector<OpenedFile::Line>& log) {
    return createDatabaseFile(
        path,
        [&](SqliteDatabase& db) {
            if (Status schema = createSchema(db, path); !schema) return schema;
            // The result is ignored on purpose of the flow: a database without the index is still
            // complete, and the reason for the failure is already in `log`. openFile() checks the
            // index again after opening the file.
            prepareSearchIndex(db, path, log);
            return Status::ok();
        },
        steps);
}

engine::Result<std::unique_ptr<QuarnStore>> QuarnStore::open(const QString& supportPath, Clock clock,
                                                             const NewDatabaseSteps& steps) {
    return adopt(openFile(supportPath, steps), std::move(clock));
}

// Reports everything through the returned OpenedFile: a database on success, a null one with
// `error` set on failure. Log lines are only collected here, and no store exists yet; adopt() does
// the rest.
OpenedFile QuarnStore::openFile(const QString& supportPath, const NewDatabaseSteps& steps,
                                std::span<const unsigned char> image) {
    OpenedFile opened;
    opened.supportPath = supportPath;
    // Moves `opened` out, so each use must return at once. The database is reset first because
    // adopt() recognizes a failure by the null pointer, and this also closes a file that was
    // opened and then refused.
    auto fail = [&](std::string error) {
        opened.db.reset();
        opened.error = std::move(error);
        return std::move(opened);
    };
    // An empty path would put the database and the project root at the top
    // of the file system.
    if (supportPath.trimmed().isEmpty()) return fail("the support folder is not set");
    const QString folder = QDir::cleanPath(supportPath + QStringLiteral("/database"));
    if (!QDir().mkpath(folder)) return fail(("cannot create the database folder " + folder).toStdString());
    const std::string path = (folder + QStringLiteral("/default.sqlite")).toStdString();
    // A first start's file is built whole beside its name; a file that is
    // there (even one of no bytes) is looked at below.
    removeStaleBuilds(path);
    sweepStagingFiles(supportPath, opened.log);
    // lstat looks at the name itself, so a symbolic link whose target is missing counts as present
    // and is not built over. Errors other than ENOENT, such as a denied permission, are left for
    // the open below to report.
    if (struct stat entry {}; ::lstat(path.c_str(), &entry) != 0 && errno == ENOENT)
        createMissingFile(path, steps, image, opened.log);
    // Looked at before SQLite opens (and so creates) the file. A file with
    // no byte is new only where no library was: a first start has neither
    // the file nor project files.
    const QFileInfo file(QString::fromStdString(path));
    // The conditions run from cheap to costly: the project tree is searched only when the database
    // exists with zero bytes.
    const bool emptyFileWithProjects =
        file.exists() && file.size() == 0 && holdsProjectFiles(supportPath + QStringLiteral("/file"));
    auto db = SqliteDatabase::open(path);
    if (!db) return fail(db.error());
    opened.db = std::move(db).value();
    Status ready = prepareSchema(*opened.db, path, emptyFileWithProjects);
    if (!ready) return fail(ready.error());
    if (prepareSearchIndex(*opened.db, path, opened.log)) {
        // EXISTS gives 0 or 1 and can stop at the first row. A usable index with projects still
        // pending is indexed but not ready; a new library with no projects is ready at once.
        auto pending = opened.db->queryInt("SELECT EXISTS (SELECT 1 FROM \"QuarnSearchPending\")");
        opened.searchIndexed = pending.isOk();
        opened.searchReady = pending.isOk() && pending.value() == 0;
    }
    return opened;
}

engine::Result<std::unique_ptr<QuarnStore>> QuarnStore::adopt(OpenedFile file, Clock clock) {
    using R = engine::Result<std::unique_ptr<QuarnStore>>;
    // Written before the error check, so the lines of a failed open reach the log too.
    for (const OpenedFile::Line& line : file.log) {
        if (line.error)
            LogUtil::error(kStoreTag, line.text);
        else
            LogUtil::warning(kStoreTag, line.text);
    }
    if (!file.db) return R::fail(file.error);
    refreshLocalZone();
    const QString folder = QDir::cleanPath(file.supportPath + QStringLiteral("/database"));
    // Only the database is moved out of `file`; the path and the two search flags are still read
    // from it afterwards. An empty clock is replaced by the system time.
    std::unique_ptr<QuarnStore> store(new QuarnStore(std::move(file.db), folder, file.supportPath,
                                                     clock ? std::move(clock) : Clock(&QDateTime::currentDateTime)));
    store->m_searchIndexed = file.searchIndexed;
    store->m_searchReady = file.searchReady;
    return R::ok(std::move(store));
}

QuarnStore::QuarnStore(std::unique_ptr<SqliteDatabase> db, QString databaseFolder, QString supportPath, Clock clock)
    : m_db(std::move(db)),
      m_databaseFolder(std::move(databaseFolder)),
      m_folders(supportPath + QStringLiteral("/file")),
      m_clock(std::move(clock)),
      m_deliveries(std::make_unique<engine::TaskQueue>()),
      m_renameSteps{&ProjectFolders::renameNoReplace, &FileUtil::copyDirectoryContents},
      m_deleteSteps{
          [](const ProjectFolders& folders, const QString& folder) { return folders.removeProjectFolder(folder); },
          {}} {
    // Made in the body because databaseFile() needs m_databaseFolder to be set. It works on *m_db
    // and must therefore be gone before the connection is.
    m_checkpointer = std::make_unique<WalCheckpointer>(
        *m_db, databaseFile().toStdString(),
        [](const std::string& failure) { LogUtil::warning(kStoreTag, QString::fromStdString(failure)); });
}

// The order matters: first the checkpointer and the timer, which could still start work on the
// connection, then the delivery queue, and last the statements and the reader that depend on the
// open connection.
QuarnStore::~QuarnStore() {
    m_checkpointer.reset();
    m_indexTimer.reset();
    m_deliveries->close();
    m_statements.clear();  // finalize before the connection closes
    // The reader keeps prepared statements of its own on the same connection, so they too have to
    // go while it is open.
    m_reader.reset();
}

QString QuarnStore::databaseFile() const { return m_databaseFolder + QStringLiteral("/default.sqlite"); }

QDateTime QuarnStore::now() const { return m_clock(); }

// The returned statement stays owned by the cache. Two uses of the same SQL text share one
// statement, so a nested use would reset the outer one in the middle of its rows.
engine::Result<SqliteStatement*> QuarnStore::statement(const std::string& sql) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        auto prepared = m_db->prepare(sql);
        if (!prepared) return failed<SqliteStatement*>(prepared.error());
        it = m_statements.emplace(sql, std::make_unique<SqliteStatement>(std::move(prepared).value())).first;
    }
    it->second->reset();
    return engine::Result<SqliteStatement*>::ok(it->second.get());
}

// Collects every row before returning, so the result does not depend on the statement and callers
// may run further SQL while going through it. `convert` reads columns by position and must fit the
// select list in `sql`.
template <class R>
engine::Result<std::vector<R>> QuarnStore::readAll(const std::string& sql, const std::vector<SqlParam>& params,
                                                   R (*convert)(const SqliteStatement&)) {
    auto stmt = statement(sql);
    if (!stmt) return failed<std::vector<R>>(stmt.error());
    SqliteStatement& s = *stmt.value();
    bindAll(s, params);
    std::vector<R> rows;
    SqliteStatement::Step step;
    while ((step = s.step()) == SqliteStatement::Step::Row) rows.push_back(convert(s));
    // Rows read before the error are dropped: callers get the whole answer or a failure, never a
    // part. The missing reset is made up by statement() at the next use.
    if (step == SqliteStatement::Step::Error) return failed<std::vector<R>>(s.error());
    s.reset();
    return engine::Result<std::vector<R>>::ok(std::move(rows));
}

engine::Result<std::int64_t> QuarnStore::countOf(const SqlQuery& q) {
    auto stmt = statement(q.sql);
    if (!stmt) return failed<std::int64_t>(stmt.error());
    bindAll(*stmt.value(), q.params);
    if (stmt.value()->step() != SqliteStatement::Step::Row) return failed<std::int64_t>(stmt.value()->error());
    const std::int64_t count = stmt.value()->int64(0);
    // A statement left on its row would keep SQLite's read transaction open, so it is reset as
    // soon as the value is copied.
    stmt.value()->reset();
    return engine::Result<std::int64_t>::ok(count);
}

engine::Result<std::vector<ProjectInfo>> QuarnStore::searchProjects(const ProjectQuery& query) {
    if (m_searchReady && !query.searchKey.isEmpty()) {
        auto matches = countOf(projectIndexedMatchesSql(query));
        if (!matches) return failed<std::vector<ProjectInfo>>(matches.error());
        // The count stops one above the limit: 2000 matches still use the indexed page, while 2001
        // stands for any larger number and falls through to the walk over the sort column.
        if (matches.value() <= kIndexedPageLimit) {
            const SqlQuery q = projectIndexedPageSql(query);
            return readAll<ProjectInfo>(q.sql, q.params, &readProject);
        }
    }
    const SqlQuery q = projectPageSql(query);
    return readAll<ProjectInfo>(q.sql, q.params, &readProject);
}

engine::Result<std::int64_t> QuarnStore::getTotalProjectNum(const ProjectQuery& query) {
    if (m_searchReady && !query.searchKey.isEmpty()) return countOf(projectIndexedCountSql(query));
    return countOf(projectCountSql(query));
}

engine::Result<ProjectPage> QuarnStore::searchProjectsAfter(const ProjectQuery& query, const PageCursor& after) {
    if (!m_reader) m_reader = std::make_unique<ProjectReader>(*m_db);
    // No cancel callback is passed, so the page runs to its end on the calling thread, over the
    // store's own connection.
    return m_reader->page(query, after, m_searchReady);
}

engine::Result<bool> QuarnStore::projectMatches(const ProjectQuery& query, std::int64_t id) {
    if (!m_reader) m_reader = std::make_unique<ProjectReader>(*m_db);
    return m_reader->matches(query, id);
}

// A missing row is a success holding no value; only a database error is a failure. Rows marked
// deleted are returned as well, since the query does not filter them.
engine::Result<std::optional<ProjectInfo>> QuarnStore::findProjectById(std::int64_t id) {
    auto rows = readAll<ProjectInfo>(selectFrom("ProjectInfo") + "WHERE \"id\" = ?", {id}, &readProject);
    if (!rows) return failed<std::optional<ProjectInfo>>(rows.error());
    if (rows.value().empty()) return engine::Result<std::optional<ProjectInfo>>::ok(std::nullopt);
    return engine::Result<std::optional<ProjectInfo>>::ok(std::move(rows.value().front()));
}

engine::Result<std::vector<ProjectInfo>> QuarnStore::findProjectsByTransferProgress() {
    return readAll<ProjectInfo>(selectFrom("ProjectInfo") + "WHERE \"transferProgress\" = 1 ORDER BY \"id\"", {},
                                &readProject);
}

engine::Result<std::vector<ProjectInfo>> QuarnStore::findIncompleteProjects() {
    return readAll<ProjectInfo>(
        selectFrom("ProjectInfo") + "WHERE \"complete\" = 0 AND \"deleted\" = 0 ORDER BY \"id\"", {}, &readProject);
}

engine::Result<std::vector<ProjectInfo>> QuarnStore::findProjectsByPath(const QString& path) {
    return readAll<ProjectInfo>(selectFrom("ProjectInfo") + "WHERE \"path\" = ? AND \"deleted\" = 0 ORDER BY \"id\"",
                                {path.toStdString()}, &readProject);
}

// Matches on "projectInfoId", whereas getFilesList() matches on "project", the column
// insertFileInfo() sets. The two are not interchangeable.
engine::Result<std::vector<FileInfo>> QuarnStore::findByProjectInfoId(std::int64_t projectId) {
    return readAll<FileInfo>(selectFrom("FileInfo") + "WHERE \"projectInfoId\" = ? ORDER BY \"id\"", {projectId},
                             &readFile);
}

engine::Result<std::vector<FileInfo>> QuarnStore::getFilesList(std::int64_t projectId) {
    return readAll<FileInfo>(selectFrom("FileInfo") + "WHERE \"project\" = ? ORDER BY \"id\"", {projectId}, &readFile);
}

// The oldest place in the queue wins, with the id settling equal "order" values. A task is passed
// over when its project belongs to someone else; a task whose project row is gone is still
// returned. IS NOT matters for a project without an owner: there `<>` would give NULL, the
// subquery would find nothing, and the task would be handed out.
engine::Result<std::optional<TransTask>> QuarnStore::getNextTransTask(const QString& userId) {
    const std::string user = userId.toStdString();
    auto rows = readAll<TransTask>(
        selectFrom("TransTask") +
            "WHERE \"status\" = ? AND \"userId\" = ? AND NOT EXISTS (SELECT 1 FROM \"ProjectInfo\" AS p WHERE "
            "p.\"id\" = \"TransTask\".\"projectId\" AND p.\"userId\" IS NOT ?) "
            "ORDER BY \"order\" ASC, \"id\" ASC LIMIT 1",
        {std::string("pending"), user, user}, &readTask);
    if (!rows) return failed<std::optional<TransTask>>(rows.error());
    if (rows.value().empty()) return engine::Result<std::optional<TransTask>>::ok(std::nullopt);
    return engine::Result<std::optional<TransTask>>::ok(std::move(rows.value().front()));
}

// The only way the methods below change data. The body must report failure through its Status,
// because that alone decides between commit and leaving the transaction uncommitted, and it must
// not call write() again.
Status QuarnStore::write(const std::function<Status()>& body) {
    Status result = Status::ok();
    {
        SqliteTransaction tx(*m_db);
        if (!tx.begun()) return tx.begun();  // also refuses a write nested in another
        // Done after the begin check, so a refused nested write leaves the ids the outer one has
        // collected untouched.
        m_touched.clear();
        result = body();
        if (result && m_searchReady) {
            // The projects this write changed, noted by the index's triggers.
            // A failure here leaves them pending and the search on the plain
            // queries until the build has caught up; the write itself stands.
            auto indexed = indexPending(-1);
            if (!indexed) {
                LogUtil::error(kStoreTag, "search index: " + QString::fromStdString(indexed.error()));
                // Cleared before the build is started, because startSearchIndexBuild() returns at
                // once while the flag is set.
                m_searchReady = false;
                startSearchIndexBuild();
            }
        }
        if (result) result = tx.commit();
    }
    std::set<std::int64_t> touched;
    // The ids are taken out even when the write failed, so they cannot leak into the next one.
    // Watchers are told only after the block has closed the transaction, so what they are given
    // was read from committed data.
    touched.swap(m_touched);
    if (result) notifyWatchers(touched);
    return result;
}

// Runs one write statement with its parameters.
static Status runStatement(engine::Result<SqliteStatement*> stmt, const std::function<void(SqliteStatement&)>& bind) {
    if (!stmt) return Status::fail(stmt.error());
    bind(*stmt.value());
    Status status = stmt.value()->run();
    stmt.value()->reset();
    return status;
}

// Overwrites every column of the row with the object's values, so a stale copy would undo newer
// changes. Call it inside write(), which collects the touched ids.
Status QuarnStore::storeProjectWhole(const ProjectInfo& project, bool& found) {
    const auto& schema = projectInfoSchema();
    Status status = runStatement(statement(schema.updateSql()), [&](SqliteStatement& s) {
        schema.serialize(project, s);
        // serialize() fills the column parameters from 1 on, and the id of the WHERE follows them:
        // with 3 columns it would be parameter 4.
        s.bindInt64(static_cast<int>(schema.columns.size()) + 1, project.id);
    });
    // An update that meets no row is still a success in SQL, so the row count tells whether the
    // project exists. Changes made by triggers are not part of that count.
    found = status && m_db->changes() > 0;
    if (found) touch(project.id);
    return status;
}

Status QuarnStore::insertProject(ProjectInfo& project) {
    if (project.id != kAutoIncrement) {
        return Status::fail("project " + std::to_string(project.id) + " is already stored; update it instead");
    }
    project.createTime = now();
    project.updateTime = now();
    project.lastOpenTime = now();
    std::int64_t assigned = 0;
    Status status = write([&] {
        const auto& schema = projectInfoSchema();
        Status s =
            runStatement(statement(schema.insertSql()), [&](SqliteStatement& st) { schema.serialize(project, st); });
        // Read inside the body: once it returns, write() may run the index's statements, and an
        // insert among them would replace the last row id.
        assigned = m_db->lastInsertRowId();
        touch(assigned);
        return s;
    });
    // The object gets its id only after the commit. After a failure it still carries
    // kAutoIncrement and can be inserted again.
    if (status) projectInfoSchema().attach(project, assigned);
    return status;
}

Status QuarnStore::updateProject(ProjectInfo& project) {
    project.updateTime = now();
    bool found = false;
    Status status = write([&] { return storeProjectWhole(project, found); });
    // A project that has gone is a warning and not a failure, so the caller sees success although
    // nothing was stored.
    if (status && !found) {
        LogUtil::warning(kStoreTag, QStringLiteral("updateProject: project %1 no longer exists").arg(project.id));
    }
    return status;
}

// Leaves updateTime alone, so opening a project does not move it in a list sorted by that time. A
// missing project is passed over silently.
Status QuarnStore::updateLatestOpenTimeProject(ProjectInfo& project) {
    project.lastOpenTime = now();
    bool found = false;
    return write([&] { return storeProjectWhole(project, found); });
}

// Writes only the values that are set, leaving the other columns and updateTime as stored. With
// speed and percent given, `sets` becomes "transferSpeedBps" = ?, "transferPercent" = ?. Three
// optional values make at most seven different texts, so the statement cache stays small.
Status QuarnStore::updateProjectAttributes(std::int64_t projectId, const TransferAttributes& attributes) {
    std::string sets;
    std::vector<SqlParam> params;
    auto add = [&](const char* column, const std::optional<std::int64_t>& value) {
        if (!value) return;
        sets += (sets.empty() ? "\"" : ", \"") + std::string(column) + "\" = ?";
        params.emplace_back(*value);
    };
    add("transferSpeedBps", attributes.transferSpeedBps);
    add("transferPercent", attributes.transferPercent);
    add("transferProgress", attributes.transferProgress);
    // With nothing to set there is no transaction and no news to watchers.
    if (sets.empty()) return Status::ok();
    // Added last, because the id's mark comes after those of the SET list.
    params.emplace_back(projectId);
    return write([&] {
        Status s = runStatement(statement("UPDATE \"ProjectInfo\" SET " + sets + " WHERE \"id\" = ?"),
                                [&](SqliteStatement& st) { bindAll(st, params); });
        if (s && m_db->changes() > 0) touch(projectId);
        return s;
    });
}

Status QuarnStore::insertFileInfo(ProjectInfo& project, FileInfo& file) {
    if (file.id != kAutoIncrement) {
        return Status::fail("file " + std::to_string(file.id) + " is already stored; update it instead");
    }
    // insertFile() below changes the project's size as well as its file list, so the old size is
    // kept for the way back.
    const std::int64_t sizeBefore = project.size;
    project.insertFile(file);
    file.project = project.id;
    // The project holds its own copy of the file, so the link is set on both, and the id further
    // down as well.
    project.files.back().project = project.id;
    std::int64_t assigned = 0;
    Status status = write([&] {
        bool found = false;
        Status s = storeProjectWhole(project, found);
        if (!s) return s;
        // Failing here undoes the whole write, so no file row is stored for a project that does
        // not exist.
        if (!found) return Status::fail("project " + std::to_string(project.id) + " no longer exists");
        const auto& schema = fileInfoSchema();
        s = runStatement(statement(schema.insertSql()), [&](SqliteStatement& st) { schema.serialize(file, st); });
        assigned = m_db->lastInsertRowId();
        return s;
    });
    if (!status) {  // the caller's objects stay as they were
        project.files.pop_back();
        project.size = sizeBefore;
        file.project.reset();
        return status;
    }
    fileInfoSchema().attach(file, assigned);
    project.files.back().id = assigned;
    return status;
}

// Touches no project, so watchers hear nothing of a file update. An id without a row is not
// reported either.
Status QuarnStore::updateFile(FileInfo& file) {
    file.updateTime = now();
    const auto& schema = fileInfoSchema();
    return write([&] {
        return runStatement(statement(schema.updateSql()), [&](SqliteStatement& s) {
            schema.serialize(file, s);
            s.bindInt64(static_cast<int>(schema.columns.size()) + 1, file.id);
        });
    });
}

Status QuarnStore::updateTransTaskStatus(std::int64_t taskId, const QString& status) {
    return write([&] {
        return runStatement(statement("UPDATE \"TransTask\" SET \"status\" = ? WHERE \"id\" = ?"),
                            [&](SqliteStatement& s) {
                                s.bindText(1, status.toStdString());
                                s.bindInt64(2, taskId);
                            });
    });
}

Status QuarnStore::removeTransTask(std::int64_t taskId) {
    return write([&] {
        return runStatement(statement("DELETE FROM \"TransTask\" WHERE \"id\" = ?"),
                            [&](SqliteStatement& s) { s.bindInt64(1, taskId); });
    });
}

// getNextTransTask() picks only 'pending' tasks, so those left in 'processing' would never be
// taken up again without this. It covers all users, and a task being worked on under that status
// would be handed out a second time.
Status QuarnStore::resetProcessingTransTasks() {
    return write([&] {
        return runStatement(
            statement("UPDATE \"TransTask\" SET \"status\" = 'pending' WHERE \"status\" = 'processing'"),
            [](SqliteStatement&) {});
    });
}

// The store keeps only a weak pointer to the state, so the returned subscription is what keeps the
// watch alive; dropping it ends the watch. Expired entries are cleared here, whenever a watcher is
// added.
ProjectSubscription QuarnStore::watchProjectById(std::int64_t projectId,
                                                 std::function<void(const ProjectInfo&)> onValue) {
    auto state = std::make_shared<ProjectWatchState>();
    state->projectId = projectId;
    state->onValue = std::move(onValue);
    std::erase_if(m_watchers, [](const auto& w) { return w.expired(); });
    m_watchers.push_back(state);
    auto current = findProjectById(projectId);
    // A project that is missing or cannot be read gives no first value, but the watch stays and
    // delivers after a later write that touches the id.
    if (current && current.value()) deliver(state, *current.value());
    return ProjectSubscription(state);
}

// Setting onChanged is what makes notifyWatchers() send ids instead of a value; projectId plays no
// part. Nothing is delivered at the start.
ProjectSubscription QuarnStore::watchProjectChanges(std::function<void(const std::vector<std::int64_t>&)> onChanged) {
    auto state = std::make_shared<ProjectWatchState>();
    state->onChanged = std::move(onChanged);
    std::erase_if(m_watchers, [](const auto& w) { return w.expired(); });
    m_watchers.push_back(state);
    return ProjectSubscription(state);
}

// Indexes up to `limit` pending projects, or all of them when it is negative, and answers whether
// none can be left. The caller must hold a transaction, so that the index entry and the pending
// mark change together.
engine::Result<bool> QuarnStore::indexPending(int limit) {
    using R = engine::Result<bool>;
    auto pending = readAll<std::int64_t>("SELECT \"id\" FROM \"QuarnSearchPending\" ORDER BY \"id\" LIMIT ?",
                                         {std::int64_t{limit}}, [](const SqliteStatement& s) { return s.int64(0); });
    if (!pending) return R::fail(pending.error());
    for (std::int64_t id : pending.value()) {
        // The old entry goes before the new one is added, and the pending mark goes last. All
        // three statements take the id as parameter 1.
        for (const std::string& sql : {searchIndexDropSql(), searchIndexAddSql(),
                                       std::string("DELETE FROM \"QuarnSearchPending\" WHERE \"id\" = ?1")}) {
            Status s = runStatement(statement(sql), [&](SqliteStatement& st) { st.bindInt64(1, id); });
            if (!s) return R::fail(s.error());
        }
    }
    // A full batch may have left more: with a limit of 500, reading 500 gives false and 499 gives
    // true. If exactly 500 were pending, the next batch reads none and gives true.
    const bool more = limit >= 0 && static_cast<std::int64_t>(pending.value().size()) == limit;
    return R::ok(!more);
}

// Answers true once the index is ready and false while projects remain, so the caller repeats it
// until true or a failure.
engine::Result<bool> QuarnStore::indexSearchBatch(int limit) {
    using R = engine::Result<bool>;
    if (!m_searchIndexed) return R::fail("the database has no search index");
    if (m_searchReady) return R::ok(true);
    bool done = false;
    std::string error;
    {
        SqliteTransaction tx(*m_db);
        if (!tx.begun()) return R::fail(tx.begun().error());
        // At least one, because a limit of 0 would read nothing, look like a full batch each time,
        // and never finish.
        auto indexed = indexPending(std::max(limit, 1));
        if (!indexed) return R::fail(indexed.error());
        Status committed = tx.commit();
        if (!committed) return R::fail(committed.error());
        done = indexed.value();
    }
    // A write between batches may have noted more; only an empty table counts.
    if (done) {
        auto left = m_db->queryInt("SELECT EXISTS (SELECT 1 FROM \"QuarnSearchPending\")");
        if (!left) return R::fail(left.error());
        done = left.value() == 0;
    }
    // From here on searches go through the index and each write keeps it current by itself.
    m_searchReady = done;
    return R::ok(done);
}

void QuarnStore::startSearchIndexBuild() {
    // A second call during a build does nothing, since the timer exists exactly as long as the
    // build runs.
    if (!m_searchIndexed || m_searchReady || m_indexTimer) return;
    m_indexTimer = std::make_unique<QTimer>();
    // An interval of 0 fires whenever the event loop comes round, so input and painting get their
    // turn between batches.
    m_indexTimer->setInterval(0);
    QObject::connect(m_indexTimer.get(), &QTimer::timeout, m_indexTimer.get(), [this] {
        // About 10 ms a batch, so the UI stays responsive while a large
        // library is indexed.
        constexpr int kBatch = 500;
        auto batch = indexSearchBatch(kBatch);
        if (batch && !batch.value()) return;
        // An error ends the build instead of repeating it on every tick. The search stays on the
        // plain queries, and a later startSearchIndexBuild() can try again.
        if (!batch) LogUtil::error(kStoreTag, "search index: " + QString::fromStdString(batch.error()));
        m_indexTimer->stop();
        // This code runs inside the timer's own signal, so deleting the timer here would destroy
        // the running lambda with it. release() also leaves the pointer null, which allows another
        // build.
        m_indexTimer.release()->deleteLater();
    });
    m_indexTimer->start();
}

void QuarnStore::notifyWatchers(const std::set<std::int64_t>& touched) {
    if (touched.empty()) return;
    // Each project is read at most once per write, however many watchers it has. A failed read is
    // remembered as no value and delivers nothing.
    std::unordered_map<std::int64_t, std::optional<ProjectInfo>> values;
    for (const auto& weak : m_watchers) {
        auto state = weak.lock();
        if (!state || !state->active) continue;
        if (state->onChanged) {
            // The queued task holds the state weakly and checks `active` again when it runs, so a
            // subscription cancelled or destroyed in between hears nothing. The set is ordered,
            // which gives the ids ascending.
            std::weak_ptr<ProjectWatchState> target = state;
            m_deliveries->post([target, ids = std::vector<std::int64_t>(touched.begin(), touched.end())] {
                auto s = target.lock();
                if (s && s->active) s->onChanged(ids);
            });
            continue;
        }
        if (!touched.count(state->projectId)) continue;
        auto it = values.find(state->projectId);
        if (it == values.end()) {
            auto read = findProjectById(state->projectId);
            it = values.emplace(state->projectId, read ? read.value() : std::nullopt).first;
        }
        if (it->second) deliver(state, *it->second);
    }
}

// The value is copied into the task, so the watcher gets the project as it was read after that
// write, even if another write follows before delivery; that one queues its own.
void QuarnStore::deliver(const std::shared_ptr<ProjectWatchState>& state, const ProjectInfo& value) {
    std::weak_ptr<ProjectWatchState> weak = state;
    m_deliveries->post([weak, value] {
        auto s = weak.lock();
        if (s && s->active && s->onValue) s->onValue(value);
    });
}

}  // namespace quarn
