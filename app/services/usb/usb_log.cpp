#include "app/services/usb/usb_log.h"

#include <atomic>

#include "app/utils/log_util.h"

namespace {

UsbLog::Sink& sink() {
    static UsbLog::Sink s;
    return s;
}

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

bool UsbLog::fromWorker(const engine::EncodableValue& message) {
    if (!LogUtil::isIsolateMessageLogType(message)) return false;
    if (!sink()) {
        LogUtil::mainIsolateReceivePortListener(message);
        return true;
    }
    const std::string type = message.stringAt("type").value_or("");
    const QString text = QString::fromStdString(message.stringAt("message").value_or(""));
    const UsbLogLevel level = type == "logError"     ? UsbLogLevel::Error
                              : type == "logWarning" ? UsbLogLevel::Warning
                                                     : UsbLogLevel::Info;
    sink()(level, LogUtil::kIsolateTag, text);
    return true;
}

void UsbLog::setSink(Sink s) {
    sink() = std::move(s);
    sinkInstalled.store(static_cast<bool>(sink()), std::memory_order_relaxed);
}

bool UsbLog::isOn() { return sinkInstalled.load(std::memory_order_relaxed) || LogUtil::isEnabled(); }
