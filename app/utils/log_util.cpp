#include "app/utils/log_util.h"

// Until the daily log file lands, lines are dropped, as they are before init().

void LogUtil::info(const QString&, const QString&) {}
void LogUtil::warning(const QString&, const QString&) {}
void LogUtil::error(const QString&, const QString&) {}
