// The review player's cost: CPU time of this process per second of audio
// while the PulseAudio player plays a 16 kHz mono WAV into the sound
// server's default sink at 1× and 2×, beside decoding alone (our reader and
// SoundTouch, no sink) of the same file in the same run. Goal: under 2 % of
// one core (20 ms of CPU per second of audio) at either speed. Playback
// needs a sound server (PULSE_SERVER, e.g. a private one with a null sink);
// without one only the decoding is measured.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "app/services/player/playback_decoder.h"
#include "app/services/player/pulse_audio_player.h"

namespace {

constexpr int kSeconds = 6;
constexpr int kRate = 16000;
double g_cpuMs[2] = {-1, -1};   // decoding alone at 1× and 2×
double g_playMs[2] = {-1, -1};  // playback into the sink at 1× and 2×

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

const std::string& wavPath() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("sv_player_bench_" + std::to_string(getpid()) + ".wav"))
                .string();
        std::vector<int16_t> s(size_t(kSeconds) * kRate);
        for (size_t i = 0; i < s.size(); ++i) {
            // A voice-like mix: two partials under a slow envelope.
            const double t = double(i) / kRate;
            const double env = 0.3 + 0.5 * std::abs(std::sin(std::numbers::pi * t * 2));
            s[i] = int16_t(9000 * env *
                           (std::sin(2 * std::numbers::pi * 220 * t) + 0.4 * std::sin(2 * std::numbers::pi * 660 * t)));
        }
        std::ofstream out(p, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const uint32_t bytes = uint32_t(s.size() * 2);
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(kRate);
        u32(kRate * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(bytes);
        out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(bytes));
        return p;
    }();
    return path;
}

void BM_DecodeOnly(benchmark::State& state) {
    const double rate = state.range(0) / 100.0;
    std::vector<float> out(2048);
    double cpu = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        PlaybackDecoder decoder(std::move(WavStreamReader::open(wavPath())).value());
        decoder.restart(std::chrono::milliseconds(0), rate);
        size_t frames = 0;
        while (size_t got = decoder.produce(out.data(), out.size())) frames += got;
        benchmark::DoNotOptimize(frames);
        cpu = cpuSeconds() - start;
        state.SetIterationTime(cpu);
    }
    g_cpuMs[rate > 1.5 ? 1 : 0] = cpu * 1000 / kSeconds;
    state.counters["cpu_ms_per_audio_s"] = cpu * 1000 / kSeconds;
}
BENCHMARK(BM_DecodeOnly)->Arg(100)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlayIntoSink(benchmark::State& state) {
    const double rate = state.range(0) / 100.0;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("needs a sound server (PULSE_SERVER)");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        PulseAudioPlayer player;
        // Event driven to the end: a polling wait would cost more than the player.
        QEventLoop loop;
        QObject::connect(&player, &AudioPlayer::completed, &loop, &QEventLoop::quit);
        QObject::connect(&player, &AudioPlayer::stateChanged, &loop, [&](PlayerState s) {
            if (s == PlayerState::failed) loop.quit();
        });
        QTimer::singleShot(kSeconds * 2000 + 5000, &loop, &QEventLoop::quit);
        bool started = false;
        auto begin = [&]() -> QCoro::Task<void> {
            co_await player.setRate(rate);
            co_await player.play(QString::fromStdString(wavPath()), std::chrono::milliseconds(0));
            started = true;
        };
        const double start = cpuSeconds();
        auto task = begin();
        if (player.state() != PlayerState::completed) loop.exec();
        cpu = cpuSeconds() - start;
        if (player.state() != PlayerState::completed) state.SkipWithError("playback did not complete");
        benchmark::DoNotOptimize(started);
        state.SetIterationTime(cpu);
    }
    g_playMs[rate > 1.5 ? 1 : 0] = cpu * 1000 / kSeconds;
    state.counters["cpu_ms_per_audio_s"] = cpu * 1000 / kSeconds;
}
BENCHMARK(BM_PlayIntoSink)->Arg(100)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(wavPath());
    std::printf(
        "CPU per second of audio: playback 1x %.2f ms, playback 2x %.2f ms, decoding alone 1x %.2f ms / 2x %.2f ms "
        "(goal: playback < 20 ms, 2 %% of one core; -1: not measured)\n",
        g_playMs[0], g_playMs[1], g_cpuMs[0], g_cpuMs[1]);
    return 0;
}
