/*
 * Answers whether the network can be reached and whether it is wired or wireless. Reachability
 * needs an active interface first and then one successful ping among several hosts, all sent at
 * once through a ReachabilityProbe that setProbe() can replace. The network type is read
 * separately from the adapter folders under /sys/class/net.
 */
#include "app/utils/network_util.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QTimer>

#include <memory>

#include "app/framework/callback_awaiter.h"

namespace {

// Not owned: a probe set here must outlive the checks that use it, which hold a reference across
// their await. Null selects the system probe.
ReachabilityProbe* g_probe = nullptr;

ReachabilityProbe& probe() {
    static SystemReachabilityProbe system;
    return g_probe ? *g_probe : system;
}

}  // namespace

bool SystemReachabilityProbe::hasActiveNetworkInterface() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp)) continue;
        const auto entries = iface.addressEntries();
        if (entries.isEmpty()) continue;
        for (const auto& entry : entries) {
            // One address that is not loopback is enough; a link-local address counts too.
            if (!entry.ip().isLoopback()) return true;
        }
    }
    return false;
}

void SystemReachabilityProbe::quickPing(const QString& host, std::function<void(bool)> done) {
    auto process = new QProcess();
    // Shared by the copies of `finish` in the three handlers, so that `done` runs once. Killing
    // the process on timeout, for instance, also makes it report that it finished.
    auto finished = std::make_shared<bool>(false);
    auto finish = [process, finished, done = std::move(done)](bool ok) {
        if (*finished) return;
        *finished = true;
        process->deleteLater();
        done(ok);
    };
    QObject::connect(process, &QProcess::finished, process, [finish](int code, QProcess::ExitStatus status) {
        finish(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish, process](QProcess::ProcessError error) {
        // A process that failed to start emits no finished signal, so the answer has to be given
        // here.
        if (error == QProcess::FailedToStart) finish(false);
        if (error == QProcess::Timedout) process->kill();
    });
    QTimer::singleShot(kPingTimeoutMs, process, [process, finish] {
        process->kill();
        finish(false);
    });
    process->start(QStringLiteral("ping"), {"-c", "1", "-W", "2", host});
}

QCoro::Task<bool> NetworkUtil::isNetworkAvailable() { return isNetworkAvailable(probe(), reachabilityHosts()); }

QCoro::Task<bool> NetworkUtil::isNetworkAvailable(ReachabilityProbe& probe, QStringList hosts) {
    // Without hosts no ping would ever resolve the await below, so an empty list is answered at
    // once.
    if (!probe.hasActiveNetworkInterface() || hosts.isEmpty()) co_return false;
    // Named, not a temporary inside the co_await: this compiler mishandles
    // temporaries of a co_await expression.
    std::function<void(std::function<void(bool)>)> pingAll = [&probe, hosts](std::function<void(bool)> resolve) {
        // The first success resolves true without waiting for the others; false needs every host
        // to fail, so with three hosts the count goes 2, 1, 0 and the last one resolves. A late
        // failure can still call resolve(false) after a true, so the first call has to be the one
        // that counts.
        auto remaining = std::make_shared<int>(int(hosts.size()));
        for (const QString& host : hosts) {
            probe.quickPing(host, [resolve, remaining](bool ok) {
                --*remaining;
                if (ok) {
                    resolve(true);
                } else if (*remaining == 0) {
                    resolve(false);
                }
            });
        }
    };
    const bool reachable = co_await fw::awaitCallback<bool>(std::move(pingAll));
    co_return reachable;
}

QString NetworkUtil::networkTypeFrom(const QString& description) {
    const QString text = description.trimmed().toLower();
    if (text.contains("wi-fi") || text.contains("wireless")) return QStringLiteral("wireless");
    return QStringLiteral("wired");
}

QString NetworkUtil::getNetworkType() {
    const QDir net(QStringLiteral("/sys/class/net"));
    if (!net.exists()) return QStringLiteral("unknown");
    const auto names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    // The first adapter in name order that is up decides: with eth0 and wlan0 both up the answer
    // is "wired".
    for (const QString& name : names) {
        if (name == "lo") continue;
        QFile state(net.filePath(name + "/operstate"));
        if (!state.open(QIODevice::ReadOnly) || state.readAll().trimmed() != "up") continue;
        // The adapter's description: wireless adapters have a wireless folder.
        const bool wireless = QFileInfo(net.filePath(name + "/wireless")).exists() ||
                              QFileInfo(net.filePath(name + "/phy80211")).exists();
        // The word is put in front because a name such as "wlan0" alone would be taken for wired.
        return networkTypeFrom(wireless ? QStringLiteral("wireless ") + name : name);
    }
    // With no adapter up, the empty description comes out as "wired"; "unknown" is kept for a
    // system without the folder.
    return networkTypeFrom(QString());
}

QStringList NetworkUtil::reachabilityHosts() {
    const QString configured = qEnvironmentVariable("SONVALE_REACHABILITY_HOSTS");
    // Empty parts are skipped, so "a,,b" gives two hosts, and a lone "," gives none, which makes
    // isNetworkAvailable() answer false.
    if (!configured.isEmpty()) return configured.split(',', Qt::SkipEmptyParts);
    return {QStringLiteral("www.baidu.com"), QStringLiteral("www.qq.com")};
}

void NetworkUtil::setProbe(ReachabilityProbe* p) { g_probe = p; }
