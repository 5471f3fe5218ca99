// A 256 MB WAV through the offline queue's TransService (grant, streamed
// multipart upload, callback, order, one poll, the transcript written)
// against a cloud-sim process, beside a bare QNetworkAccessManager multipart
// post of the same file from a QFile to the same upload path, in the same
// run. The simulator runs as its own process so that what it keeps of the
// body does not count as ours. Printed: MB/s of each and their ratio (goal:
// at least 80 % of the bare rate) and TransService's peak memory growth
// (goal: under 32 MB).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/api/service_settings.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/services/trans/trans_service.h"
#include "app/utils/file_util.h"
#include "bench/large_file_support.h"
#include "tests/support/await_task.h"

namespace {

// The whole file's size, header included: 268,435,456 bytes, of which writeWav leaves 268,435,412
// for samples.
constexpr qint64 kWavBytes = 256LL * 1024 * 1024;

// Lives on main's stack for the whole run. Members are destroyed in reverse order, so the
// simulator process is gone before the directory holding its config, the database and the WAV is
// removed.
struct Setup {
    QTemporaryDir dir;
    QProcess sim;
    QString uploadUrl;
    QString wavPath;
    quarn::ProjectInfo project;
};
// Set by main before the benchmarks run, because a benchmark function receives only its State.
Setup* g_setup = nullptr;

// The seconds are summed over the runs, while the growth keeps the worst single run. Once set,
// g_failed stays set, so one bad run spoils the whole report.
double g_serviceSeconds = 0, g_bareSeconds = 0;
qint64 g_growthKb = 0;
int g_runs = 0;
bool g_failed = false;

// A mono 16 kHz 16-bit WAV of noise, kWavBytes long.
bool writeWav(const QString& path) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    // Both helpers copy the integer's bytes as they lie in memory, which gives the little-endian
    // order WAV needs only on a little-endian host.
    const auto le32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto le16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t data = kWavBytes - 44;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 268,435,412 + 36 = 268,435,448, the
    // file size less 8.
    le32(data + 36);
    out.write("WAVEfmt ", 8);
    // Format chunk of 16 bytes: PCM, one channel, 16,000 samples a second, 32,000 bytes a second
    // (16,000 x 2), 2 bytes a frame, 16 bits a sample.
    le32(16), le16(1), le16(1), le32(16000), le32(32000), le16(2), le16(16);
    out.write("data", 4);
    le32(data);
    bench::writeNoise(out, data);
    return static_cast<bool>(out);
}

// Starts the simulator process and points the application at it.
bool startSim(Setup& s) {
    const QString config = s.dir.filePath("services.json");
    s.sim.setProgram(QStringLiteral(CLOUD_SIM_PROGRAM));
    s.sim.setArguments({"--config-out", config});
    s.sim.setStandardOutputFile(QProcess::nullDevice());
    s.sim.start();
    if (!s.sim.waitForStarted(5000)) return false;
    // Waits up to about 5 s (500 x 10 ms) for the simulator to write its config; if it never
    // appears, the open below fails.
    for (int i = 0; i < 500 && !QFile::exists(config); ++i) QThread::msleep(10);
    QFile file(config);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // With exceptions turned off, malformed text gives a discarded value, which the is_object test
    // rejects.
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("businessHost")) return false;
    s.uploadUrl = QString::fromStdString(json["businessHost"].get<std::string>()) + "/storage/upload";
    qputenv("SONVALE_CONFIG", config.toUtf8());
    ServiceSettings::reload();
    if (!ServiceSettings::current().loadError.isEmpty()) return false;
    UserInfo::instance().session = "sess-0123456789abcdef0123456789";
    UserInfo::instance().userId = "1000001";
    UserInfo::instance().phone = "13800000000";
    return true;
}

// The steps build on each other: the simulator and settings first, then the database, the project
// row, the WAV and its file row. The first failure ends the set-up.
bool makeSetup(Setup& s) {
    if (!s.dir.isValid() || !startSim(s)) return false;
    FileUtil::setSupportPath(s.dir.path());
    if (!awaitTask(QuarnUtil::initQuarn(s.dir.path()))) return false;
    quarn::ProjectInfo& p = s.project;
    p.userId = "1000001";
    p.fileName = "bench";
    p.fileId = "file-id-bench";
    p.path = s.dir.filePath("file/2026/12/15/bench");
    p.scene = "transcribe";
    p.mode = "meeting";
    // Agrees with the samples in milliseconds, cut to whole seconds: 268,435,412 / 32,000 is
    // 8,388.6 s.
    p.duration = 8388000;
    p.srcLanguage = QStringLiteral("cn");
    if (!QDir().mkpath(p.path) || !awaitTask(QuarnUtil::insertProject(p))) return false;
    quarn::FileInfo f;
    // Read only after the project's insert, since the file row and runService's task both refer to
    // the project by this id.
    f.projectInfoId = p.id;
    f.userId = p.userId;
    f.fileName = "bench.wav";
    f.filePath = p.path + "/" + f.fileName;
    f.size = kWavBytes;
    f.duration = 8388000;
    f.fileType = "audio";
    f.audioType = QString("mono_wav");
    s.wavPath = f.filePath;
    // The file row is inserted only once the WAV has been written.
    return writeWav(f.filePath) && awaitTask(QuarnUtil::insertFileInfo(p, f));
}

