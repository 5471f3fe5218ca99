// The log for the file targets: lines are dropped (the real log needs the
// component's event loop and ports, which a fuzz run has not).
#include "app/utils/log_util.h"

void LogUtil::info(const QString&, const QString&) {}
void LogUtil::warning(const QString&, const QString&) {}
void LogUtil::error(const QString&, const QString&) {}
