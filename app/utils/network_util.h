#pragma once
// Network reachability and the kind of network that is up.
// UI thread only. isNetworkAvailable never blocks the loop (the pings are
// child processes, killed at their 3 s time-out) and never fails: any error
// answers false. getNetworkType reads /sys/class/net (small, synchronous) and
// answers "wireless", "wired" or "unknown".

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

// The seam over the machine: tests use a fake and never touch a public host.
class ReachabilityProbe {
public:
    virtual ~ReachabilityProbe() = default;
    // True when some interface has an address and not all are loopback.
    virtual bool hasActiveNetworkInterface() = 0;
    // Pings `host` once; `done` is called exactly once on the UI loop.
    virtual void quickPing(const QString& host, std::function<void(bool)> done) = 0;
};

// The real probe: QNetworkInterface, and "ping -c 1 -W 2 <host>" run with an
// argument list (no shell), killed after 3 s.
class SystemReachabilityProbe : public ReachabilityProbe {
public:
    static constexpr int kPingTimeoutMs = 3000;
    bool hasActiveNetworkInterface() override;
    void quickPing(const QString& host, std::function<void(bool)> done) override;
};

class NetworkUtil {
public:
    static QCoro::Task<bool> isNetworkAvailable();
    // The check itself: no active interface answers false without pinging;
    // otherwise true as soon as one host answers, false when all have failed.
    static QCoro::Task<bool> isNetworkAvailable(ReachabilityProbe& probe, QStringList hosts);
    static QString getNetworkType();
    // "wireless" when the adapter description names Wi-Fi or wireless, in any
    // case; otherwise "wired".
    static QString networkTypeFrom(const QString& description);

    // The two hosts the check pings: configuration (SONVALE_REACHABILITY_HOSTS,
    // comma-separated), with two well-known portals by default.
    static QStringList reachabilityHosts();
    // Replaces the probe (not owned); nullptr restores the real one.
    static void setProbe(ReachabilityProbe* probe);
};
