// The file library signed in (as "u1", the owner of two thirds of the
// projects, so every query carries the owner filter) at 10,000, 100,000 and
// 1,000,000 projects. Each benchmark takes the library size as argument:
//
//   BM_LibraryOpen/N          initProjects until its first rows are listed
//                             (what the first paint waits for; the count
//                             follows on the worker and is not waited for)
//   BM_LibraryPageAtStart/N   the first page through the worker connection
//   BM_LibraryPageAtEnd/N     the last page, after a cursor at its start
//   BM_LibraryCount/N         the owner's count through the worker
//   BM_FileLogicSearchReset/N the key "周会": page and count
//   BM_LibrarySearchPageOneName/N the first page for a name that one
//                             project has at every size, made of character
//                             pairs that nearly every name holds (what a
//                             search shows after its pause)
//   BM_RawSearchPageWithCount/N the same SQL raw through the C API,
//   BM_RawOneNameMatchesThenPage/N the one name's page as the index was
//                             read for it before: its matches counted, then
//                             read again for the page, and
//   BM_RawOffsetPageAtEnd/N   the last page by OFFSET (how it was paged)
//
// After them a table prints the ratios the goals are set as, all from this
// run: open at 1M <= 1.5x open at 10k; the page at the end of 1M <= 2x the
// page at its start; with the load average of the run.
//
// Memory: the heap that loaded rows hold, in bytes per row, after paging
// 10,000 and 50,000 rows through FileLogic at 100,000 projects (glibc's
// mallinfo2(), second of two identical loads). Goal: at most 400 bytes.
//
// The libraries are generated once (bench/project_fill.h) into
// $SV_BENCH_DATA (default /tmp)/sv-library-N and kept for later runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/models/quarn/db/text_match.h"
#include "app/models/quarn/project_query.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/quarn/search_index.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/file/file_logic.h"
#include "bench/project_fill.h"
#include "tests/support/await_task.h"

namespace {

constexpr int kSizes[] = {10000, 100000, 1000000};
const QString kOwner = QStringLiteral("u1");
const QString kSearchKey = QString::fromUtf8("周会");

std::string loadAverage() {
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly)) return "?";
    return f.readAll().split(' ').mid(0, 3).join(' ').toStdString();
}

