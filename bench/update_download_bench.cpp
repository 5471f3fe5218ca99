// Downloading and verifying a 256 MB package from the loopback update
// service through the update manager (stream to a file of its own, MD5 on a
// worker, rename), beside a plain QNetworkReply-to-file copy followed by the
// md5sum tool, in the same run. Printed: the time of each and their ratio
// (goal: at most 1.3), the manager's peak memory growth (goal: under 32 MB)
// and the longest stall of the UI loop while it ran (goal: none over 50 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/api/service_settings.h"
#include "app/preferences/pref_util.h"
#include "app/services/update/app_updater.h"
#include "bench/large_file_support.h"
#include "tools/cloud-sim/cloud_sim.h"
#include "tools/cloud-sim/update_service.h"

namespace {

// Times the same download two ways in each benchmark iteration and adds the results to file-level
// totals, which main averages and prints after the last iteration. Both runs reach the package,
// its address and its expected digest through g_setup, so makeSetup has to succeed before any
// benchmark starts. The runs stay on the main thread and spin local event loops, where
// StallProbe's timer measures how long the loop went without a turn.
constexpr qint64 kPackageBytes = 256LL * 1024 * 1024;
const char* const kName = "bench_package.exe";

// Members are destroyed in reverse order, so the simulator goes before the directory holding the
// package it was given.
struct Setup {
    QTemporaryDir dir;
    cloudsim::CloudSim sim;
    QString url;
    UpdatePackageInfo info;
};
Setup* g_setup = nullptr;

// Seconds are summed over the runs and divided by g_runs at the end, while stalls and memory
// growth keep the worst single run.
double g_managerSeconds = 0, g_baselineSeconds = 0;
qint64 g_stallMs = 0, g_baselineStallMs = 0, g_growthKb = 0;
int g_runs = 0;
bool g_failed = false;

bool makeSetup(Setup& s) {
    const QString package = s.dir.filePath("source.bin");
    std::ofstream out(package.toStdString(), std::ios::binary);
    bench::writeNoise(out, kPackageBytes);
    // Closing flushes the stream, so the file is complete before its path is registered.
    out.close();
    s.sim.update().addPackage({.name = kName, .filePath = package.toStdString()});
    if (!s.sim.start()) return false;
    const QString config = s.dir.filePath("services.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QByteArray::fromStdString(s.sim.servicesConfig()));
    file.close();
    // Both variables are set before the settings are reloaded and the preferences initialised,
    // since later changes would be missed by anything read there.
    qputenv("SONVALE_CONFIG", config.toUtf8());
    qputenv("XDG_DATA_HOME", s.dir.filePath("data").toUtf8());
    ServiceSettings::reload();
    if (!PrefUtil::initPref()) return false;
    s.url = QString::fromStdString(s.sim.baseUrl()) + "/pkg/" + kName;
    s.info.url = s.url;
    s.info.pkgName = kName;
    s.info.size = kPackageBytes;
    s.info.sign = QString::fromStdString(s.sim.update().md5Of(kName));
    s.info.versionCode = "2";
    s.info.versionName = "bench";
    AppUpdater::instance().setPrompts({[] {}, [](bool) {}});
    // No prompt: what is measured is the download and its verification.
    PrefUtil::setValue<bool>("shouldShowUpdateNotice", false);
    return true;
}

// The longest gap between 5 ms ticks of the loop, minus the interval.
class StallProbe {
public:
    StallProbe() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            // Ticks at 100 and 165 ms give 165 - 100 - 5 = 60 ms. An early tick gives a negative
            // value, which the starting 0 discards.
            m_longest = std::max(m_longest, now - m_last - 5);
            m_last = now;
        });
        m_timer.start(5);
    }
    qint64 longest() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    // QTimer cannot be copied, so neither can the probe, which keeps the captured this valid.
    QTimer m_timer;
    qint64 m_last = 0, m_longest = 0;
};

