// Transfer throughput to a simulated recorder. A 10 MB recording goes
// through the real transfer worker (open, status check, start, 2560-byte PCM
// frames each acknowledged, end, close, with all its messages to the UI
// loop), beside a raw loop that sends the same frames over the same
// pseudo-terminal through the same host export and waits for each
// acknowledgement, with nothing else around it. Both figures are printed
// with their ratio, with logging off (as by default) and on (lines written
// to a log file). Goal with logging off: the worker's share of the raw link
// at least 97 % in the median round, and its worst round no worse than the
// worst of raw runs judged in its place (below) in the same run. Goal with
// it on: the same median, and every frame's lines in the file, counted
// after the log is disposed (as at exit).
//
// The raw link's own speed drifts by about a tenth from one run to the
// next, so the ratio of two single runs mostly measures that drift. Raw runs
// and worker runs therefore alternate, raw first and last (R W R W ... R),
// and each worker run is compared with the mean of the raw runs just before
// and just after it: a drift that is steady over the three runs cancels,
// and the share judges the worker. The printed figures are the median and
// minimum of that share over SV_TRANSFER_ROUNDS worker runs (default 21) of
// SV_TRANSFER_MB megabytes (default 10), beside each raw pair's own spread
// (the faster raw run over the slower), which says how far the link moved
// within a round. A last row judges raw runs by the same rule in place of
// the worker's (R R R ...): the share a transfer with no cost of its own
// would get, the floor of the method on this machine. SV_TRANSFER_CPUS=2,3 pins the whole benchmark (the
// simulator's threads included) to those CPUs.
//
// The shares move with how the scheduler happens to place the sending
// thread, the simulator's and the kernel's pseudo-terminal work for a run,
// which no row chooses; the CPU time of the judged thread per run does not,
// so each row also prints it beside the raw runs' own (the worker's on its
// thread, the raw loop's on the main thread). SV_TRANSFER_CONTROL=1 adds a
// second row of raw runs judged as the worker's ("raw again", in the same
// chain): the minimum rule applied to two rows of the same code.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "app/services/usb/transfer_commands.h"
#include "app/services/usb/transfer_worker.h"
#include "app/services/usb/usb_log.h"
#include "app/services/usb/usb_worker.h"
#include "app/utils/log_util.h"
#include "runner/serial/usb_exports.h"
#include "tools/ostra-sim/sim_environment.h"

namespace {

// SV_TRANSFER_MB changes the size: shorter pairs meet less of a load that
// changes from second to second, so more rounds of a smaller recording give
// a steadier median.
int64_t recordingBytes() {
    const int mb = qEnvironmentVariableIntValue("SV_TRANSFER_MB");
    return static_cast<int64_t>(mb > 0 ? mb : 10) * 1024 * 1024;
}
const int64_t kRecordingBytes = recordingBytes();
constexpr size_t kChunk = usb::PcmData::kChunkSize;

struct Setup {
    QTemporaryDir dir;
    ostrasim::SimEnvironment env;
    std::unique_ptr<ostrasim::OstraSimulator> sim;
    std::string wavPath;
    std::vector<uint8_t> pcm;
};

Setup* g_setup = nullptr;

// One run: its wall time and the CPU time of the thread that sent it.
struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
};

// CPU time of the calling thread so far, user and system.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figure {
    double seconds = 0;
    int64_t bytes = 0;
    double cpuSeconds = 0;
    int runs = 0;
    void add(const Run& run) {
        seconds += run.seconds;
        bytes += kRecordingBytes;
        cpuSeconds += run.cpuSeconds;
        ++runs;
    }
    double bytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / seconds : 0; }
    double cpuMsPerRun() const { return runs > 0 ? 1000 * cpuSeconds / runs : 0; }
};
// Per row (0 logging off, 1 on, 2 raw judged as the worker, 3 the same
// again): the totals, each round's share and the spread of each round's two
// raw runs.
constexpr int kRows = 4;
Figure g_raw[kRows], g_worker[kRows];
std::vector<double> g_shares[kRows];
std::vector<double> g_rawSpreads[kRows];
int64_t g_messages = 0;
int64_t g_unacknowledged = 0;
int64_t g_incomplete = 0;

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

// Outside the timed part of a run: the simulator would otherwise hold every
// recording sent (a gigabyte over a run of the benchmark), and each run
// would fault in fresh pages for its copy, which no recorder on a cable
// costs the program. What it kept must be the whole recording.
void forgetEarlierTransfers() {
    for (const ostrasim::Transfer& t : g_setup->sim->takeTransfers())
        if (!t.ended || static_cast<int64_t>(t.pcm.size()) != kRecordingBytes) ++g_incomplete;
}

// One command exchange as the worker makes it: write, then read the reply.
void command(const std::string& path, const usb::Json& json) {
    NativeUsbUtil::sendUsbHexData(path, usb::ProtocolUtil::appendRequestData(json));
    NativeUsbUtil::readUsbHexData(path);
}

