#pragma once
// The host's process-wide logger. Any thread; never blocks on I/O for long
// (lines are buffered and flushed every second). Does nothing while logging
// is off, which it is until init() switches it on.

#include <string>
#include <string_view>

class Logger {
public:
    static Logger& instance();

    // Switches logging on (to the file at logPath) or off.
    void init(const std::string& logPath, bool enable);

    void info(std::string_view tag, std::string_view message);
    void error(std::string_view tag, std::string_view message);

    // Shorthands for Logger::instance().info/error.
    static void i(std::string_view tag, std::string_view message) { instance().info(tag, message); }
    static void e(std::string_view tag, std::string_view message) { instance().error(tag, message); }

private:
    Logger() = default;
    bool m_enabled = false;
};
