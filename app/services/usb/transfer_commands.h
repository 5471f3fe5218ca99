#pragma once
// The transfer commands of the recorder, shared by the live stream and the
// transfer of a finished recording: the status check (72034) and transfer
// control (72028), with their keys in wire order. Pure; any thread (the
// current time is read for "systemTime").

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/models/usb/protocol_util.h"

namespace transfer {

enum Ctrl { kStart = 0, kPause = 1, kResume = 2, kEnd = 3, kExit = 4 };

// The sanitised project name followed by ".pcm".
std::string pcmFileName(const QString& projectFileName);
// Local date-time, "T", time with milliseconds.
std::string recorderTime(const QDateTime& createTime);
std::string systemTimeNow();

usb::Json statusCommand(const std::string& fileName, const std::string& recorderTime);

struct ControlCommand {
    int optNum = usb::ProtocolUtil::randomNumber();  // kept for resends
    std::string fileName;
    std::string recorderTime;
    std::string systemTime = systemTimeNow();
    int realtime = 0;
    std::optional<int> keepOldFile;

    // {"opt", "optNum", "fileName", "recorderTime", "systemTime", "ctrl",
    // "realtime"[, "keep_old_file"]}.
    usb::Json toJson(int ctrl) const;
};

}  // namespace transfer
