// The cost of an oversize speech result on the UI thread. A transcript
// message whose one word is N characters long (no space, no line feed) goes
// through the transcription flavour's result handling (decoding included)
// into the shown view, as an interim twice and then as the final, and one
// frame is painted after each; "unbounded" hands the decoded result on as
// it came, "bounded" takes it through the bounds the socket listener
// applies. Then a run of 50 results of 4,000 characters that never end
// their paragraph: the 1st, 25th and 50th show whether the layout work per
// result stays flat. Printed: milliseconds per message (the first of a case
// includes the view's first paint). Goal: bounded, every figure under
// 100 ms.
#include <QApplication>
#include <QHBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/components/transcript/transcript_view.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/models/kiv/ast_response.h"
#include "app/pages/record_session/speech_result_bounds.h"
#include "bench/live_bench_support.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Per case: milliseconds per message, in order.
std::map<std::string, std::vector<double>> g_ms;

std::string message(int n, const std::string& word, bool final) {
    Json cw{{"sc", 0.9}, {"w", word}, {"wp", "n"}, {"rl", "0"}, {"wb", 0}, {"wc", 0.0}, {"we", 1}};
    Json r{{"bg", n * 3000},        {"ed", n * 3000 + 2900},
           {"ls", final},           {"sn", n},
           {"type", final ? 0 : 1}, {"ws", Json::array({Json{{"cw", Json::array({cw})}, {"wb", 0}, {"we", 1}}})}};
    return Json{{"action", "result"}, {"contextId", "c"}, {"result", r}, {"sessionId", "s"}, {"type", "transcript"}}
        .dump();
}

std::string word(size_t characters) {
    std::string out;
    const std::string glyphs[] = {"会", "议", "记", "录"};
    for (size_t i = 0; i < characters; ++i) out += glyphs[i % 4];
    return out;
}


// Feeds the messages into a fresh flavour and view; the time of each.
std::vector<double> feed(const std::vector<std::string>& messages, bool bounded) {
    fw::FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    QWidget window;
    window.resize(1100, 600);
    auto row = new QHBoxLayout(&window);
    auto* flavour = fw::Registry::instance().putPermanent(std::make_unique<TranscriptionFlavour>());
    row->addWidget(new TranscribeView(FontSizeMode::small, std::nullopt, false));
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> spent;
    for (const std::string& text : messages) {
        const auto start = Clock::now();
        const QByteArray bytes = QByteArray::fromStdString(text);
        if (!bounded || live::speechMessageFits(bytes)) {
            AstBaseResponse response = AstBaseResponse::fromJson(Json::parse(text));
            if (bounded) live::clipSpeechResult(response.result);
            flavour->handleResult(response);
        }
        clock.advance(TranscribeLogic::kBottomDelayMs + TranscribeLogic::kBottomScrollMs);
        QCoreApplication::processEvents();
        window.repaint();
        spent.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    fw::Registry::instance().clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return spent;
}

void BM_OneHugeWord(benchmark::State& state) {
    const bool bounded = state.range(0) != 0;
    const size_t characters = size_t(state.range(1));
    const std::string big = word(characters);
    const std::vector<std::string> messages{message(0, big, false), message(0, big, false), message(0, big, true)};
    for (auto _ : state) {
        g_ms[std::string(bounded ? "bounded" : "unbounded") + ", a word of " + std::to_string(characters)] =
            feed(messages, bounded);
    }
}
BENCHMARK(BM_OneHugeWord)->ArgsProduct({{0, 1}, {1000, 20000, 200000}})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParagraphThatNeverEnds(benchmark::State& state) {
    const std::string piece = word(4000);
    std::vector<std::string> messages;
    for (int n = 0; n < 50; ++n) messages.push_back(message(n, piece, true));
    for (auto _ : state) {
        const auto spent = feed(messages, true);
        g_ms["bounded, results 1, 25, 50 of an endless paragraph"] = {spent[0], spent[24], spent[49]};
    }
}
BENCHMARK(BM_ParagraphThatNeverEnds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (!runLiveBenchmarks(argc, argv)) return 1;
    std::printf("\n%-52s %10s %10s %10s\n", "case", "1st (ms)", "2nd (ms)", "3rd (ms)");
    for (const auto& [name, ms] : g_ms) std::printf("%-52s %10.1f %10.1f %10.1f\n", name.c_str(), ms[0], ms[1], ms[2]);
    std::printf("goal: every bounded figure under 100 ms\n");
    return 0;
}
