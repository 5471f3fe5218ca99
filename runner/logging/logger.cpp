#include "runner/logging/logger.h"

// Until the file logger lands, logging stays off: lines are dropped, as they
// are whenever the flag file disables logging.

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

void Logger::init(const std::string&, bool enable) { m_enabled = enable; }

void Logger::info(std::string_view, std::string_view) {}

void Logger::error(std::string_view, std::string_view) {}