// The raw loop: the same frames through the same export, one at a time,
// each waited for, and nothing else.
Run rawOnce() {
    const std::string path = g_setup->sim->path();
    transfer::ControlCommand control;
    control.fileName = "bench.pcm";
    control.recorderTime = "2026-12-01T10:20:30.400";
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = threadCpuSeconds();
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
    const Run run{clock.nsecsElapsed() / 1e9, threadCpuSeconds() - cpuAtStart};
    forgetEarlierTransfers();
    return run;
}

// The transfer worker on its thread, its messages taken off this loop as
// the service takes them.
Run workerOnce() {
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
    double workerCpu = 0;  // written on the worker's thread, read after kill() joined it
    UsbWorker worker(
        [params, &workerCpu](WorkerContext& context) {
            const double atStart = threadCpuSeconds();
            IsolatedTransfer::entry(context, params, {});
            workerCpu = threadCpuSeconds() - atStart;
        },
        [&](const UsbMessage& message) {
            ++g_messages;
            if (const auto* line = std::get_if<WorkerLogLine>(&message)) return UsbLog::fromWorker(*line);
            if (std::holds_alternative<TransferFinished>(message)) {
                done = true;
                loop.quit();
            }
        });
    if (!done) loop.exec();
    worker.kill();
    const Run run{clock.nsecsElapsed() / 1e9, workerCpu};
    forgetEarlierTransfers();
    return run;
}

// Each judged run between two raw runs, judged against their mean; the raw
// run after one round is also the one before the next, across calls too
// (g_lastRaw), so that the rows of logging off and of raw judged as the
// worker, whose calls alternate, form one chain R W R X R W R X ... R.
double g_lastRaw = 0;  // seconds of the last raw run, none yet at 0
void rawLoopThenWorker(benchmark::State& state, int logging, Run (*judged)() = workerOnce) {
    g_messages = 0;
    const auto rawRun = [logging] {
        const Run run = rawOnce();
        g_raw[logging].add(run);
        return run.seconds;
    };
    double before = g_lastRaw > 0 ? g_lastRaw : rawRun();
    for (auto _ : state) {
        const Run judgedRun = judged();
        const double worker = judgedRun.seconds;
        const double after = rawRun();
        g_worker[logging].add(judgedRun);
        g_shares[logging].push_back(worker > 0 ? (before + after) / 2 / worker : 0);
        g_rawSpreads[logging].push_back(std::max(before, after) / std::min(before, after));
        before = after;
    }
    g_lastRaw = before;
    state.SetBytesProcessed(state.iterations() * 2 * kRecordingBytes);
    state.counters["raw_MBps"] = g_raw[logging].bytesPerSecond() / (1024 * 1024);
    state.counters["worker_MBps"] = g_worker[logging].bytesPerSecond() / (1024 * 1024);
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(g_messages), benchmark::Counter::kAvgIterations);
}

constexpr int kWarmUpRuns = 2;

int rounds() {
    const int n = qEnvironmentVariableIntValue("SV_TRANSFER_ROUNDS");
    return n > 0 ? n : 21;
}

void BM_RawLoopThenTransferWorker(benchmark::State& state) { rawLoopThenWorker(state, 0); }

// The same with logging switched on, after the runs with it off.
QTemporaryDir* g_logDir = nullptr;
void BM_RawLoopThenTransferWorkerLogging(benchmark::State& state) {
    if (!LogUtil::isInitialized()) {
        LogUtil::init(g_logDir->path(), true);
        g_lastRaw = 0;  // the raw runs of this row log too
    }
    rawLoopThenWorker(state, 1);
    LogUtil::flush();
}

// Raw runs judged as the worker's are, with logging off: the method's own
// spread. The control row is the same once more.
void BM_RawLoopThenRawLoop(benchmark::State& state) { rawLoopThenWorker(state, 2, rawOnce); }
void BM_RawLoopThenRawLoopAgain(benchmark::State& state) { rawLoopThenWorker(state, 3, rawOnce); }

// Before the simulator starts its threads, which inherit the mask.
void pinFromEnvironment() {
    const QByteArray list = qgetenv("SV_TRANSFER_CPUS");
    if (list.isEmpty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QByteArray& cpu : list.split(',')) {
        bool ok = false;
        const int n = cpu.trimmed().toInt(&ok);
        if (ok && n >= 0 && n < CPU_SETSIZE) CPU_SET(n, &set);
    }
    if (CPU_COUNT(&set) == 0 || ::sched_setaffinity(0, sizeof set, &set) != 0)
        std::fprintf(stderr, "SV_TRANSFER_CPUS=%s: not pinned\n", list.constData());
}

// The frames the log says were acknowledged.
int64_t acknowledgedLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    int64_t n = 0;
    while (!file.atEnd())
        if (file.readLine().contains("send, packet successfully acknowledged by device")) ++n;
    return n;
}

