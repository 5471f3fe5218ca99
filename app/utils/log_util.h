#pragma once
// The component's logging facade. Every part of app logs through it with a
// tag and a message. UI thread only; worker threads send their lines to the UI
// thread through their message port (see the worker helpers).
// A call made before init() has completed is dropped.

#include <QString>

class LogUtil {
public:
    static void info(const QString& tag, const QString& message);
    static void warning(const QString& tag, const QString& message);
    static void error(const QString& tag, const QString& message);
};
