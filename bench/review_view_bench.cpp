// What a review page's transcript costs as the transcript grows: a short
// project (100 pieces) beside a 5-hour one (15,000 pieces, a piece every
// 1.18 s), each piece a line of its own.
//
// - BM_ReviewOpen: from the click to the first paint, the transcript file
//   read and parsed included, as the review controller loads it: the file
//   is read on a pool thread (TranscriptFileRead), its first part goes to
//   the logic, the view is shown and painted once. Beside it, not timed as
//   the open: when the rest is in and painted, and what appending it costs
//   the UI thread; and the memory the process keeps after the review is
//   left, three opens after a first one (goal: at most +5 MB at 15,000).
//   Goal: 15,000 / 100 at most 3.
// - BM_ReviewFollow: playing at 1x, the work of one played piece: the
//   highlight moves to the next piece and the list scrolls it into view
//   (the 300 ms reveal, a frame every 16 ms on the test clock), every
//   frame painted. The floor is the same with a transcript that fits the
//   view (40 pieces, nothing scrolls). Goal: 15,000 / floor at most 1.5.
//   CPU time of the process, so run it under Xvfb with QT_QPA_PLATFORM=xcb
//   to count what sending the frames to the X server costs too.
// - BM_ReviewFollowQtFloor: Qt's own part of that scrolling, for reading
//   the ratio: a bare opaque widget of the view's size replays the
//   15,000-piece follow frame by frame, moving its pixels as the view did
//   (QWidget::scroll, only the strip that comes in painted, a plain fill),
//   and beside it the same frames with no move. The difference is what
//   moving the pixels costs Qt and the X connection whatever draws them.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QPainter>
#include <QPaintEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#include "app/components/transcript/transcript_view.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/models/tovmar/transcript_file.h"
#include "bench/large_file_support.h"
#include "bench/widget_bench_main.h"
#include "tests/support/await_task.h"

namespace {

constexpr int kShort = 100;
constexpr int kLong = 15000;
constexpr int kFits = 14;
constexpr int kPieceMs = 1180;

std::map<int, double> g_openMs;
std::map<int, double> g_keptMb;
std::map<int, double> g_followUs;
// The whole-pixel moves of the drawn list in the 15,000-piece follow, one
// per frame (0: a frame without one), and how many pieces they played.
std::vector<int> g_moves;
long g_movesPieces = 0;
double g_floorMovedUs = -1, g_floorStillUs = -1;
std::map<int, double> g_restMs;
std::map<int, double> g_appendMs;

double processCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// A stored transcript of `count` pieces, a line each, as a session writes it.
QString transcriptFile(const QTemporaryDir& dir, int count) {
    const QString path = dir.filePath(QString("transcript-%1.json").arg(count));
    if (QFile::exists(path)) return path;
    nlohmann::ordered_json pieces = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        tovmar::Segment s;
        s.insert = QString("第%1句话，会议记录里说到这里为止了。\n").arg(i);
        s.attributes.isFinal = true;
        s.attributes.shorthandStart = qint64(i) * kPieceMs;
        s.attributes.shorthandEnd = qint64(i + 1) * kPieceMs;
        s.attributes.shorthandLanguage = "zh";
        pieces.push_back(s.toJson());
    }
    std::ofstream(path.toStdString()) << pieces.dump();
    return path;
}

// The review page's transcript column, at the size it has in the window.
struct ReviewColumn {
    // In UTC: a step of the test clock then makes no time-zone look-up (a
    // stat of the zone file each), which the program's own timers never
    // make and which was about a third of what following a piece in a
    // fitting review measured.
    fw::FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC)};
    fw::FakeClock::Installed installed{clock};
    QWidget window;
    TranscribeLogic* logic = nullptr;
    TranscribeView* view = nullptr;

    ReviewColumn() {
        window.resize(1100, 668);
        window.show();
    }
    ~ReviewColumn() {
        delete view;
        fw::Registry::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    std::unique_ptr<TranscriptFileRead> read;
    bool whole = true;

    // Until the first paint.
    void showFirst(const QString& file) {
        logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        read = std::make_unique<TranscriptFileRead>(file);
        TranscriptFileRead::FirstPart first = awaitTask(read->first());
        whole = first.whole;
        if (first.pieces) logic->handleSegmentsStructEvent(std::move(first.pieces).value());
        view = new TranscribeView(FontSizeMode::small, quarn::ProjectInfo{}, true);
        view->setParent(&window);
        view->setGeometry(88, 148, 924, 472);
        view->show();
        view->repaint();
    }
    // Until the rest is in and painted; answers the UI thread's time for
    // appending it, in ms.
    double showRest() {
        double spent = 0;
        if (!whole) {
            auto rest = awaitTask(read->rest());
            const double start = processCpuUs();
            if (rest) logic->handleSegmentsStructEvent(std::move(rest).value());
            view->repaint();
            spent = (processCpuUs() - start) / 1000;
        }
        read.reset();
        return spent;
    }
    void open(const QString& file) {
        showFirst(file);
        showRest();
    }
    // Until the reveal's last frame is painted; each frame's move of the
    // drawn pixels goes to `moves` when given.
    void followTo(int piece, std::vector<int>* moves = nullptr) {
        double shown = view->shownOffset();
        auto frame = [&] {
            QCoreApplication::processEvents();
            if (!moves) return;
            moves->push_back(int(std::lround(view->shownOffset() - shown)));
            shown = view->shownOffset();
        };
        fw::startTask(logic->scrollToSegment(piece), "bench");
        frame();
        while (logic->scrollController().isAnimating()) {
            clock.advance(16);
            frame();
        }
        frame();
    }
};