void printShares(const char* setting, int logging) {
    const double raw = g_raw[logging].bytesPerSecond() / (1024 * 1024);
    const double worker = g_worker[logging].bytesPerSecond() / (1024 * 1024);
    std::vector<double> shares = g_shares[logging];
    if (shares.empty()) return;
    std::sort(shares.begin(), shares.end());
    std::vector<double> spreads = g_rawSpreads[logging];
    std::sort(spreads.begin(), spreads.end());
    std::printf("%-14s %10.2f %10.2f %9.1f%% %9.1f%% %9.1f%% %10.1f %10.1f   rounds:", setting, raw, worker,
                100.0 * shares[shares.size() / 2], 100.0 * shares.front(), 100.0 * (spreads[spreads.size() / 2] - 1),
                g_worker[logging].cpuMsPerRun(), g_raw[logging].cpuMsPerRun());
    for (double share : g_shares[logging]) std::printf(" %.0f", 100.0 * share);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    pinFromEnvironment();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The two rows whose minima are compared take turns, a round each: on
    // a shared machine the load changes within seconds, and rows measured
    // one after the other would compare the minutes they met, not the
    // transfer. Each row still has rounds() rounds.
    const bool control = qEnvironmentVariableIntValue("SV_TRANSFER_CONTROL") > 0;
    for (int round = 0; round < rounds(); ++round) {
        benchmark::RegisterBenchmark("BM_RawLoopThenTransferWorker", BM_RawLoopThenTransferWorker)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark("BM_RawLoopThenRawLoop", BM_RawLoopThenRawLoop)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        if (control)
            benchmark::RegisterBenchmark("BM_RawLoopThenRawLoopAgain", BM_RawLoopThenRawLoopAgain)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
    }
    benchmark::RegisterBenchmark("BM_RawLoopThenTransferWorkerLogging", BM_RawLoopThenTransferWorkerLogging)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(rounds());
    setFfiWindowHandle(reinterpret_cast<void*>(0x1));
    Setup setup;
    if (!makeSetup(setup)) return 1;
    g_setup = &setup;
    QTemporaryDir logDir;
    g_logDir = &logDir;
    // The first runs of a process can be a third slower than later ones, a
    // fall the mean of two neighbours does not even out: the first rounds
    // would carry it.
    for (int i = 0; i < kWarmUpRuns; ++i) rawOnce();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\n%lld MB recording, 2560-byte chunks: each worker run's share of the mean of the raw runs around it "
        "(%d rounds); raw drift: the median spread between a round's two raw runs; cpu: ms of the judged "
        "thread per run, and of the raw loop's\n",
        static_cast<long long>(kRecordingBytes / (1024 * 1024)), rounds());
    std::printf("%-14s %10s %10s %10s %10s %10s %10s %10s\n", "logging", "raw MB/s", "judged", "median", "min",
                "raw drift", "cpu", "raw cpu");
    printShares("off", 0);
    printShares("on", 1);
    printShares("raw as worker", 2);
    printShares("raw again", 3);
    const auto lowest = [](int row) {
        return g_shares[row].empty() ? 0.0 : *std::min_element(g_shares[row].begin(), g_shares[row].end());
    };
    std::vector<double> off = g_shares[0];
    std::sort(off.begin(), off.end());
    if (!off.empty() && !g_shares[2].empty())
        std::printf("goal with logging off: median at least 97%% (%s), min at least raw as worker's (%s)\n",
                    off[off.size() / 2] >= 0.97 ? "met" : "missed", lowest(0) >= lowest(2) ? "met" : "missed");
    std::vector<double> on = g_shares[1];
    std::sort(on.begin(), on.end());
    const QString logPath = LogUtil::currentFilePath();
    LogUtil::dispose();
    if (!on.empty()) {
        const int64_t frames = (kRecordingBytes + static_cast<int64_t>(kChunk) - 1) / static_cast<int64_t>(kChunk);
        const int64_t expected = frames * static_cast<int64_t>(on.size());
        const int64_t logged = acknowledgedLines(logPath);
        std::printf(
            "goal with logging on: median at least 97%% (%s), every frame's lines in the log (%s: %lld of %lld "
            "acknowledgements)\n",
            on[on.size() / 2] >= 0.97 ? "met" : "missed", logged == expected ? "met" : "missed",
            static_cast<long long>(logged), static_cast<long long>(expected));
    }
    if (!g_shares[3].empty() && !g_shares[2].empty())
        std::printf("the same rule for raw again against raw as worker: min %s\n",
                    lowest(3) >= lowest(2) ? "met" : "missed");
    if (g_unacknowledged)
        std::printf("%lld raw frames were not acknowledged\n", static_cast<long long>(g_unacknowledged));
    forgetEarlierTransfers();
    const auto kept = setup.sim->transfers();
    if (!kept.empty() && (!kept.back().ended || static_cast<int64_t>(kept.back().pcm.size()) != kRecordingBytes))
        ++g_incomplete;
    if (g_incomplete)
        std::printf("%lld transfers did not reach the recorder whole\n", static_cast<long long>(g_incomplete));
    const auto violations = setup.sim->violations();
    if (!violations.empty())
        std::printf("simulator saw %zu protocol violations, first: %s\n", violations.size(),
                    violations.front().c_str());
    return 0;
}
