#pragma once
// The resource monitor: while logging is on, appends the host's resource
// usage to <logs>/monitor.log every 5 s. UI thread only; never blocks (the
// usage query is awaited); a failed query or write is logged as a warning
// under "monitorService" and the next tick tries again.

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/result.h"

class MonitorService {
public:
    static constexpr int kIntervalMs = 5000;
    static constexpr const char* kTag = "monitorService";

    // The host's usage text, nothing when the host has none, or the query's
    // error (that tick then writes no line). Set by the application channel's
    // wrapper; without one every sample reads "unknown".
    using Usage = engine::Result<std::optional<QString>>;
    using UsageSource = std::function<QCoro::Task<Usage>()>;
    static void setUsageSource(UsageSource source);

    // With logging on: empties monitor.log in `logsFolder` and starts the
    // 5 s timer once per process. With logging off: does nothing.
    static void actuator(bool logEnabled, const QString& logsFolder);
    // "[yyyy-MM-dd HH:mm:ss.zzz] <usage or unknown>\n".
    static QString sampleLine(const QDateTime& at, const std::optional<QString>& usage);

    // For tests: stops the timer and forgets the source.
    static void resetForTesting();
};