double runManager() {
    AppUpdater& updater = AppUpdater::instance();
    updater.initialize(g_setup->info);
    updater.clearCache();
    bench::resetPeak();
    // Growth is the later peak minus this resident size: 100000 KB before and a peak of 120000 KB
    // count as 20000 KB.
    const qint64 before = bench::statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    auto started = updater.checkAndStartDownload();
    QEventLoop loop;
    QTimer poll;
    // Polling notices the end up to about one 2 ms interval late. A download that never began also
    // ends the loop here, and the size check below then records the failure.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!updater.isDownloading()) loop.quit();
    });
    poll.start(2);
    loop.exec();
    const double seconds = clock.elapsed() / 1000.0;
    g_stallMs = std::max(g_stallMs, probe.longest());
    g_growthKb = std::max(g_growthKb, bench::statusKb("VmHWM:") - before);
    // A missing file has size 0, so it fails too. The check and the cleanup come after the clock
    // was read.
    if (QFile(updater.savePath()).size() != kPackageBytes) g_failed = true;
    updater.clearCache();
    return seconds;
}

double runBaseline() {
    const QString target = g_setup->dir.filePath("baseline.bin");
    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    QNetworkAccessManager manager;
    QFile file(target);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(g_setup->url)));
    QObject::connect(reply, &QIODevice::readyRead, [&] { file.write(reply->readAll()); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Takes whatever is still buffered once the reply has finished; an empty read writes nothing.
    file.write(reply->readAll());
    // md5sum is another process and sees only flushed data, so the file is closed first.
    file.close();
    reply->deleteLater();
    g_baselineStallMs = std::max(g_baselineStallMs, probe.longest());
    QProcess md5;
    md5.start("md5sum", {target});
    md5.waitForFinished(120000);
    // The tool prints the digest, spaces, then the path, and the first field is the digest. If it
    // fails to start or times out, the text does not match and the run is marked failed.
    const QString digest = QString::fromLatin1(md5.readAllStandardOutput()).section(' ', 0, 0);
    const double seconds = clock.elapsed() / 1000.0;
    if (digest != g_setup->info.sign) g_failed = true;
    QFile::remove(target);
    return seconds;
}

void BM_ManagerThenBaseline(benchmark::State& state) {
    for (auto _ : state) {
        g_managerSeconds += runManager();
        g_baselineSeconds += runBaseline();
        ++g_runs;
    }
}
// Real time is used because the work also happens on other threads and in another process, whose
// CPU time the main thread's would omit.
BENCHMARK(BM_ManagerThenBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup setup;
    g_setup = &setup;
    if (!makeSetup(setup)) {
        std::fprintf(stderr, "cannot set up the update service\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A command-line filter can leave nothing run, and the averages below would divide by zero.
    if (g_runs == 0) return 0;
    const double manager = g_managerSeconds / g_runs, baseline = g_baselineSeconds / g_runs;
    std::printf("\n%-44s %10s\n", "256 MB package from loopback", "seconds");
    std::printf("%-44s %10.2f\n", "update manager (download, MD5, rename)", manager);
    std::printf("%-44s %10.2f\n", "QNetworkReply to file, then md5sum", baseline);
    std::printf("%-44s %10.2f (goal: at most 1.3)\n", "manager / baseline", manager / baseline);
    std::printf("%-44s %7lld MB (goal: under 32 MB)\n", "manager's peak memory growth",
                static_cast<long long>(g_growthKb / 1024));
    std::printf("%-44s %7lld ms (goal: none over 50 ms)\n", "longest UI-loop stall", static_cast<long long>(g_stallMs));
    std::printf("%-44s %7lld ms (the machine's own noise)\n", "longest stall of the plain copy's loop",
                static_cast<long long>(g_baselineStallMs));
    if (g_failed) std::printf("a download or digest did not come out whole\n");
    AppUpdater::instance().resetForTesting();
    // Only an incomplete download or wrong digest changes the exit status; a missed goal is
    // visible only in the printed figures.
    return g_failed ? 1 : 0;
}
