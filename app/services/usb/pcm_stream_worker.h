#pragma once
// The live stream's worker (usbSendIsolate) and the messages it takes and
// gives. The worker runs on its own thread and takes its inbox one message
// at a time: a UsbSendTask is sent as one PCM frame and answered with one
// UsbSendResult; a UsbCtrlTask (pause, resume) is written as a 72028 command
// and only logged; "shutdown" ends it after it answers "shutdown complete".
// Its host calls block the worker thread, one at a time, each through the
// context's gate, so a stopped worker starts none. Failures are values: a
// failed chunk is a UsbSendResult with success false, a failed control task a
// log line. Messages are plain EncodableValue maps; the structs are copied in
// and out of them, so nothing is shared with the UI thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/usb/protocol_util.h"
#include "app/services/usb/usb_worker.h"

namespace pcmstream {

inline constexpr const char* kShutdown = "shutdown";
inline constexpr const char* kShutdownComplete = "shutdown complete";
// The worker's log lines start with this tag.
inline constexpr const char* kWorkerTag = "usbTransferPcmService";

struct IsolateTask {
    std::string path;  // the recorder's port
};

struct UsbSendTask : IsolateTask {
    std::vector<uint8_t> bytes;  // one chunk of PCM

    engine::EncodableValue toMessage() const;
    static std::optional<UsbSendTask> fromMessage(const engine::EncodableValue& message);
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
    engine::EncodableValue toMessage() const;
    static std::optional<UsbCtrlTask> fromMessage(const engine::EncodableValue& message);
};

struct UsbSendResult {
    bool success = false;
    std::string message;  // "ACK" on success, else why it failed

    engine::EncodableValue toMessage() const;
    static std::optional<UsbSendResult> fromMessage(const engine::EncodableValue& message);
};

// What a chunk's reply means: "ACK" for "status" 0, a failure for anything
// else (empty, not a frame, a retry request, another status). Pure.
UsbSendResult classifyPcmReply(const std::string& reply);

struct WorkerDelays {
    // The limit of one try of a chunk exchange, counted from the start of
    // the host call; a later answer counts as an empty reply. The exchange
    // runs on the worker's own thread and is never cut short (the host's
    // write deadline and read window bound it), so this only keeps a reply
    // that took unreasonably long from counting; it is longer than the
    // host's own bound, since a retry after an answered chunk would send it
    // twice.
    std::chrono::milliseconds exchangeLimit{5000};
};

// The worker's body. Returns after "shutdown", or throws WorkerStopped when
// the worker is killed first.
void usbSendIsolate(WorkerContext& context, WorkerDelays delays);

}  // namespace pcmstream
