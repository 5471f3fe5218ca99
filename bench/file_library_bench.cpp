// The file library's controller on 100,000 projects: initProjects (the
// first page with its count, and a watcher per row) and a search reset (the
// key "周会", page and count), beside the same SQL run raw through the SQLite
// C API (statements prepared once, every column read) in the same run. Both
// figures are printed with their ratio. Goals: first page under 5 ms, search
// page with count under 50 ms, each within 1.5x of raw.
//
// Memory: the heap that loaded rows hold, in bytes per row, after paging
// 10,000 and 50,000 rows through FileLogic (the path the list takes while a
// user scrolls). Method: glibc's mallinfo2() (small blocks of every arena
// plus the mmapped large blocks, where a big row vector lives) once the first
// page is listed and again after the further rows are listed and the event
// loop has run what the load queued; the difference divided by the further
// rows. Each figure is the second of two identical loads, so SQLite's page
// cache (bounded, filled by the first) does not count. Goal: at most 400
// bytes per row.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/models/quarn/db/text_match.h"
#include "app/models/quarn/project_query.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/file/file_logic.h"
#include "bench/project_fill.h"
#include "tests/support/await_task.h"

namespace {

constexpr int kProjects = 100000;
const QString kSearchKey = QString::fromUtf8("周会");

struct Library {
    QTemporaryDir dir;
    std::unique_ptr<FileLogic> logic;
};

Library& library() {
    static std::unique_ptr<Library> lib;
    if (!lib) {
        lib = std::make_unique<Library>();
        quarn::fill(lib->dir.path(), kProjects);
        if (!awaitTask(QuarnUtil::initQuarn(lib->dir.path()))) std::abort();
        lib->logic = std::make_unique<FileLogic>();
        lib->logic->onInit();
    }
    return *lib;
}

void initProjects(FileLogic& logic) {
    logic.inputOnTextChanged({});
    awaitTask(logic.initProjects());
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
        while (logic.state.projects.size() < first + rows && logic.state.hasMore())
            awaitTask(logic.loadMoreProjects());
        runQueued();
        const std::size_t after = heapInUse();
        const size_t added = logic.state.projects.size() - first;
        perRow = added > 0 ? (double(after) - double(before)) / double(added) : 0;
    }
    return perRow;
}

void searchReset(FileLogic& logic) {
    logic.inputOnTextChanged(kSearchKey);
    awaitTask(logic.initProjects());
}

// The same two statements through the C API.
class Raw {
public:
    explicit Raw(const QString& file) {
        sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        quarn::registerTextFunctions(m_db);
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

quarn::ProjectQuery query(const QString& key) {
    quarn::ProjectQuery q;
    q.searchKey = key;
    q.sceneFilter = "all";
    q.sortField = "updateTime";
    return q;
}

struct RawPair {
    sqlite3_stmt* page;
    sqlite3_stmt* count;
};

Raw& raw() {
    static Raw r(QuarnUtil::store()->databaseFile());
    return r;
}

RawPair rawPair(const QString& key) {
    return {raw().prepare(quarn::projectPageSql(query(key))), raw().prepare(quarn::projectCountSql(query(key)))};
}

void runRaw(RawPair pair) {
    benchmark::DoNotOptimize(Raw::run(pair.page));
    benchmark::DoNotOptimize(Raw::run(pair.count));
}

void BM_FileLogicInitProjects(benchmark::State& state) {
    FileLogic& logic = *library().logic;
    for (auto _ : state) initProjects(logic);
    state.counters["rows"] = double(logic.state.projects.size());
    state.counters["count"] = double(logic.state.totalCount());
}
BENCHMARK(BM_FileLogicInitProjects)->Unit(benchmark::kMillisecond);

void BM_FileLogicSearchReset(benchmark::State& state) {
    FileLogic& logic = *library().logic;
    for (auto _ : state) searchReset(logic);
    state.counters["rows"] = double(logic.state.projects.size());
    state.counters["count"] = double(logic.state.totalCount());
}
BENCHMARK(BM_FileLogicSearchReset)->Unit(benchmark::kMillisecond);

void BM_FileLogicBytesPerLoadedRow(benchmark::State& state) {
    FileLogic& logic = *library().logic;
    double perRow = 0;
    for (auto _ : state) perRow = bytesPerLoadedRow(logic, size_t(state.range(0)));
    state.counters["bytes_per_row"] = perRow;
    state.counters["rows"] = double(logic.state.projects.size());
}
BENCHMARK(BM_FileLogicBytesPerLoadedRow)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RawFirstPageWithCount(benchmark::State& state) {
    library();
    const RawPair pair = rawPair({});
    for (auto _ : state) runRaw(pair);
}
BENCHMARK(BM_RawFirstPageWithCount)->Unit(benchmark::kMillisecond);

void BM_RawSearchPageWithCount(benchmark::State& state) {
    library();
    const RawPair pair = rawPair(kSearchKey);
    for (auto _ : state) runRaw(pair);
}
BENCHMARK(BM_RawSearchPageWithCount)->Unit(benchmark::kMillisecond);

template <typename F>
double medianMs(F run, int rounds) {
    run();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        run();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void compare() {
    FileLogic& logic = *library().logic;
    std::printf("\n%-28s %9s %9s %7s %8s %8s\n", "at 100,000 projects", "FileLogic", "raw ms", "ratio", "goal ms",
                "count");
    const RawPair first = rawPair({});
    const RawPair search = rawPair(kSearchKey);
    struct Row {
        const char* name;
        std::function<void()> ours;
        RawPair raw;
        double goal;
        QString key;
    };
    const Row rows[] = {
        {"initProjects", [&] { initProjects(logic); }, first, 5, {}},
        {"search reset with count", [&] { searchReset(logic); }, search, 50, kSearchKey},
    };
    for (const auto& row : rows) {
        const double ours = medianMs(row.ours, 31);
        const double rawMs = medianMs([&] { runRaw(row.raw); }, 31);
        std::printf("%-28s %9.3f %9.3f %7.2f %8.0f %8lld\n", row.name, ours, rawMs, rawMs > 0 ? ours / rawMs : 0.0,
                    row.goal, static_cast<long long>(logic.state.totalCount()));
    }
}

}  // namespace

void compareMemory() {
    FileLogic& logic = *library().logic;
    std::printf("\n%-28s %13s %8s\n", "rows listed beyond page 0", "bytes per row", "goal");
    for (size_t rows : {size_t(10000), size_t(50000)}) {
        const double perRow = bytesPerLoadedRow(logic, rows);
        std::printf("%-28zu %13.0f %8d\n", rows, perRow, 400);
    }
    initProjects(logic);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare();
    compareMemory();
    return 0;
}
