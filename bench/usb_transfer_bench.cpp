// Transfer throughput to a simulated recorder. A 10 MB recording goes
// through the real transfer worker (open, status check, start, 2560-byte PCM
// frames each acknowledged, end, close, with all its messages to the UI
// loop), beside a raw loop that sends the same frames over the same
// pseudo-terminal through the same host export and waits for each
// acknowledgement, with nothing else around it. Both figures are printed
// with their ratio; the goal is at least 80 % of the raw loop.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "app/services/usb/transfer_commands.h"
#include "app/services/usb/transfer_worker.h"
#include "app/services/usb/usb_worker.h"
#include "runner/serial/usb_exports.h"
#include "tools/ostra-sim/sim_environment.h"

namespace {

constexpr int64_t kRecordingBytes = 10 * 1024 * 1024;
constexpr size_t kChunk = usb::PcmData::kChunkSize;

struct Setup {
    QTemporaryDir dir;
    ostrasim::SimEnvironment env;
    std::unique_ptr<ostrasim::OstraSimulator> sim;
    std::string wavPath;
    std::vector<uint8_t> pcm;
};

Setup* g_setup = nullptr;

struct Figure {
    double seconds = 0;
    int64_t bytes = 0;
    double bytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / seconds : 0; }
};
Figure g_raw, g_worker;
int64_t g_messages = 0;
int64_t g_unacknowledged = 0;

bool makeSetup(Setup& s) {
    std::string error;
    s.sim = s.env.plug("bench-rec", {}, &error);
    if (!s.sim) {
        std::fprintf(stderr, "no simulated recorder: %s\n", error.c_str());
        return false;
    }
    s.pcm.resize(kRecordingBytes);
    for (size_t i = 0; i < s.pcm.size(); ++i) s.pcm[i] = static_cast<uint8_t>((i * 7 + i / kChunk) & 0xFF);
    s.wavPath = s.dir.filePath("bench.wav").toStdString();
    QFile file(QString::fromStdString(s.wavPath));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QByteArray(44, 'H'));
    file.write(reinterpret_cast<const char*>(s.pcm.data()), static_cast<qint64>(s.pcm.size()));
    return true;
}

// One command exchange as the worker makes it: write, then read the reply.
void command(const std::string& path, const usb::Json& json) {
    NativeUsbUtil::sendUsbHexData(path, usb::ProtocolUtil::appendRequestData(json));
    NativeUsbUtil::readUsbHexData(path);
}

// The raw loop: the same frames through the same export, one at a time,
// each waited for, and nothing else.
double rawOnce() {
    const std::string path = g_setup->sim->path();
    transfer::ControlCommand control;
    control.fileName = "bench.pcm";
    control.recorderTime = "2026-12-01T10:20:30.400";
    QElapsedTimer clock;
    clock.start();
    NativeUsbUtil::open(path);
    command(path, transfer::statusCommand(control.fileName, control.recorderTime));
    command(path, control.toJson(transfer::kStart));
    for (size_t offset = 0; offset < g_setup->pcm.size(); offset += kChunk) {
        const size_t n = std::min(kChunk, g_setup->pcm.size() - offset);
        const std::vector<uint8_t> frame =
            usb::PcmData(std::vector<uint8_t>(g_setup->pcm.begin() + offset, g_setup->pcm.begin() + offset + n))
                .toBytes();
        char* reply =
            ffi_send_usb_bytes_and_read_usb_hex(path.c_str(), frame.data(), static_cast<int32_t>(frame.size()));
        if (!reply || !*reply) ++g_unacknowledged;
        ffi_free_string(reply);
    }
    command(path, control.toJson(transfer::kEnd));
    NativeUsbUtil::close(path);
    return clock.nsecsElapsed() / 1e9;
}

// The transfer worker on its thread, its messages taken off this loop as
// the service takes them.
double workerOnce() {
    TransferParams params;
    params.path = g_setup->sim->path();
    params.projectId = 1;
    params.fileName = "bench";
    params.createTime = QDateTime({2026, 12, 1}, {10, 20, 30, 400});
    params.wavPath = g_setup->wavPath;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    bool done = false;
    UsbWorker worker([params](WorkerContext& context) { IsolatedTransfer::entry(context, params, {}); },
                     [&](const engine::EncodableValue& message) {
                         ++g_messages;
                         if (message.stringAt("type") == "result") {
                             done = true;
                             loop.quit();
                         }
                     });
    if (!done) loop.exec();
    worker.kill();
    return clock.nsecsElapsed() / 1e9;
}

// Raw loop and worker in turns, so that a busy machine slows both alike.
void BM_RawLoopThenTransferWorker(benchmark::State& state) {
    for (auto _ : state) {
        g_raw.seconds += rawOnce();
        g_raw.bytes += kRecordingBytes;
        g_worker.seconds += workerOnce();
        g_worker.bytes += kRecordingBytes;
    }
    state.SetBytesProcessed(state.iterations() * 2 * kRecordingBytes);
    state.counters["raw_MBps"] = g_raw.bytesPerSecond() / (1024 * 1024);
    state.counters["worker_MBps"] = g_worker.bytesPerSecond() / (1024 * 1024);
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(g_messages), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_RawLoopThenTransferWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    setFfiWindowHandle(reinterpret_cast<void*>(0x1));
    Setup setup;
    if (!makeSetup(setup)) return 1;
    g_setup = &setup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double raw = g_raw.bytesPerSecond() / (1024 * 1024);
    const double worker = g_worker.bytesPerSecond() / (1024 * 1024);
    std::printf("\n%-34s %10s\n", "10 MB recording, 2560-byte chunks", "MB/s");
    std::printf("%-34s %10.2f\n", "raw send-and-acknowledge loop", raw);
    std::printf("%-34s %10.2f\n", "transfer worker", worker);
    if (raw > 0) std::printf("%-34s %9.1f%% (goal: at least 80%%)\n", "worker / raw", 100.0 * worker / raw);
    if (g_unacknowledged)
        std::printf("%lld raw frames were not acknowledged\n", static_cast<long long>(g_unacknowledged));
    const auto violations = setup.sim->violations();
    if (!violations.empty())
        std::printf("simulator saw %zu protocol violations, first: %s\n", violations.size(),
                    violations.front().c_str());
    return 0;
}
