/*
 * Holds the process's single log output and passes lines to it from static functions. init()
 * chooses a file output or one that drops everything, then sets logEnabled, the flag that log()
 * and post() check before they build a record. Records carry the time of the call and their
 * unformatted text; the output puts the line together later.
 */
#include "app/utils/log_util.h"

#include <atomic>

#include "app/framework/clock.h"
#include "app/framework/task.h"
#include "app/utils/log_output.h"

namespace {

struct LogState {
    // Also true after an init() with logging off, so a later call cannot switch it on.
    bool setUp = false;
    std::unique_ptr<LogOutput> output;
    FileLogOutputBuffered* fileOutput = nullptr;  // owned by output when logging is on
};

LogState& logState() {
    static LogState s;
    return s;
}

// Stored with release and read with acquire in post(), so a worker that sees true also sees the
// output that init() stored before it.
std::atomic<bool> logEnabled{false};

}  // namespace

void LogUtil::log(LogLevel level, const QString& tag, const QString& message) {
    auto& s = logState();
    if (!s.setUp || !logEnabled.load(std::memory_order_relaxed)) return;  // nothing formatted for nobody
    LogRecord record;
    record.kind = LogRecord::Kind::Stamped;
    record.level = level;
    // Taken at the call, since the flush that formats the line may come much later.
    record.atMs = fw::Clock::instance().now().toMSecsSinceEpoch();
    record.text = tag + ": " + message;
    s.output->append(std::move(record));
}

void LogUtil::post(LogLevel level, const QString& prefix, QByteArray utf8Text) {
    // init() published the output before it switched logging on.
    if (!logEnabled.load(std::memory_order_acquire)) return;
    LogRecord record;
    record.kind = LogRecord::Kind::Stamped;
    record.level = level;
    record.atMs = QDateTime::currentMSecsSinceEpoch();
    // The copy shares the caller's string data, so a caller that passes the same QString each time
    // has it converted to UTF-8 once for a run of lines in a flush.
    record.text = prefix;
    record.utf8 = std::move(utf8Text);
    logState().output->append(std::move(record));
}

void LogUtil::info(const QString& tag, const QString& message) { log(LogLevel::info, tag, message); }
void LogUtil::warning(const QString& tag, const QString& message) { log(LogLevel::warning, tag, message); }
void LogUtil::error(const QString& tag, const QString& message) { log(LogLevel::error, tag, message); }

void LogUtil::init(const QString& folder, bool enabled) {
    auto& s = logState();
    if (s.setUp) return;
    if (enabled) {
        auto file = std::make_unique<FileLogOutputBuffered>(folder);
        s.fileOutput = file.get();
        s.output = std::move(file);
    } else {
        s.output = std::make_unique<NullLogOutput>();
    }
    s.setUp = true;
    logEnabled.store(enabled, std::memory_order_release);
    // Installed with logging off too; log() then drops what it is handed.
    fw::setTaskFailureReporter([](const QString& tag, const QString& error) { LogUtil::error(tag, error); });
}

void LogUtil::flush() {
    if (logState().output) logState().output->flush();
}

void LogUtil::dispose() {
    if (logState().output) logState().output->dispose();
}

bool LogUtil::isInitialized() { return logState().setUp; }

bool LogUtil::isEnabled() { return logEnabled.load(std::memory_order_relaxed); }

QString LogUtil::currentFilePath() {
    return logState().fileOutput ? logState().fileOutput->currentFilePath() : QString();
}

void LogUtil::resetForTesting() {
    auto& s = logState();
    // Disposed first, so buffered lines still reach the old file before the output is destroyed.
    if (s.output) s.output->dispose();
    s.output.reset();
    s.fileOutput = nullptr;
    s.setUp = false;
    logEnabled.store(false, std::memory_order_relaxed);
}

WorkerLogLine LogUtil::isolateInfo(const QString& tag, const QString& message) {
    return {WorkerLogLine::Level::info, tag + ": " + message};
}
WorkerLogLine LogUtil::isolateWarning(const QString& tag, const QString& message) {
    return {WorkerLogLine::Level::warning, tag + ": " + message};
}
WorkerLogLine LogUtil::isolateError(const QString& tag, const QString& message) {
    return {WorkerLogLine::Level::error, tag + ": " + message};
}

// The worker's own tag is already part of the text: tag "Net" and message "up" are logged as
// "Isolate: Net: up".
void LogUtil::mainIsolateReceivePortListener(const WorkerLogLine& line) {
    switch (line.level) {
        case WorkerLogLine::Level::info:
            return info(kIsolateTag, line.text);
        case WorkerLogLine::Level::warning:
            return warning(kIsolateTag, line.text);
        case WorkerLogLine::Level::error:
            return error(kIsolateTag, line.text);
    }
}
