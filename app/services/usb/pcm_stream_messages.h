#pragma once
// The live stream's messages between the UI thread and its worker
// (usbSendIsolate): a UsbSendTask is one chunk to send as one PCM frame and
// is answered with one UsbSendResult; a UsbCtrlTask (pause, resume) is a
// 72028 command the worker writes and only logs; a StreamShutdown ends the
// worker after it answers StreamShutdownComplete. Plain values, copied
// across, so nothing is shared with the UI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/usb/protocol_util.h"

namespace pcmstream {

struct IsolateTask {
    std::string path;  // the recorder's port
};

struct UsbSendTask : IsolateTask {
    std::vector<uint8_t> bytes;  // one chunk of PCM
};

struct UsbCtrlTask : IsolateTask {
    int opt = usb::kOptTransferControl;
    int ctrl = 0;  // 1 pause, 2 resume
    int realtime = 1;
    int optNum = usb::ProtocolUtil::randomNumber();
    std::string fileName;      // sanitised project name + ".pcm"
    std::string recorderTime;  // the project's creation time

    // {"opt", "ctrl", "realtime", "optNum", "fileName", "recorderTime",
    // "systemTime"}, "systemTime" taken now.
    usb::Json toJson() const;
};

struct UsbSendResult {
    bool success = false;
    std::string message;  // "ACK" on success, else why it failed
};

struct StreamShutdown {};
struct StreamShutdownComplete {};

}  // namespace pcmstream
