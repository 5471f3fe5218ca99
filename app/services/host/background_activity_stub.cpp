// Until the host channel wrappers land, nothing keeps the PC awake.
#include "app/services/host/background_activity_util.h"

QCoro::Task<void> BackgroundActivityUtil::beginBackgroundTask() { co_return; }
QCoro::Task<void> BackgroundActivityUtil::endBackgroundTask() { co_return; }
