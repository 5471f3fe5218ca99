/*
 * Gives the log switch, writing 0 when no value is read.
 */
#include "app/config/config.h"

#include "app/utils/file_util.h"

bool Config::logEnable() {
    if (const std::optional<bool> enabled = FileUtil::readLogSwitch()) return *enabled;
    FileUtil::writeFlagJson(0);
    return false;
}
