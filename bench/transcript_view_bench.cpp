// The cost of a live result in a long transcript. Each pair runs with the
// pieces already in the transcript as its argument (100 and 10,000 pieces of
// about 20 characters, about 10 to a paragraph): one interim and one final
// result go through handleAstTranscribeStructEvent into a shown view, the
// paragraphs are brought up to date and one frame is painted after each,
// for the transcription and the translation list. A result should cost the
// same however long the transcript is: goal, 10,000 / 100 at most 2. Apart
// from the pairs: the first layout of 10,000 stored pieces (a review page
// loading its transcript), goal under 1 s.
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "app/components/transcript/transcript_view.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "bench/widget_bench_main.h"

namespace {

constexpr int kPiecesPerParagraph = 10;
const QString kPiece = QStringLiteral("会议记录里的一句话说到这里为止了");  // 16 + ending

// Per benchmark and argument: microseconds per result pair, and the review load.
std::map<std::pair<std::string, int>, double> g_pairUs;
double g_reviewLoadMs = 0;

using Clock = std::chrono::steady_clock;
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

tovmar::Segment piece(int i, bool translation) {
    tovmar::Segment s;
    // Transcription paragraphs end at line feeds, translation paragraphs at a
    // sentence end once they reach 200 code units.
    const bool last = i % kPiecesPerParagraph == kPiecesPerParagraph - 1;
    s.insert = kPiece + (translation ? (last ? "。" : "，") : (last ? "。\n" : "，"));
    s.attributes.isFinal = true;
    s.attributes.shorthandLanguage = "zh";
    s.attributes.color = "#00040A";
    return s;
}

AstResultResponse result(bool final, bool translation) {
    AstResultResponse r;
    r.type = final ? 0 : 1;
    if (translation) {
        r.dst = kPiece;
        return r;
    }
    AstStructCwResponse word;
    word.w = kPiece;
    r.ws = std::vector<AstStructWsResponse>{AstStructWsResponse{{word}, 0, 0}};
    return r;
}

struct Page {
    fw::FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    QWidget window;
    Page() {
        window.resize(1000, 540);
        window.show();
    }
    ~Page() {
        fw::Registry::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void show(QWidget* view) {
        view->setParent(&window);
        view->setGeometry(24, 24, 952, 492);
        view->show();
        QCoreApplication::processEvents();
    }
};

template <typename Logic, typename View>
void resultPair(benchmark::State& state, const char* name, bool translation) {
    const int pieces = int(state.range(0));
    Page page;
    auto* logic = fw::Registry::instance().putPermanent(std::make_unique<Logic>());
    std::vector<tovmar::Segment> stored;
    for (int i = 0; i < pieces; ++i) stored.push_back(piece(i, translation));
    logic->state().segmentList.appendAll(stored);
    View* view = nullptr;
    if constexpr (std::is_same_v<View, TranscribeView>) {
        view = new View(FontSizeMode::small, std::nullopt, false);
    } else {
        view = new View(FontSizeMode::small, false);
    }
    page.show(view);
    logic->scrollController().jumpTo(logic->scrollController().maxExtent());

    const AstResultResponse interim = result(false, translation), final = result(true, translation);
    double spent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const AstResultResponse* r : {&interim, &final}) {
            logic->handleAstTranscribeStructEvent(*r, "zh");
            page.clock.advance(TranscribeLogic::kBottomDelayMs + TranscribeLogic::kBottomScrollMs);
            QCoreApplication::processEvents();  // the translation's jump after the frame
            view->repaint();
        }
        spent += micros(Clock::now() - start);
        state.PauseTiming();
        logic->state().segmentList.truncate(pieces);  // the same length for every round
        state.ResumeTiming();
    }
    g_pairUs[{name, pieces}] = spent / double(state.iterations());
}

void BM_TranscribeViewResult(benchmark::State& state) {
    resultPair<TranscribeLogic, TranscribeView>(state, "TranscribeView", false);
}
BENCHMARK(BM_TranscribeViewResult)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TranslationViewResult(benchmark::State& state) {
    resultPair<TranslationLogic, TranslationView>(state, "TranslationView", true);
}
BENCHMARK(BM_TranslationViewResult)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ReviewFirstLayout(benchmark::State& state) {
    std::vector<tovmar::Segment> stored;
    for (int i = 0; i < 10000; ++i) stored.push_back(piece(i, false));
    double spent = 0;
    for (auto _ : state) {
        Page page;
        const auto start = Clock::now();
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        logic->handleSegmentsStructEvent(stored);
        auto* view = new TranscribeView(FontSizeMode::small, quarn::ProjectInfo{}, true);
        page.show(view);
        view->repaint();
        spent += micros(Clock::now() - start);
    }
    g_reviewLoadMs = spent / 1000 / double(state.iterations());
}
BENCHMARK(BM_ReviewFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv, [] {
        std::printf("\n%-16s %14s %14s %7s %6s\n", "view", "us at 100", "us at 10000", "ratio", "goal");
        for (const char* name : {"TranscribeView", "TranslationView"}) {
            const auto small = g_pairUs.find({name, 100}), large = g_pairUs.find({name, 10000});
            if (small == g_pairUs.end() || large == g_pairUs.end()) continue;
            std::printf("%-16s %14.1f %14.1f %7.2f %6s\n", name, small->second, large->second,
                        large->second / small->second, "<= 2");
        }
        if (g_reviewLoadMs > 0) std::printf("review load of 10000 pieces: %.1f ms (goal < 1000 ms)\n", g_reviewLoadMs);
        return 0;
    });
}
