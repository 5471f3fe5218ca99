// The cost of a live result in a five-hour session. A stream the size of
// five hours (6,000 finals of each kind, with two interims before each
// final) goes through the translation flavour's result handling (decoding
// included) into both of its lists and both shown views, and the same
// transcript messages through the transcription flavour, in the same run.
// After each message the paragraphs are brought up to date and one frame is
// painted. Printed: the mean UI-thread time per message over the first and
// the last 1,000 messages of each flavour. Goal: the last 1,000 under 16 ms
// each.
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
#include "app/pages/record_translation/record_translation_logic.h"
#include "bench/live_bench_support.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
constexpr int kFinals = 6000;
constexpr int kInterimsPerFinal = 2;
constexpr int kWindow = 1000;

struct Figures {
    double firstMs = 0, lastMs = 0;
    size_t messages = 0;
};
std::map<std::string, Figures> g_figures;

std::string transcript(int n, bool final) {
    const std::string word = "会议记录里的一句话" + std::to_string(n);
    Json cw{{"sc", 0.9}, {"w", word}, {"wp", final && n % 10 == 9 ? "g" : "n"}, {"rl", "0"}, {"wb", 0},
            {"wc", 0.0}, {"we", 1}};
    Json r{{"bg", n * 3000},        {"ed", n * 3000 + 2900},
           {"ls", final},           {"sn", n},
           {"type", final ? 0 : 1}, {"ws", Json::array({Json{{"cw", Json::array({cw})}, {"wb", 0}, {"we", 1}}})}};
    return Json{{"action", "result"}, {"contextId", "c"}, {"result", r}, {"sessionId", "s"}, {"type", "transcript"}}
        .dump();
}

std::string translation(int n, bool final) {
    Json r{{"bg", n * 3000},
           {"ed", n * 3000 + 2900},
           {"type", final ? 0 : 1},
           {"src", "src"},
           {"dst", "This is what the meeting said " + std::to_string(n)},
           {"is_paragraph_end", final && n % 10 == 9 ? "1" : "0"}};
    return Json{{"action", "result"}, {"contextId", "c"}, {"result", r}, {"sessionId", "s"}, {"type", "translate"}}
        .dump();
}

// The translation flavour's result handling, reached as the socket listener
// reaches it, beside the transcription flavour of the support header.
class TranslationFlavour : public RecordTranslationLogic {
public:
    TranslationFlavour() : RecordTranslationLogic(QVariantList{1, false, "meeting"}) {}
    using RecordTranslationLogic::handleResult;
};

template <typename Flavour>
void run(benchmark::State& state, const char* name, bool withTranslation) {
    std::vector<std::string> messages;
    for (int n = 0; n < kFinals; ++n) {
        for (int i = 0; i <= kInterimsPerFinal; ++i) {
            const bool final = i == kInterimsPerFinal;
            messages.push_back(transcript(n, final));
            if (withTranslation) messages.push_back(translation(n, final));
        }
    }
    for (auto _ : state) {
        fw::FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
        fw::FakeClock::Installed installed{clock};
        QWidget window;
        window.resize(1100, 600);
        auto row = new QHBoxLayout(&window);
        auto* flavour = fw::Registry::instance().putPermanent(std::make_unique<Flavour>());
        row->addWidget(new TranscribeView(FontSizeMode::small, std::nullopt, false));
        if (withTranslation) row->addWidget(new TranslationView(FontSizeMode::small, false));
        window.show();
        QCoreApplication::processEvents();
        std::vector<double> spent;
        spent.reserve(messages.size());
        for (const std::string& text : messages) {
            const auto start = Clock::now();
            AstBaseResponse response = AstBaseResponse::fromJson(Json::parse(text));
            flavour->handleResult(response);
            clock.advance(TranscribeLogic::kBottomDelayMs + TranscribeLogic::kBottomScrollMs);
            QCoreApplication::processEvents();
            window.repaint();
            spent.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        Figures f;
        f.messages = spent.size();
        for (int i = 0; i < kWindow; ++i) {
            f.firstMs += spent[size_t(i)] / kWindow;
            f.lastMs += spent[spent.size() - kWindow + size_t(i)] / kWindow;
        }
        g_figures[name] = f;
        fw::Registry::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void BM_TranslationFlavourFiveHours(benchmark::State& state) { run<TranslationFlavour>(state, "translation", true); }
BENCHMARK(BM_TranslationFlavourFiveHours)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TranscriptionFlavourFiveHours(benchmark::State& state) {
    run<TranscriptionFlavour>(state, "transcription", false);
}
BENCHMARK(BM_TranscriptionFlavourFiveHours)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (!runLiveBenchmarks(argc, argv)) return 1;
    std::printf("\n%-14s %9s %16s %16s %10s\n", "flavour", "messages", "first 1000 (ms)", "last 1000 (ms)", "goal");
    for (const char* name : {"translation", "transcription"}) {
        const auto it = g_figures.find(name);
        if (it == g_figures.end()) continue;
        std::printf("%-14s %9zu %16.3f %16.3f %10s\n", name, it->second.messages, it->second.firstMs, it->second.lastMs,
                    "last < 16");
    }
    return 0;
}
