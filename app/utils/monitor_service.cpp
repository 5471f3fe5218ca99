/*
 * Appends a timestamped usage line to a file at each timer tick. actuator() empties the file and
 * starts the timer; each tick runs sample() as a task, which awaits the installed source, if there
 * is one, and then opens, writes and closes the file. The source, timer and path live in one
 * static state.
 */
#include "app/utils/monitor_service.h"

#include <QDir>
#include <QFile>

#include <memory>

#include "app/framework/clock.h"
#include "app/framework/hook_slot.h"
#include "app/framework/task.h"
#include "app/utils/log_util.h"

namespace {

struct MonitorState {
    fw::HookSlot<MonitorService::UsageSource> source{"MonitorService::setUsageSource"};
    std::unique_ptr<fw::ClockTimer> timer;
    QString filePath;
};

MonitorState& monitorState() {
    static MonitorState s;
    return s;
}

QCoro::Task<void> sample() {
    std::optional<QString> usage;
    if (const MonitorService::UsageSource* installed = monitorState().source.get()) {
        // Copied into the coroutine, because the installed source may be replaced or reset while
        // this one is awaited.
        const MonitorService::UsageSource source = *installed;
        const MonitorService::Usage answer = co_await source();
        // Only an error skips the line; an answer without a text goes on and is written as
        // "unknown".
        if (!answer) {
            LogUtil::warning(MonitorService::kTag, "Resource usage failed: " + QString::fromStdString(answer.error()));
            co_return;
        }
        usage = answer.value();
    }
    QFile file(monitorState().filePath);
    const QByteArray line = MonitorService::sampleLine(fw::Clock::instance().now(), usage).toUtf8();
    // Each step runs only if the one before succeeded. The flush brings out a failed write here,
    // while it can still be logged.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(line) != line.size() ||
        !file.flush()) {
        LogUtil::warning(MonitorService::kTag, "Resource usage failed: " + file.errorString());
    }
}

}  // namespace

void MonitorService::setUsageSource(UsageSource source) { monitorState().source.install(std::move(source)); }

QString MonitorService::sampleLine(const QDateTime& at, const std::optional<QString>& usage) {
    return "[" + at.toString("yyyy-MM-dd HH:mm:ss.zzz") + "] " + usage.value_or(QStringLiteral("unknown")) + "\n";
}

void MonitorService::actuator(bool logEnabled, const QString& logsFolder) {
    if (!logEnabled) return;
    auto& s = monitorState();
    s.filePath = QDir(logsFolder).filePath("monitor.log");
    if (QFile::exists(s.filePath)) {
        QFile file(s.filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            LogUtil::warning(kTag, "Resource usage failed: " + file.errorString());
    }
    // A further call empties the file and may change the path, but keeps the running timer, so
    // samples are not doubled.
    if (!s.timer) {
        s.timer = fw::Clock::instance().createTimer();
        s.timer->start(kIntervalMs, true, [] { fw::startTask(sample(), kTag); });
    }
    LogUtil::info(kTag, "MonitorService started, writing to: " + s.filePath);
}

void MonitorService::resetForTesting() { monitorState() = MonitorState{}; }
