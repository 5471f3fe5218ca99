/*
 * Routes log lines to one of two places: the installed sink, or LogUtil when there is none.
 * Main-side lines meet in write and forwarded worker lines in fromWorker, and both test the sink
 * itself on the UI thread. The calls open to other threads read an atomic flag instead, which
 * setSink keeps in step with the sink.
 */
#include "app/services/usb/usb_log.h"

#include <atomic>

#include "app/utils/log_output.h"

namespace {

UsbLog::Sink& sink() {
    static UsbLog::Sink s;
    return s;
}

// Mirrors whether sink() holds a target, because a std::function must not be read while another
// thread assigns it. Relaxed order is enough: its readers take only the yes or no and never touch
// the sink.
std::atomic<bool> sinkInstalled{false};

void write(UsbLogLevel level, const QString& tag, const QString& message) {
    if (sink()) return sink()(level, tag, message);
    switch (level) {
        case UsbLogLevel::Info:
            return LogUtil::info(tag, message);
        case UsbLogLevel::Warning:
            return LogUtil::warning(tag, message);
        case UsbLogLevel::Error:
            return LogUtil::error(tag, message);
    }
}

}  // namespace

void UsbLog::info(const QString& tag, const QString& message) { write(UsbLogLevel::Info, tag, message); }
void UsbLog::warning(const QString& tag, const QString& message) { write(UsbLogLevel::Warning, tag, message); }
void UsbLog::error(const QString& tag, const QString& message) { write(UsbLogLevel::Error, tag, message); }

void UsbLog::fromWorker(const WorkerLogLine& line) {
    if (!sink()) return LogUtil::mainIsolateReceivePortListener(line);
    const UsbLogLevel level = line.level == WorkerLogLine::Level::error     ? UsbLogLevel::Error
                              : line.level == WorkerLogLine::Level::warning ? UsbLogLevel::Warning
                                                                            : UsbLogLevel::Info;
    sink()(level, LogUtil::kIsolateTag, line.text);
}

bool UsbLog::postFromWorker(WorkerLogLine::Level level, const QString& prefix, QByteArray text) {
    if (sinkInstalled.load(std::memory_order_relaxed)) return false;
    const LogLevel logLevel = level == WorkerLogLine::Level::error     ? LogLevel::error
                              : level == WorkerLogLine::Level::warning ? LogLevel::warning
                                                                       : LogLevel::info;
    LogUtil::post(logLevel, prefix, std::move(text));
    return true;
}

void UsbLog::setSink(Sink s) {
    sink() = std::move(s);
    // An empty function converts to false, so clearing the sink reopens the direct path of
    // postFromWorker.
    sinkInstalled.store(static_cast<bool>(sink()), std::memory_order_relaxed);
}

bool UsbLog::isOn() { return sinkInstalled.load(std::memory_order_relaxed) || LogUtil::isEnabled(); }
