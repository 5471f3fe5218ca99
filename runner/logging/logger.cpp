/*
 * Sets up one spdlog logger with a file and a console output and passes the host's lines to it
 * under a mutex. init() builds or drops that logger, while info() and error() both end in write(),
 * which formats the line and hands it on. m_mutex guards the logger, the switch and the path. m_on
 * repeats their combined state as an atomic, so that isOn() can be asked without the lock. Since
 * the mutex is not recursive, init() reports through say() and the spdlog logger itself, not
 * through info() or error().
 */
#include "runner/logging/logger.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>

namespace {

// The registry key in spdlog: init() drops and registers under this name.
constexpr const char* kLoggerName = "Logger";
constexpr const char* kLinePattern = "%Y-%m-%d %H:%M:%S.%e [%l] %v";

// Progress lines of init go to standard output directly: the log is what is
// being set up.
void say(const std::string& text) { std::cout << text << std::endl; }

}  // namespace

// With both contexts empty and the tag "Audio", the message "ready" becomes "[] [] [Audio] ready".
// Braces in the arguments are harmless here, as only the first string is read as a format.
std::string formatLogMessage(std::string_view firstContext, std::string_view secondContext, std::string_view tag,
                             std::string_view message) {
    return fmt::format("[{}] [{}] [{}] {}", firstContext, secondContext, tag, message);
}

// Zero padding keeps the names in date order when sorted as text: 2024, 3, 7 gives
// native_2024-03-07.log.
std::string logFileName(int year, int month, int day) {
    return fmt::format("native_{:04d}-{:02d}-{:02d}.log", year, month, day);
}

Logger& Logger::instance() {
    // Built on the first call, which the language makes safe even when several threads arrive
    // together.
    static Logger logger;
    return logger;
}

void Logger::init(const std::string& logPath, bool enable) {
    std::lock_guard lock(m_mutex);
    // Kept in step with what write() checks, on every way out.
    struct Publish {
        // Declared after the lock, so it is destroyed before it: m_on is updated while the mutex
        // is still held, on the early returns as well.
        Logger& logger;
        ~Publish() { logger.m_on = logger.m_enabled && logger.m_logger; }
    } publish{*this};
    m_enabled = enable;
    if (!enable) {
        if (m_logger) {
            // Buffered lines go out before the logger is let go.
            m_logger->flush();
            spdlog::drop(kLoggerName);
            // Keep a default logger, one without outputs, for any direct spdlog use.
            spdlog::set_default_logger(std::make_shared<spdlog::logger>(""));
        }
        m_logger.reset();
        m_filePath.clear();
        return;
    }
    say("[Logger] lock acquired");
    // Comes before any work on the path, so a different logPath has no effect until logging has
    // been switched off and on again.
    if (m_logger) {
        say("[Logger] already initialized, skip");
        return;
    }
    try {
        std::filesystem::path folder;
        if (!logPath.empty()) {
            say("[Logger] using user-provided logPath: " + logPath);
            folder = std::filesystem::path(logPath);
        } else {
            say("[Logger] logPath is empty, using 'logs'");
            folder = "logs";
        }
        std::filesystem::create_directories(folder);
        say("[Logger] created directories: " + folder.string());

        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // tm counts years from 1900 and months from 0, hence the two additions. The date is fixed
        // here: a run past midnight stays in the file of the day it began.
        const std::string filePath =
            (folder / logFileName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)).string();
        say("[Logger] final logFilePath: " + filePath);

        // Opening truncates, so a second start on the same day in the same folder replaces the
        // earlier log.
        auto fileSink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(filePath, /*truncate=*/true);
        // The log names the user's projects and devices: the user's alone.
        std::error_code ignored;  // a log that stays readable is still a log
        std::filesystem::permissions(filePath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ignored);
        say("[Logger] file sink created");
        auto consoleSink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();

        auto logger = std::make_shared<spdlog::logger>(kLoggerName, spdlog::sinks_init_list{fileSink, consoleSink});
        logger->set_level(spdlog::level::info);
        logger->set_formatter(
            std::make_unique<spdlog::pattern_formatter>(kLinePattern, spdlog::pattern_time_type::local, "\r\n"));
        // Registering a name that is already taken throws, so any leftover entry goes first.
        spdlog::drop(kLoggerName);
        spdlog::register_logger(logger);
        spdlog::set_default_logger(logger);
        // The periodic flush reaches registered loggers only, which is one reason for the
        // registration above.
        spdlog::flush_every(std::chrono::seconds(1));
        logger->info("Logger initialized");
        m_logger = std::move(logger);
        m_filePath = filePath;
        say("[Logger] logger initialized successfully");
    } catch (const std::exception& e) {
        // The host goes on without a file log.
        say(std::string("[Logger] EXCEPTION during Logger::init(): ") + e.what());
        // m_enabled stays true, but without a logger m_on becomes false and write() does nothing.
        // A later init() can try again, since it skips only when a logger exists.
        m_logger.reset();
        m_filePath.clear();
    }
}

void Logger::write(Level level, std::string_view tag, std::string_view message) {
    std::lock_guard lock(m_mutex);
    // Decides for good under the lock; isOn() is only a hint, as logging may be switched off
    // between the two.
    if (!m_enabled || !m_logger) return;
    const std::string text = formatLogMessage(m_firstContext, m_secondContext, tag, message);
    // Passed as a view so that braces in the message are not read as a format.
    m_logger->log(level == Level::Info ? spdlog::level::info : spdlog::level::err, spdlog::string_view_t(text));
}

void Logger::info(std::string_view tag, std::string_view message) { write(Level::Info, tag, message); }

void Logger::error(std::string_view tag, std::string_view message) { write(Level::Error, tag, message); }

void Logger::flush() {
    std::lock_guard lock(m_mutex);
    if (m_logger) m_logger->flush();
}

std::string Logger::filePath() const {
    // The lock covers the copy of the string, which init() may be changing on another thread.
    std::lock_guard lock(m_mutex);
    return m_filePath;
}
