/*
 * Builds the JSON commands, and the text fields inside them, that go with sending a recording to
 * the recorder; sending them is left to the caller. A transfer derives the file name and time once
 * and puts the same pair into its status check and its control commands.
 */
#include "app/services/usb/transfer_commands.h"

#include <nlohmann/json.hpp>

#include "app/utils/file_util.h"

namespace transfer {

std::string pcmFileName(const QString& projectFileName) {
    return (FileUtil::sanitizeFileName(projectFileName) + ".pcm").toStdString();
}

std::string recorderTime(const QDateTime& createTime) {
    return createTime.toLocalTime().toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString();
}

std::string systemTimeNow() { return std::to_string(FileUtil::getNowMillisecondsSinceEpochWithUtcOffset()); }

usb::Json statusCommand(const std::string& fileName, const std::string& time) {
    usb::Json command = usb::ProtocolUtil::command(usb::kOptStatus);
    command["fileName"] = fileName;
    command["recorderTime"] = time;
    return command;
}

usb::Json ControlCommand::toJson(int ctrl) const {
    usb::Json command{
        {"opt", usb::kOptTransferControl}, {"optNum", optNum}, {"fileName", fileName}, {"recorderTime", recorderTime},
        {"systemTime", systemTime},        {"ctrl", ctrl},     {"realtime", realtime}};
    // Left out until a choice was made, since 0 is itself an answer: a replace sends 0, keeping
    // both files sends 1.
    if (keepOldFile) command["keep_old_file"] = *keepOldFile;
    return command;
}

}  // namespace transfer
