// CPU of the application's capture front beside the host pipeline, on the
// same audio in the same run, and the cost of one painted waveform frame.
// Pipeline: 60 s of 48 kHz stereo speaker input in 10 ms packets, converted
// to 16 kHz, written as WAV and encoded to 40 ms Opus packets (the host's
// work per recording). Front: the events that run produced, sent as
// "onPcmData"/"onOpusData" through the engine channel, received by
// NativeAudioUtil, republished by AudioService's streams, each PCM buffer
// published as a PcmDataEvent and measured by the waveform controller, with
// its 50 scroll ticks per second. Goals: the front at most half the
// pipeline's CPU; a frame of either view under 2 ms.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/audio/waveform_painter.h"
#include "app/services/host/host_channel.h"
#include "bench/voice_input.h"
#include "bench/widget_bench_main.h"
#include "engine/component_messenger.h"
#include "engine/engine_host.h"
#include "engine/method_channel.h"
#include "runner/audio/audio_factory.h"
#include "runner/audio/sample_convert.h"
#include "tests/support/captured_api.h"

namespace {

constexpr int kSeconds = 60;

struct Event {
    const char* method;
    engine::Bytes bytes;
};
std::vector<Event> g_events;
double g_pipelineCpu = 0, g_frontCpu = 0;
double g_frameUs[2] = {0, 0};

double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_HostPipeline(benchmark::State& state) {
    const auto second = bench::voiceSecond(440);
    const std::string base =
        (std::filesystem::temp_directory_path() / ("sv_front_" + std::to_string(getpid()))).string();
    for (auto _ : state) {
        g_events.clear();
        const double start = cpuSeconds();
        {
            AudioFactory factory(nullptr, nullptr, base + ".wav", base + ".opus", false);
            // What the channel's senders do on the capture thread: copy each output.
            factory.setPcmCallback([](std::span<const int16_t> chunk) {
                const auto* b = reinterpret_cast<const uint8_t*>(chunk.data());
                g_events.push_back({"onPcmData", engine::Bytes(b, b + chunk.size_bytes())});
            });
            factory.setOpusCallback([](std::span<const uint8_t> framed) {
                g_events.push_back({"onOpusData", engine::Bytes(framed.begin(), framed.end())});
            });
            bench::feedSpeaker(factory, second, kSeconds);
            benchmark::DoNotOptimize(factory.stop());
        }
        g_pipelineCpu = cpuSeconds() - start;
        state.SetIterationTime(g_pipelineCpu);
    }
    std::filesystem::remove(base + ".wav");
    std::filesystem::remove(base + ".opus");
    state.counters["cpu_ms_per_audio_s"] = g_pipelineCpu * 1000 / kSeconds;
    state.counters["events"] = double(g_events.size());
}
BENCHMARK(BM_HostPipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaptureFront(benchmark::State& state) {
    if (g_events.empty()) return state.SkipWithError("run BM_HostPipeline first");
    QWidget root;
    engine::EngineHost host(engine::EngineProject{}, &root);
    if (!host.run(&captureApi).isOk()) return state.SkipWithError("no engine");
    engine::ComponentMessenger component(g_capturedApi);
    HostChannel::bind(&component);
    fw::FakeClock clock(QDateTime::currentDateTime());
    fw::FakeClock::Installed installed(clock);
    auto* waveform = fw::Registry::instance().put(std::make_unique<WaveformPainterLogic>());
    engine::MethodChannel events(&host.hostMessenger(), NativeAudioUtil::kChannel);
    for (auto _ : state) {
        quarn::ProjectInfo project;
        project.path = "/tmp";
        project.fileName = "bench";
        // The host has no recorder here: the call fails, the streams stand.
        auto starting = AudioService::instance().startRecording(project, false);
        size_t pcm = 0, opus = 0;
        auto pcmSub = AudioService::instance().pcmStream()->listen([&pcm](const QByteArray& b) {
            ++pcm;
            EventUtil::publishEvent(PcmDataEvent{b});
        });
        auto opusSub = AudioService::instance().opusStream()->listen([&opus](const QByteArray&) { ++opus; });
        QCoreApplication::processEvents();
        const double start = cpuSeconds();
        size_t sent = 0;
        const size_t perSecond = g_events.size() / kSeconds;
        for (size_t at = 0; at < g_events.size();) {
            // One second of audio at a time: its events, then its 50 ticks.
            const size_t end = std::min(g_events.size(), at + perSecond);
            for (; at < end; ++at) events.invokeMethod(g_events[at].method, g_events[at].bytes, {});
            sent = at;
            while (pcm + opus < sent) QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            for (int t = 0; t < 50; ++t) waveform->tick();
        }
        g_frontCpu = cpuSeconds() - start;
        state.SetIterationTime(g_frontCpu);
        fw::startTask(AudioService::instance().close(), "bench");
        QCoreApplication::processEvents();
    }
    state.counters["cpu_ms_per_audio_s"] = g_frontCpu * 1000 / kSeconds;
    fw::Registry::instance().clear();
    QCoreApplication::processEvents();
    NativeAudioUtil::removeCallbacks();
    HostChannel::bind(nullptr);
}
BENCHMARK(BM_CaptureFront)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WaveformFrame(benchmark::State& state) {
    const bool body = state.range(0) == 1;
    const QSize box = body ? QSize(1000, 240) : QSize(600, 32);
    const waveform::Style style = body ? waveform::Style{208, 8, 8} : waveform::Style{20, 1, 6};
    std::vector<double> amplitudes(waveform::kSlots);
    for (int i = 0; i < waveform::kSlots; ++i) amplitudes[size_t(i)] = 0.5 + 0.5 * std::sin(i * 0.3);
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        image.fill(Qt::white);
        // The UI thread's own time: the frame is painted there.
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        QPainter painter(&image);
        WaveformPainter(amplitudes, int(frames % waveform::kSlots), 3.5, style).paint(painter, box);
        painter.end();
        const double spent = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        total += spent;
        ++frames;
        state.SetIterationTime(spent);
    }
    g_frameUs[body ? 1 : 0] = total * 1e6 / double(std::max<int64_t>(frames, 1));
    state.SetLabel(body ? "body 1000x240" : "toolbar 600x32");
}
BENCHMARK(BM_WaveformFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv, [] {
        if (g_pipelineCpu > 0 && g_frontCpu > 0)
            std::printf(
                "per second of audio: host pipeline %.3f ms CPU, capture front %.3f ms CPU = %.2f of the pipeline "
                "(goal <= 0.50); one frame: toolbar %.0f us, body %.0f us (goal < 2000 us)\n",
                g_pipelineCpu * 1000 / kSeconds, g_frontCpu * 1000 / kSeconds, g_frontCpu / g_pipelineCpu, g_frameUs[0],
                g_frameUs[1]);
        return 0;
    });
}
