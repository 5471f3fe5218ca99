#pragma once
// The component's logging facade. Every part of app logs through it with a
// tag and a message. UI thread only; never blocks (a call formats and buffers
// one line; the file is written once a second) and never fails towards the
// caller. Worker threads use the isolate* functions with the SendPort the UI
// thread gave them; the UI thread hands every message of that port to
// mainIsolateReceivePortListener, which logs the worker's lines under the tag
// "Isolate" and ignores anything else.
// A call made before init() has completed is dropped.

#include <QString>

#include <memory>

#include "app/framework/message_port.h"
#include "engine/encodable_value.h"

class LogOutput;
enum class LogLevel;

class LogUtil {
public:
    static void info(const QString& tag, const QString& message);
    static void warning(const QString& tag, const QString& message);
    static void error(const QString& tag, const QString& message);

    // Sets logging up once per process; later calls do nothing. With
    // `enabled` (the log switch, Config::logEnable) lines go to the daily
    // file "desktop_<YYYY-MM-DD>.log" in `folder`; otherwise they are dropped.
    static void init(const QString& folder, bool enabled);
    // Writes what is buffered now (also done every second).
    static void flush();
    // Stops the flush timer, writes what is buffered and closes the file.
    // Does nothing when logging is off. Safe to call more than once.
    static void dispose();
    static bool isInitialized();
    // Whether a line logged now would be written: set up with the switch on.
    // Any thread (an atomic read), so that callers on hot paths and workers
    // build a line only when it will be kept.
    static bool isEnabled();
    // The day's file while logging is on, else empty.
    static QString currentFilePath();

    // Worker side: any thread.
    static void isolateInfo(const fw::SendPort& port, const QString& tag, const QString& message);
    static void isolateWarning(const fw::SendPort& port, const QString& tag, const QString& message);
    static void isolateError(const fw::SendPort& port, const QString& tag, const QString& message);
    static bool isIsolateMessageLogType(const engine::EncodableValue& message);
    static void mainIsolateReceivePortListener(const engine::EncodableValue& message);

    static constexpr const char* kIsolateTag = "Isolate";

    // For tests: forget the set-up, so init() runs again with a new folder.
    static void resetForTesting();

private:
    static void log(LogLevel level, const QString& tag, const QString& message);
};
