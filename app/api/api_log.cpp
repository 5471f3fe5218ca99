/*
 * Hands each log line to the sink kept in a function-local static, or to LogUtil while that sink
 * is empty; setSink replaces it for later lines.
 */
#include "app/api/api_log.h"

#include "app/utils/log_util.h"

namespace {

ApiLog::Sink& sink() {
    static ApiLog::Sink s;
    return s;
}

}  // namespace

void ApiLog::info(const QString& tag, const QString& message) {
    if (sink()) return sink()(ApiLogLevel::info, tag, message);
    LogUtil::info(tag, message);
}

void ApiLog::error(const QString& tag, const QString& message) {
    if (sink()) return sink()(ApiLogLevel::error, tag, message);
    LogUtil::error(tag, message);
}

void ApiLog::setSink(Sink s) { sink() = std::move(s); }
