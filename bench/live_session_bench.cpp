// CPU and memory of a whole live transcription beside the host pipeline
// alone, on one hour of 48 kHz stereo fed as fast as it is taken.
// Pipeline: the hour's speaker input in 10 ms packets, converted to 16 kHz,
// mixed, written as WAV and encoded to Opus on one thread (the host's work
// per recording). Session: the same hour from a scripted capture device
// through the host's capture threads and pipeline, the engine channel,
// NativeAudioUtil and AudioService into a RecordTranscribeLogic, which sends
// every Opus packet to the speech service of a cloud-sim process, feeds its
// results to a shown TranscribeView and saves the project at the end.
// The simulator's own CPU is its process's, not counted here. Printed: CPU
// seconds, multiples of real time and their ratio, peak RSS, and the RSS
// after every 10 minutes of audio the session received. Goals: the session
// at most 2x the pipeline's CPU; under 16 MB of growth from minute 10 to 60.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/report/log_report_utils.h"
#include "app/api/service_settings.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/record_transcribe/record_transcribe_logic.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/host/host_channel.h"
#include "app/utils/file_util.h"
#include "app/utils/network_util.h"
#include "bench/live_session_support.h"
#include "bench/voice_input.h"
#include "bench/widget_bench_main.h"
#include "runner/audio/audio_factory.h"
#include "tests/support/audio_channel_harness.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_capture_source.h"