void BM_ReviewOpen(benchmark::State& state) {
    static QTemporaryDir dir;
    const int count = int(state.range(0));
    const QString file = transcriptFile(dir, count);
    { ReviewColumn warm; warm.open(file); }  // fonts and caches of the first page
    const long long before = bench::statusKb("VmRSS:");
    double spent = 0, rest = 0, append = 0;
    for (auto _ : state) {
        ReviewColumn column;
        const auto start = std::chrono::steady_clock::now();
        column.showFirst(file);
        const auto painted = std::chrono::steady_clock::now();
        append += column.showRest();
        const auto all = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(painted - start).count();
        state.SetIterationTime(ms / 1000);
        spent += ms;
        rest += std::chrono::duration<double, std::milli>(all - painted).count();
    }
    g_openMs[count] = spent / double(state.iterations());
    g_restMs[count] = rest / double(state.iterations());
    g_appendMs[count] = append / double(state.iterations());
    g_keptMb[count] = double(bench::statusKb("VmRSS:") - before) / 1024;
}
BENCHMARK(BM_ReviewOpen)->Arg(kShort)->Arg(kLong)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReviewFollow(benchmark::State& state) {
    static QTemporaryDir dir;
    const int count = int(state.range(0));
    ReviewColumn column;
    column.open(transcriptFile(dir, count));
    // Settled: what a view does on idle turns after it opens is not playing.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000) QCoreApplication::processEvents();
    // Into the middle of a long transcript, as an hour into playing.
    const int first = count > kFits ? count / 2 : 0;
    column.followTo(first);
    int piece = first;
    double spent = 0;
    long played = 0;
    std::vector<int>* moves = count == kLong ? &g_moves : nullptr;
    for (auto _ : state) {
        const double start = processCpuUs();
        for (int i = 0; i < 20; ++i) {
            piece = piece + 1 < count ? piece + 1 : first;
            column.followTo(piece, moves);
        }
        const double us = processCpuUs() - start;
        state.SetIterationTime(us / 1e6);
        spent += us;
        played += 20;
    }
    g_followUs[count] = spent / double(played);
    if (moves) g_movesPieces = played;
}
BENCHMARK(BM_ReviewFollow)->Arg(kFits)->Arg(kLong)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opaque, so that a scroll moves its pixels; paints the area it is asked to.
class BareList : public QWidget {
public:
    explicit BareList(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent* event) override { QPainter(this).fillRect(event->rect(), Qt::white); }
};

void BM_ReviewFollowQtFloor(benchmark::State& state) {
    if (g_moves.empty()) {
        state.SkipWithError("needs BM_ReviewFollow/15000 first");
        return;
    }
    const bool moved = state.range(0) == 1;
    QWidget window;
    window.resize(1100, 668);
    window.show();
    BareList list(&window);
    list.setGeometry(88, 148, 924, 472);
    list.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) QCoreApplication::processEvents();
    double spent = 0;
    long played = 0;
    for (auto _ : state) {
        const double start = processCpuUs();
        for (int move : g_moves) {
            if (moved && move != 0) list.scroll(0, -move);
            QCoreApplication::processEvents();
        }
        const double us = processCpuUs() - start;
        state.SetIterationTime(us / 1e6);
        spent += us;
        played += g_movesPieces;
    }
    (moved ? g_floorMovedUs : g_floorStillUs) = spent / double(played);
}
BENCHMARK(BM_ReviewFollowQtFloor)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv, [] {
        if (g_openMs.count(kShort) && g_openMs.count(kLong)) {
            std::printf("\n%-34s %10s %10s %7s %8s\n", "review", "100", "15000", "ratio", "goal");
            std::printf("%-34s %10.1f %10.1f %7.2f %8s\n", "open to first paint, ms", g_openMs[kShort], g_openMs[kLong],
                        g_openMs[kLong] / g_openMs[kShort], "<= 3");
            std::printf("%-34s %10.1f %10.1f\n", "then the rest in and painted, ms", g_restMs[kShort], g_restMs[kLong]);
            std::printf("%-34s %10.1f %10.1f\n", "  of it UI thread appending, ms", g_appendMs[kShort], g_appendMs[kLong]);
            std::printf("%-34s %10.1f %10.1f %7s %8s\n", "memory kept after 3 opens, MB", g_keptMb[kShort],
                        g_keptMb[kLong], "", "<= +5");
        }
        if (g_followUs.count(kFits) && g_followUs.count(kLong)) {
            std::printf("%-34s %10s %10s %7s %8s\n", "", "fits view", "15000", "", "");
            std::printf("%-34s %10.1f %10.1f %7.2f %8s\n", "following one piece, CPU us", g_followUs[kFits],
                        g_followUs[kLong], g_followUs[kLong] / g_followUs[kFits], "<= 1.5");
            if (g_floorMovedUs >= 0 && g_floorStillUs >= 0) {
                const double qtScroll = g_floorMovedUs - g_floorStillUs;
                std::printf("%-34s %10s %10.1f\n", "  Qt moving the pixels alone, us", "", qtScroll);
                std::printf("%-34s %10.1f %10.1f %7.2f\n", "  following, less Qt's moving", g_followUs[kFits],
                            g_followUs[kLong] - qtScroll, (g_followUs[kLong] - qtScroll) / g_followUs[kFits]);
            }
        }
        return 0;
    });
}
