#include "app/config/config.h"

#include <nlohmann/json.hpp>

#include <QFile>

#include "app/utils/file_util.h"

bool Config::logEnable() {
    if (!QFile::exists(FileUtil::getFlagFilePath())) {
        FileUtil::writeFlagJson(0);
        return false;
    }
    const auto flags = FileUtil::readFlagJson();
    const auto it = flags.find("log_enable");
    if (it != flags.end() && it->is_number_integer()) {
        if (it->get<long long>() == 1) return true;
        if (it->get<long long>() == 0) return false;
    }
    FileUtil::writeFlagJson(0);
    return false;
}