std::int64_t rowsIn(const QString& support) {
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    const QByteArray file = (support + "/database/default.sqlite").toUtf8();
    if (QFile::exists(QString::fromUtf8(file)) &&
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ProjectInfo", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// The library of `size` projects, made once and kept.
QString librarySupport(int size) {
    const QString base = qEnvironmentVariable("SV_BENCH_DATA", QDir::tempPath());
    const QString support = base + QString("/sv-library-%1").arg(size);
    if (rowsIn(support) != size) {
        std::fprintf(stderr, "file_library_bench: generating %d projects in %s\n", size, qPrintable(support));
        QDir(support).removeRecursively();
        QDir().mkpath(support);
        quarn::fill(support, size);
    }
    return support;
}

struct Open {
    int size = 0;
    std::unique_ptr<FileLogic> logic;
    quarn::PageCursor lastPage;  // the cursor whose next page is the last one
};

Open& current() {
    static Open open;
    return open;
}

// The cursor before the last page, read once by OFFSET.
quarn::PageCursor cursorBeforeLastPage(std::int64_t total) {
    quarn::PageCursor cursor;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QuarnUtil::store()->databaseFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    const std::string sql =
        "SELECT \"updateTime\", \"id\" FROM \"ProjectInfo\" WHERE \"userId\" = 'u1' AND \"deleted\" = 0 ORDER BY "
        "\"updateTime\" DESC, \"id\" DESC LIMIT 1 OFFSET " +
        std::to_string(std::max<std::int64_t>(0, total - quarn::kProjectPageSize - 1));
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        cursor.atStart = false;
        cursor.sortValue = sqlite3_column_int64(stmt, 0);
        cursor.id = sqlite3_column_int64(stmt, 1);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return cursor;
}

// Opens the library of `size` (closing another), signed in as kOwner.
FileLogic& use(int size) {
    Open& open = current();
    if (open.size == size) return *open.logic;
    open.logic.reset();
    QuarnUtil::closeQuarn();
    const QString support = librarySupport(size);
    UserInfo::instance().userId = kOwner;
    if (!awaitTask(QuarnUtil::initQuarn(support))) std::abort();
    open.size = size;
    open.logic = std::make_unique<FileLogic>();
    open.logic->onInit();
    const auto total = awaitTask(QuarnUtil::getTotalProjectNum({}, "all"));
    open.lastPage = cursorBeforeLastPage(total ? total.value() : 0);
    return *open.logic;
}

void initProjects(FileLogic& logic) {
    logic.inputOnTextChanged({});
    awaitTask(logic.initProjects());
}

// Seconds from initProjects to its first listed rows; the task is finished.
double openToFirstRows(FileLogic& logic) {
    logic.inputOnTextChanged({});
    QElapsedTimer timer;
    double firstRows = 0;
    auto listed = QObject::connect(&logic, &FileLogic::rowsAppended, &logic, [&] {
        if (firstRows == 0) firstRows = double(timer.nsecsElapsed()) / 1e9;
    });
    timer.start();
    awaitTask(logic.initProjects());
    QObject::disconnect(listed);
    return firstRows;
}

engine::Result<quarn::ProjectPage> pageAfter(const quarn::PageCursor& after) {
    return awaitTask(QuarnUtil::searchProjectsPage({}, true, after, "updateTime", "all"));
}

void searchReset(FileLogic& logic) {
    logic.inputOnTextChanged(kSearchKey);
    awaitTask(logic.initProjects());
}

// SQL through the C API on a connection of its own, prepared once.
class Raw {
public:
    explicit Raw(const QString& file) {
        sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        quarn::registerTextFunctions(m_db);
        quarn::registerSearchTokenizer(m_db);
    }
    ~Raw() {
        for (auto* s : m_statements) sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    sqlite3_stmt* prepare(const quarn::SqlQuery& q) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, q.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            std::abort();
        for (size_t i = 0; i < q.params.size(); ++i) {
            if (const auto* n = std::get_if<std::int64_t>(&q.params[i]))
                sqlite3_bind_int64(stmt, int(i + 1), *n);
            else
                sqlite3_bind_text(stmt, int(i + 1), std::get<std::string>(q.params[i]).c_str(), -1, SQLITE_TRANSIENT);
        }
        m_statements.push_back(stmt);
        return stmt;
    }
    // Steps through every row, reading every column; answers the rows.
    static int run(sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
            }
        }
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

quarn::ProjectQuery query(const QString& key, std::int64_t offset = 0) {
    quarn::ProjectQuery q;
    q.searchKey = key;
    q.sceneFilter = "all";
    q.sortField = "updateTime";
    q.ownerId = kOwner;
    q.offset = offset;
    return q;
}

Raw& raw(int size) {
    static std::map<int, std::unique_ptr<Raw>> raws;
    auto& r = raws[size];
    if (!r) r = std::make_unique<Raw>(QuarnUtil::store()->databaseFile());
    return *r;
}

void BM_LibraryOpen(benchmark::State& state) {
    FileLogic& logic = use(int(state.range(0)));
    for (auto _ : state) state.SetIterationTime(openToFirstRows(logic));
    state.counters["rows"] = double(logic.state.projects.size());
    state.counters["count"] = double(logic.state.totalCount());
}
BENCHMARK(BM_LibraryOpen)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LibraryPageAtStart(benchmark::State& state) {
    use(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pageAfter({}));
}
BENCHMARK(BM_LibraryPageAtStart)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

void BM_LibraryPageAtEnd(benchmark::State& state) {
    use(int(state.range(0)));
    const quarn::PageCursor last = current().lastPage;
    size_t rows = 0;
    for (auto _ : state) rows = pageAfter(last).value().rows.size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_LibraryPageAtEnd)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

void BM_LibraryCount(benchmark::State& state) {
    use(int(state.range(0)));
    std::int64_t count = 0;
    for (auto _ : state) count = awaitTask(QuarnUtil::countProjects({}, "all", {})).value().count;
    state.counters["count"] = double(count);
}
BENCHMARK(BM_LibraryCount)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

void BM_FileLogicSearchReset(benchmark::State& state) {
    FileLogic& logic = use(int(state.range(0)));
    for (auto _ : state) searchReset(logic);
    state.counters["rows"] = double(logic.state.projects.size());
    state.counters["count"] = double(logic.state.totalCount());
}
BENCHMARK(BM_FileLogicSearchReset)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

// Project 107 of every library, owned by "u1".
const QString kOneName = QStringLiteral("2024_01_02_01_50");

void BM_LibrarySearchPageOneName(benchmark::State& state) {
    use(int(state.range(0)));
    size_t rows = 0;
    for (auto _ : state) {
        rows = awaitTask(QuarnUtil::searchProjectsPage(kOneName, true, {}, "updateTime", "all")).value().rows.size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_LibrarySearchPageOneName)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

void BM_RawSearchPageWithCount(benchmark::State& state) {
    const int size = int(state.range(0));
    use(size);
    sqlite3_stmt* page = raw(size).prepare(quarn::projectPageSql(query(kSearchKey)));
    sqlite3_stmt* count = raw(size).prepare(quarn::projectCountSql(query(kSearchKey)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Raw::run(page));
        benchmark::DoNotOptimize(Raw::run(count));
    }
}
BENCHMARK(BM_RawSearchPageWithCount)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

void BM_RawOneNameMatchesThenPage(benchmark::State& state) {
    const int size = int(state.range(0));
    use(size);
    sqlite3_stmt* matches = raw(size).prepare(quarn::projectIndexedMatchesSql(query(kOneName)));
    sqlite3_stmt* page = raw(size).prepare(quarn::projectIndexedPageSql(query(kOneName)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Raw::run(matches));
        benchmark::DoNotOptimize(Raw::run(page));
    }
}
BENCHMARK(BM_RawOneNameMatchesThenPage)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

void BM_RawOffsetPageAtEnd(benchmark::State& state) {
    const int size = int(state.range(0));
    use(size);
    const std::int64_t total = awaitTask(QuarnUtil::getTotalProjectNum({}, "all")).value();
    sqlite3_stmt* page = raw(size).prepare(quarn::projectPageSql(query({}, total - quarn::kProjectPageSize)));
    for (auto _ : state) benchmark::DoNotOptimize(Raw::run(page));
}
BENCHMARK(BM_RawOffsetPageAtEnd)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

template <typename F>
double medianMs(F run, int rounds) {
    run();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const double own = run();  // a run may answer its own time (s), or 0 for the whole call
        times.push_back(own > 0 ? own * 1e3 : double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void compare() {
    std::printf("\nsigned in as u1; load average %s\n", loadAverage().c_str());
    std::printf("%-12s %12s %12s %12s %12s %12s\n", "projects", "open ms", "page 0 ms", "page end ms", "count ms",
                "owner count");
    std::map<int, double> open, start, end;
    for (int size : kSizes) {
        FileLogic& logic = use(size);
        open[size] = medianMs([&] { return openToFirstRows(logic); }, 15);
        start[size] = medianMs(
            [&] {
                benchmark::DoNotOptimize(pageAfter({}));
                return 0.0;
            },
            15);
        const quarn::PageCursor last = current().lastPage;
        end[size] = medianMs(
            [&] {
                benchmark::DoNotOptimize(pageAfter(last));
                return 0.0;
            },
            15);
        std::int64_t count = 0;
        const double countMs = medianMs(
            [&] {
                count = awaitTask(QuarnUtil::countProjects({}, "all", {})).value().count;
                return 0.0;
            },
            7);
        std::printf("%-12d %12.3f %12.3f %12.3f %12.3f %12lld\n", size, open[size], start[size], end[size], countMs,
                    static_cast<long long>(count));
    }
    const int big = kSizes[2], small = kSizes[0];
    std::printf("open at %d / open at %d: %.2f (goal <= 1.5)\n", big, small, open[big] / open[small]);
    std::printf("page at the end / at the start, %d: %.2f (goal <= 2)\n", big, end[big] / start[big]);
    std::printf("load average after: %s\n", loadAverage().c_str());
}

// Heap in use: every arena's small blocks and the mmapped large ones.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void runQueued() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The heap per row that `rows` more listed rows hold (see the method above).
double bytesPerLoadedRow(FileLogic& logic, size_t rows) {
    double perRow = 0;
    for (int round = 0; round < 2; ++round) {
        initProjects(logic);
        runQueued();
        const size_t first = logic.state.projects.size();
        const std::size_t before = heapInUse();
        while (logic.state.projects.size() < first + rows && logic.state.hasMore()) awaitTask(logic.loadMoreProjects());
        runQueued();
        const std::size_t after = heapInUse();
        const size_t added = logic.state.projects.size() - first;
        perRow = added > 0 ? (double(after) - double(before)) / double(added) : 0;
    }
    return perRow;
}

void compareMemory() {
    FileLogic& logic = use(kSizes[1]);
    std::printf("\n%-28s %13s %8s\n", "rows listed beyond page 0", "bytes per row", "goal");
    for (size_t rows : {size_t(10000), size_t(50000)}) {
        const double perRow = bytesPerLoadedRow(logic, rows);
        std::printf("%-28zu %13.0f %8d\n", rows, perRow, 400);
    }
    initProjects(logic);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare();
    compareMemory();
    current().logic.reset();
    QuarnUtil::closeQuarn();
    return 0;
}
