#pragma once
// The device link's log seam: main-side lines and the lines that workers
// forward. By default they go to LogUtil (worker lines through its
// "Isolate" listener); tests install a sink to read them. UI thread only,
// but isOn().

#include <QString>

#include <functional>

#include "app/utils/log_util.h"

enum class UsbLogLevel { Info, Warning, Error };

class UsbLog {
public:
    using Sink = std::function<void(UsbLogLevel, const QString& tag, const QString& message)>;

    static void info(const QString& tag, const QString& message);
    static void warning(const QString& tag, const QString& message);
    static void error(const QString& tag, const QString& message);
    // A worker's log line, under LogUtil's "Isolate" tag.
    static void fromWorker(const WorkerLogLine& line);

    // Any thread: a worker's line, `prefix` ("<tag>: ") and the UTF-8
    // `text`, straight into LogUtil's queue, where it is stamped now and
    // formatted and written later off the worker's thread. False, with
    // nothing done, while a sink is installed: its lines go through the
    // worker's port, as fromWorker takes them.
    static bool postFromWorker(WorkerLogLine::Level level, const QString& prefix, QByteArray text);

    // Replaces the destination; an empty sink restores LogUtil.
    static void setSink(Sink sink);
    // Whether a line would be kept: a sink is installed, or LogUtil writes.
    // Any thread; the device workers and the per-frame paths ask it before
    // they format a line.
    static bool isOn();
};