namespace {

constexpr int kSeconds = 3600;
constexpr std::int64_t kPcmBytesPerSecond = 32000;            // 16 kHz mono 16-bit
constexpr std::int64_t kAheadBytes = 2 * kPcmBytesPerSecond;  // fed beyond what the session has

double g_pipelineCpu = 0, g_sessionCpu = 0;
std::vector<long> g_rssKb;  // after every 10 minutes the session received
long g_peakKb = 0;
size_t g_results = 0;
bool g_saved = false;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// No probe of a public host: the fake clock never reaches a reconnect check.
class OnlineProbe : public ReachabilityProbe {
public:
    bool hasActiveNetworkInterface() override { return true; }
    void quickPing(const QString&, std::function<void(bool)> done) override { done(true); }
};

void BM_PipelineAlone(benchmark::State& state) {
    const auto second = bench::voiceSecond(440);
    QTemporaryDir dir;
    for (auto _ : state) {
        const double start = cpuSeconds();
        {
            AudioFactory factory(nullptr, nullptr, dir.filePath("p.wav").toStdString(),
                                 dir.filePath("p.opus").toStdString(), false);
            bench::feedSpeaker(factory, second, kSeconds);
            benchmark::DoNotOptimize(factory.stop());
        }
        g_pipelineCpu = cpuSeconds() - start;
        state.SetIterationTime(g_pipelineCpu);
    }
    state.counters["x_realtime"] = kSeconds / g_pipelineCpu;
}
BENCHMARK(BM_PipelineAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_WholeSession(benchmark::State& state) {
    QTemporaryDir dir;
    QProcess sim;
    if (!dir.isValid() || !bench::startCloudSim(sim, dir)) return state.SkipWithError("no cloud simulator");
    FileUtil::setSupportPath(dir.path());
    if (!awaitTask(QuarnUtil::initQuarn(dir.path()))) return state.SkipWithError("no database");
    fw::FakeClock clock(QDateTime::currentDateTime());
    fw::FakeClock::Installed installed(clock);
    OnlineProbe probe;
    NetworkUtil::setProbe(&probe);
    auto mic = std::make_shared<FakeDevice>();
    auto speaker = std::make_shared<FakeDevice>();
    AudioChannelHarness harness([&](CaptureRole role) -> std::unique_ptr<CaptureSource> {
        return std::make_unique<FakeCaptureSource>(role == CaptureRole::Microphone ? mic : speaker);
    });
    if (!bench::bindAudioChannel(harness)) return state.SkipWithError("no audio channel");

    const auto made = bench::storeLiveProject(dir.filePath("file/bench"), QStringLiteral("bench"));
    if (!made) return state.SkipWithError("no project");
    const quarn::ProjectInfo& project = *made;

    const auto second = bench::voiceSecond(440);
    const size_t packet = bench::kVoicePacketFrames * bench::kVoiceChannels;
    for (auto _ : state) {
        auto* session = fw::Registry::instance().put(
            std::make_unique<RecordTranscribeLogic>(QVariantList{qlonglong(project.id), true, "meeting"}));
        QWidget window;
        window.resize(800, 600);
        auto column = new QVBoxLayout(&window);
        column->addWidget(new TranscribeView(FontSizeMode::small, std::nullopt, false));
        window.show();
        QCoreApplication::processEvents();

        // The loop below waits for events instead of spinning; this wakes
        // it should none come.
        QTimer keepAwake;
        keepAwake.start(20);
        const double start = cpuSeconds();
        awaitTask(session->initProjectAndJsonInfo());
        std::int64_t fed = 0;
        int nextMark = 600;
        while (session->totalPcmBytes() < kSeconds * kPcmBytesPerSecond) {
            // Fed as fast as the session takes it, a little ahead.
            if (fed < kSeconds && (fed - 1) * kPcmBytesPerSecond < session->totalPcmBytes() + kAheadBytes) {
                for (size_t at = 0; at < second.size(); at += packet)
                    speaker->push(std::vector<float>(second.begin() + long(at), second.begin() + long(at + packet)));
                ++fed;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (session->totalPcmBytes() >= nextMark * kPcmBytesPerSecond) {
                g_rssKb.push_back(rssKb());
                nextMark += 600;
            }
        }
        g_results = session->state.segments.size();
        fw::startTask(session->onEndClick(), "bench");
        for (int i = 0; i < 2000 && !g_saved; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
            const auto stored = awaitTask(QuarnUtil::findProjectById(project.id));
            g_saved = stored.isOk() && stored.value() && stored.value()->complete;
        }
        g_sessionCpu = cpuSeconds() - start;
        state.SetIterationTime(g_sessionCpu);
        if (g_rssKb.size() < 6) g_rssKb.push_back(rssKb());
        fw::Registry::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    g_peakKb = peakRssKb();
    state.counters["x_realtime"] = kSeconds / g_sessionCpu;
    awaitTask(AudioService::instance().close());
    NativeAudioUtil::removeCallbacks();
    HostChannel::bind(nullptr);
    NetworkUtil::setProbe(nullptr);
    QuarnUtil::closeQuarn();
    sim.kill();
    sim.waitForFinished(5000);
    if (!g_saved) state.SkipWithError("the session did not save");
}
BENCHMARK(BM_WholeSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv, [] {
        if (g_pipelineCpu <= 0 || g_sessionCpu <= 0) return 0;
        std::printf(
            "one hour of 48 kHz stereo: pipeline %.2f s CPU = %.0fx real time; whole session %.2f s CPU = %.0fx "
            "real time (%zu pieces shown, saved: %s); the session uses %.2fx the pipeline's CPU (goal <= 2)\n",
            g_pipelineCpu, kSeconds / g_pipelineCpu, g_sessionCpu, kSeconds / g_sessionCpu, g_results,
            g_saved ? "yes" : "no", g_sessionCpu / g_pipelineCpu);
        std::printf("RSS after each 10 minutes (MB):");
        for (long kb : g_rssKb) std::printf(" %.1f", double(kb) / 1024);
        const double growth = g_rssKb.size() >= 6 ? double(g_rssKb[5] - g_rssKb[0]) / 1024 : 0;
        std::printf("; growth from minute 10 to 60 %.1f MB (goal < 16); peak RSS %.1f MB\n", growth,
                    double(g_peakKb) / 1024);
        return 0;
    });
}