// Runs one task to its end and returns the wall time, even for a failed run; g_failed then marks
// the figures as invalid.
double runService() {
    quarn::TransTask task;
    task.id = 1;
    task.status = "processing";
    task.projectId = g_setup->project.id;
    task.userId = g_setup->project.userId;
    TransService service;
    // The peak is reset before the baseline is read, so the growth is this run's alone: a baseline
    // of 100 MB and a peak of 120 MB count as 20 MB, whatever earlier runs reached.
    bench::resetPeak();
    const qint64 before = bench::statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const auto outcome = awaitTask(service.execute(task, [] { return true; }));
    const double seconds = clock.elapsed() / 1000.0;
    g_growthKb = std::max(g_growthKb, bench::statusKb("VmHWM:") - before);
    // Two failures are told apart: a task that returned an error, and one that finished in a state
    // other than done.
    if (!outcome || outcome.value() != TransOutcome::done) {
        std::fprintf(stderr, "TransService: %s\n", outcome ? "the run did not end done" : outcome.error().c_str());
        g_failed = true;
    }
    return seconds;
}

// The same fields and file part; the simulator reads the whole body before
// it refuses the unsigned request, so the transfer is the same work.
double runBare() {
    QNetworkAccessManager manager;
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart path;
    path.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"path\""));
    path.setBody("bench/path");
    multipart->append(path);
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"bench.wav\""));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    // setBodyDevice takes no ownership, so the file is made a child of the multipart and stays
    // open as long as the body may be read.
    auto* file = new QFile(g_setup->wavPath, multipart);
    if (!file->open(QIODevice::ReadOnly)) g_failed = true;
    // The part reads from the device as it is sent, so the 256 MB are not loaded into a byte array
    // first.
    filePart.setBodyDevice(file);
    multipart->append(filePart);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = manager.post(QNetworkRequest(QUrl(g_setup->uploadUrl)), multipart);
    // post does not take ownership either. As the reply's child, the multipart outlives the
    // transfer and is freed, with its file, when the reply is.
    multipart->setParent(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = clock.elapsed() / 1000.0;
    // Refused (401) after the whole body, as expected; anything else is not.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401) {
        std::fprintf(stderr, "bare post: %s\n", qPrintable(reply->errorString()));
        g_failed = true;
    }
    reply->deleteLater();
    return seconds;
}

// Each iteration runs both sides back to back, so drift in the machine's load falls on both sums
// alike.
void BM_ServiceThenBare(benchmark::State& state) {
    for (auto _ : state) {
        g_serviceSeconds += runService();
        g_bareSeconds += runBare();
        ++g_runs;
    }
}
// Wall time is measured because much of the work is waiting on another process, which this
// process's CPU time would miss.
BENCHMARK(BM_ServiceThenBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup setup;
    g_setup = &setup;
    if (!makeSetup(setup)) {
        std::fprintf(stderr, "cannot set up the cloud simulator and the project\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QuarnUtil::closeQuarn();
    setup.sim.terminate();
    setup.sim.waitForFinished(5000);
    // Zero runs happen when the command line filters the benchmark out; leaving here avoids
    // dividing by zero seconds below.
    if (g_runs == 0) return 0;
    const double mb = kWavBytes / double(1 << 20);
    // Rates come from total data over total time: 5 runs in 4 s are 5 x 256 / 4 = 320 MB/s.
    const double service = mb * g_runs / g_serviceSeconds, bare = mb * g_runs / g_bareSeconds;
    std::printf("\n%-48s %10s\n", "256 MB WAV to loopback cloud-sim", "MB/s");
    std::printf("%-48s %10.1f\n", "TransService (grant, upload, order, poll, save)", service);
    std::printf("%-48s %10.1f\n", "bare QNetworkAccessManager multipart post", bare);
    std::printf("%-48s %9.0f %% (goal: at least 80 %%)\n", "TransService / bare", 100.0 * service / bare);
    std::printf("%-48s %7lld MB (goal: under 32 MB)\n", "TransService's peak memory growth",
                static_cast<long long>(g_growthKb / 1024));
    if (g_failed) std::printf("a run failed; the figures are not valid\n");
    // Only a failed run changes the exit status; a missed goal shows in the printed figures alone.
    return g_failed ? 1 : 0;
}
