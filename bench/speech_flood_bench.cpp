// The window while the speech service floods a live transcription. A
// cloud-sim process whose every speech session sends valid results as fast
// as its socket takes them for 9 s from the first audio packet; a live
// transcription with a shown TranscribeView records a real-time tone from a
// scripted capture device for 12 s, then ends and saves. Meanwhile a thread
// of its own queues a task on the window's event loop every 10 ms while it
// records; the time each takes to run is the window's latency (the save
// that follows is not counted). Printed: the latency's median,
// 99th percentile and maximum, the RSS before the flood and its peak, the
// seconds of audio the session received of those recorded, whether the
// project saved and the size of its transcript. Goals: maximum latency under
// 100 ms, peak RSS within 100 MB of the RSS before the flood, saved.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/api/report/log_report_utils.h"
#include "app/api/service_settings.h"
#include "app/components/transcript/transcript_view.h"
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
#include "bench/widget_bench_main.h"
#include "tests/support/audio_channel_harness.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_capture_source.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kFloodMs = 9000;
constexpr int kRecordMs = 12000;

struct Figures {
    std::vector<double> latencyMs;
    long rssBeforeKb = 0;
    long rssPeakKb = 0;
    double audioSeconds = 0;
    double recordedSeconds = 0;
    bool saved = false;
    qint64 transcriptBytes = 0;
    size_t pieces = 0;
} g;

long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class OnlineProbe : public ReachabilityProbe {
public:
    bool hasActiveNetworkInterface() override { return true; }
    void quickPing(const QString&, std::function<void(bool)> done) override { done(true); }
};

// SV_FLOOD_MS=0 gives the same session without a flood, for reference.
int floodMs() { return qEnvironmentVariableIsSet("SV_FLOOD_MS") ? qEnvironmentVariableIntValue("SV_FLOOD_MS") : kFloodMs; }


// Queues a task on the window's loop every 10 ms from a thread of its own;
// each task notes how long it waited.
class LatencyProbe {
public:
    explicit LatencyProbe(QObject* context) {
        m_thread = std::thread([this, context] {
            while (!m_stop) {
                const auto queued = Steady::now();
                QMetaObject::invokeMethod(
                    context,
                    [this, queued] {
                        const double ms = std::chrono::duration<double, std::milli>(Steady::now() - queued).count();
                        std::lock_guard lock(m_mutex);
                        m_ms.push_back(ms);
                        if (ms > 50 && qEnvironmentVariableIsSet("SV_FLOOD_TRACE"))
                            std::fprintf(stderr, "late task: %.1f ms at %.1f s\n", ms,
                                         std::chrono::duration<double>(queued - m_started).count());
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~LatencyProbe() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<double> taken() {
        std::lock_guard lock(m_mutex);
        return std::move(m_ms);
    }

private:
    const Steady::time_point m_started = Steady::now();
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_ms;
    std::thread m_thread;
};

void BM_SpeechFlood(benchmark::State& state) {
    QTemporaryDir dir;
    QProcess sim;
    if (!dir.isValid() || !bench::startCloudSim(sim, dir, {"--speech-flood", QString::number(floodMs())}))
        return state.SkipWithError("no cloud simulator");
    FileUtil::setSupportPath(dir.path());
    if (!awaitTask(QuarnUtil::initQuarn(dir.path()))) return state.SkipWithError("no database");
    OnlineProbe probe;
    NetworkUtil::setProbe(&probe);
    auto mic = std::make_shared<FakeDevice>();
    auto speaker = std::make_shared<FakeDevice>();
    speaker->signal = [](int64_t frame, int) {
        return float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(frame) / 48000));
    };
    AudioChannelHarness harness([&](CaptureRole role) -> std::unique_ptr<CaptureSource> {
        return std::make_unique<FakeCaptureSource>(role == CaptureRole::Microphone ? mic : speaker);
    });
    if (!bench::bindAudioChannel(harness)) return state.SkipWithError("no audio channel");

    const auto made = bench::storeLiveProject(dir.filePath("file/flood"), QStringLiteral("flood"));
    if (!made) return state.SkipWithError("no project");
    const quarn::ProjectInfo& project = *made;

    for (auto _ : state) {
        auto* session = fw::Registry::instance().put(
            std::make_unique<RecordTranscribeLogic>(QVariantList{qlonglong(project.id), true, "meeting"}));
        QWidget window;
        window.resize(800, 600);
        auto column = new QVBoxLayout(&window);
        column->addWidget(new TranscribeView(FontSizeMode::small, std::nullopt, false));
        window.show();
        QCoreApplication::processEvents();
        g.rssBeforeKb = rssKb();
        g.rssPeakKb = g.rssBeforeKb;

        LatencyProbe latency(&window);
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &window, [] { g.rssPeakKb = std::max(g.rssPeakKb, rssKb()); });
        sampler.start(50);
        QElapsedTimer recording;
        recording.start();
        fw::startTask(session->initProjectAndJsonInfo(), "bench");
        while (recording.elapsed() < kRecordMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            g.rssPeakKb = std::max(g.rssPeakKb, rssKb());
        }
        g.recordedSeconds = double(recording.elapsed()) / 1000;
        g.audioSeconds = double(session->totalPcmBytes()) / 32000;
        g.pieces = session->state.segments.size();
        latency.stop();
        QCoreApplication::processEvents();
        g.latencyMs = latency.taken();
        fw::startTask(session->onEndClick(), "bench");
        QElapsedTimer saving;
        saving.start();
        while (!g.saved && saving.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            g.rssPeakKb = std::max(g.rssPeakKb, rssKb());
            const auto stored = awaitTask(QuarnUtil::findProjectById(project.id));
            g.saved = stored.isOk() && stored.value() && stored.value()->complete;
        }
        for (QDirIterator it(project.path, {"*.json"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            g.transcriptBytes += QFileInfo(it.next()).size();
        fw::Registry::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    awaitTask(AudioService::instance().close());
    NativeAudioUtil::removeCallbacks();
    HostChannel::bind(nullptr);
    NetworkUtil::setProbe(nullptr);
    QuarnUtil::closeQuarn();
    sim.kill();
    sim.waitForFinished(5000);
    if (!g.saved) state.SkipWithError("the session did not save");
}
BENCHMARK(BM_SpeechFlood)->Iterations(1)->Unit(benchmark::kSecond);

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv, [] {
        std::printf(
            "window latency over %zu queued tasks: median %.1f ms, p99 %.1f ms, max %.1f ms (goal max < 100)\n"
            "RSS before the flood %.1f MB, peak %.1f MB, growth %.1f MB (goal < 100)\n"
            "audio received by the session %.1f s of %.1f s recorded; %zu pieces kept; saved: %s; transcript %.2f MB\n",
            g.latencyMs.size(), percentile(g.latencyMs, 0.5), percentile(g.latencyMs, 0.99),
            g.latencyMs.empty() ? 0.0 : *std::max_element(g.latencyMs.begin(), g.latencyMs.end()),
            double(g.rssBeforeKb) / 1024, double(g.rssPeakKb) / 1024, double(g.rssPeakKb - g.rssBeforeKb) / 1024,
            g.audioSeconds, g.recordedSeconds, g.pieces, g.saved ? "yes" : "no", double(g.transcriptBytes) / 1048576);
        return 0;
    });
}
