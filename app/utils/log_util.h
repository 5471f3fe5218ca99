#pragma once
// The component's logging facade. Every part of app logs through it with a
// tag and a message. UI thread only but post(); never blocks (a call queues
// one line's time and text; the file is written, every queued line
// formatted, once a second) and never fails towards the caller. A worker thread makes its lines with the isolate*
// functions and sends them to the UI thread through its own port; the UI thread hands each to
// mainIsolateReceivePortListener, which logs it under the tag "Isolate". A call made before init() has completed is
// dropped.

#include <QByteArray>
#include <QString>

#include <memory>

class LogOutput;
enum class LogLevel;

// A worker thread's log line on its way to the UI thread.
struct WorkerLogLine {
    enum class Level { info, warning, error };
    Level level = Level::info;
    QString text;  // "tag: message" when made by LogUtil::isolateInfo and the like
};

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

    // Worker side, any thread: the line "tag: message" to send.
    static WorkerLogLine isolateInfo(const QString& tag, const QString& message);
    static WorkerLogLine isolateWarning(const QString& tag, const QString& message);
    static WorkerLogLine isolateError(const QString& tag, const QString& message);
    // UI thread: logs a worker's line under kIsolateTag.
    static void mainIsolateReceivePortListener(const WorkerLogLine& line);
    // Any thread, while logging is on: queues the line `prefix` (a literal,
    // "Isolate: " say) + the UTF-8 `utf8Text`, stamped now, without
    // formatting it or waking the UI loop: for a worker's lines on its hot
    // path. Dropped when logging is off.
    static void post(LogLevel level, const QString& prefix, QByteArray utf8Text);

    static constexpr const char* kIsolateTag = "Isolate";

    // For tests: forget the set-up, so init() runs again with a new folder.
    static void resetForTesting();

private:
    static void log(LogLevel level, const QString& tag, const QString& message);
};
