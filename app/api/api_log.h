#pragma once
// Where the service clients log: LogUtil by default; a test may route the
// lines to its own sink to check what is (and is not) written.
// UI thread only.

#include <QString>

#include <functional>

enum class ApiLogLevel { info, error };

class ApiLog {
public:
    using Sink = std::function<void(ApiLogLevel, const QString& tag, const QString& message)>;
    static void info(const QString& tag, const QString& message);
    static void error(const QString& tag, const QString& message);
    // An empty sink restores LogUtil.
    static void setSink(Sink sink);
};
