#pragma once
// The host's process-wide logger. Any thread; a write takes one mutex and
// hands the line to spdlog, whose file and console outputs are buffered and
// flushed every second. Does nothing while logging is off, which it is until
// init() switches it on. A failing init() only prints why on standard output:
// the host then runs without a file log.
//
// File: <logPath or "logs">/native_<YYYY-MM-DD>.log, truncated when created,
// lines "%Y-%m-%d %H:%M:%S.%e [%l] [] [] [tag] message" ending in CR LF.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

class Logger {
public:
    static Logger& instance();

    // Switches logging on (to the file under logPath) or off. Switching on
    // while on keeps the current file.
    void init(const std::string& logPath, bool enable);

    void info(std::string_view tag, std::string_view message);
    void error(std::string_view tag, std::string_view message);

    // Whether a line would be written now: a caller on a hot path builds its
    // text only then.
    static bool isOn() { return instance().m_on.load(std::memory_order_relaxed); }

    // Writes buffered lines out now (the flusher does so every second anyway).
    void flush();
    // The file being written, empty while logging is off.
    std::string filePath() const;

    // Shorthands for Logger::instance().info/error.
    static void i(std::string_view tag, std::string_view message) { instance().info(tag, message); }
    static void e(std::string_view tag, std::string_view message) { instance().error(tag, message); }

private:
    Logger() = default;
    enum class Level { Info, Error };
    void write(Level level, std::string_view tag, std::string_view message);

    std::shared_ptr<spdlog::logger> m_logger;
    mutable std::mutex m_mutex;
    std::string m_firstContext;   // never set; printed as "[]"
    std::string m_secondContext;  // never set; printed as "[]"
    bool m_enabled = true;
    std::atomic<bool> m_on{false};  // m_enabled with a logger, as write() sees it
    std::string m_filePath;
};

// The message part of a line: "[first] [second] [tag] message". Pure.
std::string formatLogMessage(std::string_view firstContext, std::string_view secondContext, std::string_view tag,
                             std::string_view message);
// "native_<YYYY-MM-DD>.log" for the given local calendar date. Pure.
std::string logFileName(int year, int month, int day);
