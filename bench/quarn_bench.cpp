// The file library's two queries: the first page of the list at 10,000 and
// 100,000 projects, and a search page with its count (answered from the
// search index) at 10,000, 100,000 and 1,000,000, with its growth printed.
// Afterwards the plain SQL runs in the sqlite3 tool (with our search
// function loaded) and both figures are printed with their ratio. Goals:
// first page under 5 ms at 100,000 projects, within 1.5x of the tool; search
// page with count under 5 ms at 100,000 and under 20 ms at 1,000,000.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/models/quarn/quarn_store.h"
#include "app/models/quarn/schema.h"
#include "bench/project_fill.h"

using namespace quarn;

namespace {

const QString kSearchKey = QString::fromUtf8("周会");

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<QuarnStore> store;
};

Fixture& fixture(int count) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[count];
    if (!f) {
        f = std::make_unique<Fixture>();
        fill(f->dir.path(), count);
        f->store = std::move(QuarnStore::open(f->dir.path())).value();
        // The filled rows are pending in the search index; the program
        // indexes them in the background, here all at once.
        for (;;) {
            auto done = f->store->indexSearchBatch(count);
            if (!done) {
                std::fprintf(stderr, "search index: %s\n", done.error().c_str());
                std::abort();
            }
            if (done.value()) break;
        }
    }
    return *f;
}

ProjectQuery firstPage() {
    ProjectQuery q;
    q.sceneFilter = "all";
    q.sortField = "updateTime";
    return q;
}

ProjectQuery searchPage() {
    ProjectQuery q = firstPage();
    q.searchKey = kSearchKey;
    return q;
}

void runFirstPage(QuarnStore& store) { benchmark::DoNotOptimize(store.searchProjects(firstPage())); }

void runSearchWithCount(QuarnStore& store) {
    benchmark::DoNotOptimize(store.searchProjects(searchPage()));
    benchmark::DoNotOptimize(store.getTotalProjectNum(searchPage()));
}

void BM_FirstPage(benchmark::State& state) {
    QuarnStore& store = *fixture(static_cast<int>(state.range(0))).store;
    for (auto _ : state) runFirstPage(store);
}
BENCHMARK(BM_FirstPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SearchPageWithCount(benchmark::State& state) {
    QuarnStore& store = *fixture(static_cast<int>(state.range(0))).store;
    for (auto _ : state) runSearchWithCount(store);
}
BENCHMARK(BM_SearchPageWithCount)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The query with its parameters written in as literals, for the tool.
std::string inlined(const SqlQuery& q) {
    std::string out;
    size_t next = 0;
    for (char c : q.sql) {
        if (c != '?') {
            out += c;
            continue;
        }
        const SqlParam& p = q.params.at(next++);
        if (const auto* n = std::get_if<std::int64_t>(&p)) {
            out += std::to_string(*n);
        } else {
            out += '\'';
            for (char s : std::get<std::string>(p)) out += (s == '\'') ? std::string("''") : std::string(1, s);
            out += '\'';
        }
    }
    return out + ";";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median milliseconds of one round of the statements in the sqlite3 tool,
// from its own timer (user plus system time of each statement).
double toolMs(const QString& file, const std::vector<std::string>& round, int rounds) {
    std::string script = ".load " + std::string(QUARN_SQLITE_EXT) + " sqlite3_quarn_init\n.timer on\n";
    for (int r = 0; r < rounds + 1; ++r) {  // the first round warms the cache
        for (const auto& sql : round) script += sql + "\n";
    }
    QProcess tool;
    tool.start("sqlite3", {file});
    tool.write(script.c_str());
    tool.closeWriteChannel();
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", tool.readAllStandardError().constData());
        return -1;
    }
    const std::string out = tool.readAllStandardOutput().toStdString();
    static const std::regex timer(R"(Run Time: real [0-9.]+ user ([0-9.]+) sys ([0-9.]+))");
    std::vector<double> perStatement;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), timer); it != std::sregex_iterator(); ++it) {
        perStatement.push_back((std::stod((*it)[1]) + std::stod((*it)[2])) * 1000.0);
    }
    std::vector<double> perRound;
    for (size_t i = round.size(); i + round.size() <= perStatement.size(); i += round.size()) {
        double sum = 0;
        for (size_t k = 0; k < round.size(); ++k) sum += perStatement[i + k];
        perRound.push_back(sum);
    }
    return median(perRound);
}

double oursMs(QuarnStore& store, void (*run)(QuarnStore&), int rounds) {
    run(store);
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        run(store);
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// The search page with its count at each size, and how much dearer each
// step makes it; a linear cost shows as about 10x per 10x projects.
void printSearchGrowth() {
    std::printf("\n%-26s %9s %9s %11s %8s\n", "search page with count", "projects", "ours ms", "growth", "goal ms");
    // The goals are set at 100k and 1M projects; 10k shows where growth starts.
    double previous = 0;
    int previousCount = 0;
    for (int count : {10000, 100000, 1000000}) {
        const double ms = oursMs(*fixture(count).store, &runSearchWithCount, 21);
        char growth[32] = "-";
        if (previous > 0) std::snprintf(growth, sizeof growth, "%.2fx/%dx", ms / previous, count / previousCount);
        char goal[16] = "-";
        if (count >= 100000) std::snprintf(goal, sizeof goal, "%d", count >= 1000000 ? 20 : 5);
        std::printf("%-26s %9d %9.3f %11s %8s\n", "", count, ms, growth, goal);
        previous = ms;
        previousCount = count;
    }
}

void compareWithTool() {
    std::printf("\n%-26s %9s %9s %9s %7s %8s\n", "query", "projects", "ours ms", "sqlite3", "ratio", "goal ms");
    for (int count : {10000, 100000}) {
        Fixture& f = fixture(count);
        struct Row {
            const char* name;
            void (*run)(QuarnStore&);
            std::vector<std::string> sql;
            double goal;
        };
        const Row rows[] = {
            {"first page", &runFirstPage, {inlined(projectPageSql(firstPage()))}, 5},
            {"search page with count",
             &runSearchWithCount,
             {inlined(projectPageSql(searchPage())), inlined(projectCountSql(searchPage()))},
             5},
        };
        for (const auto& row : rows) {
            const double ours = oursMs(*f.store, row.run, 21);
            const double tool = toolMs(f.store->databaseFile(), row.sql, 21);
            std::printf("%-26s %9d %9.3f %9.3f %7.2f %8.0f\n", row.name, count, ours, tool,
                        tool > 0 ? ours / tool : 0.0, row.goal);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSearchGrowth();
    compareWithTool();
    return 0;
}
