#include "app/utils/log_util.h"

#include <atomic>

#include "app/framework/clock.h"
#include "app/framework/task.h"
#include "app/utils/log_output.h"

namespace {

struct LogState {
    bool setUp = false;
    std::unique_ptr<LogOutput> output;
    FileLogOutputBuffered* fileOutput = nullptr;  // owned by output when logging is on
};

LogState& logState() {
    static LogState s;
    return s;
}

std::atomic<bool> logEnabled{false};

const char* kTypeInfo = "logInfo";
const char* kTypeWarning = "logWarning";
const char* kTypeError = "logError";

void sendIsolate(const fw::SendPort& port, const char* type, const QString& tag, const QString& message) {
    engine::EncodableMap map;
    map[engine::EncodableValue("type")] = engine::EncodableValue(type);
    map[engine::EncodableValue("message")] = engine::EncodableValue((tag + ": " + message).toStdString());
    port.send(engine::EncodableValue(std::move(map)));
}

}  // namespace

void LogUtil::log(LogLevel level, const QString& tag, const QString& message) {
    auto& s = logState();
    if (!s.setUp || !logEnabled.load(std::memory_order_relaxed)) return;  // nothing formatted for nobody
    s.output->append(CustomLogPrinter::format(level, tag + ": " + message, fw::Clock::instance().now()));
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
    logEnabled.store(enabled, std::memory_order_relaxed);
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
    if (s.output) s.output->dispose();
    s.output.reset();
    s.fileOutput = nullptr;
    s.setUp = false;
    logEnabled.store(false, std::memory_order_relaxed);
}

void LogUtil::isolateInfo(const fw::SendPort& port, const QString& tag, const QString& message) {
    sendIsolate(port, kTypeInfo, tag, message);
}
void LogUtil::isolateWarning(const fw::SendPort& port, const QString& tag, const QString& message) {
    sendIsolate(port, kTypeWarning, tag, message);
}
void LogUtil::isolateError(const fw::SendPort& port, const QString& tag, const QString& message) {
    sendIsolate(port, kTypeError, tag, message);
}

bool LogUtil::isIsolateMessageLogType(const engine::EncodableValue& message) {
    const auto map = message.getIf<engine::EncodableMap>();
    if (!map) return false;
    for (const auto& [key, value] : *map) {
        if (!key.is<std::string>()) return false;
    }
    const auto type = message.stringAt("type");
    return type && (*type == kTypeInfo || *type == kTypeWarning || *type == kTypeError);
}

void LogUtil::mainIsolateReceivePortListener(const engine::EncodableValue& message) {
    if (!isIsolateMessageLogType(message)) return;
    const QString text = QString::fromStdString(message.stringAt("message").value_or(std::string()));
    const std::string type = *message.stringAt("type");
    if (type == kTypeInfo) {
        info(kIsolateTag, text);
    } else if (type == kTypeWarning) {
        warning(kIsolateTag, text);
    } else {
        error(kIsolateTag, text);
    }
}
