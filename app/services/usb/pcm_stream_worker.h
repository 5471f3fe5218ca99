#pragma once
// The live stream's worker (usbSendIsolate). The worker runs on its own
// thread and takes its inbox one message at a time (pcm_stream_messages.h):
// a UsbSendTask is sent as one PCM frame and answered with one
// UsbSendResult; a UsbCtrlTask (pause, resume) is written as a 72028 command
// and only logged; a StreamShutdown ends it after it answers
// StreamShutdownComplete. Its host calls block the worker thread, one at a
// time, each through the context's gate, so a stopped worker starts none.
// Failures are values: a failed chunk is a UsbSendResult with success false,
// a failed control task a log line.

#include <chrono>
#include <string>

#include "app/services/usb/pcm_stream_messages.h"
#include "app/services/usb/usb_worker.h"

namespace pcmstream {

// The worker's log lines start with this tag.
inline constexpr const char* kWorkerTag = "usbTransferPcmService";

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

// The worker's body. Returns after a StreamShutdown, or throws
// WorkerStopped when the worker is killed first.
void usbSendIsolate(WorkerContext& context, WorkerDelays delays);

}  // namespace pcmstream
