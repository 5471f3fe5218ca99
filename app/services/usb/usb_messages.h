#pragma once
// What the device workers and the UI thread say to each other: one struct
// per kind of message, carried as one UsbMessage through a worker's port
// (to the UI thread) and its inbox (to the worker), in the order sent. Plain
// values, copied across, so nothing is shared between the threads; the
// receiver takes them apart with std::visit. The host's engine values stay
// at the serial binding (NativeUsbUtil) and never travel here.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/models/usb/device_info.h"
#include "app/services/usb/pcm_stream_messages.h"
#include "app/utils/log_util.h"

// --- between the transfer worker and its send ---

// The project's stored transfer progress: 1 sending, 2 sent, -1 failed.
struct TransferProgressChanged {
    int64_t projectId = 0;
    int64_t transferProgress = 0;
};
// The share of the PCM sent so far, 0 to 100.
struct TransferPercent {
    int64_t percent = 0;
};
struct TransferSpeed {
    int64_t bytesPerSecond = 0;
};
// A warning for the user, worded by the worker.
struct TransferWarning {
    QString text;
};
// The recorder stopped acknowledging; the warning is worded on the UI
// thread, in the interface's language.
struct RecorderSilent {};
// The recorder answered what could not be read, and the send failed for it;
// worded on the UI thread too.
struct RecorderGarbled {};
// The recorder refused the end command: it does not keep the file.
struct RecorderRefusedEnd {};
// The recorder holds a file of the same name: the question to ask, whose
// answer goes back to the worker as a ConflictAnswer.
struct NameConflictQuestion {
    QString text;
};
struct ConflictAnswer {
    enum class Choice { cancel, keepBoth, replace };
    Choice choice = Choice::cancel;
};
// How the transfer ended: its result (0 or 20000) when it ran to its end,
// else why it failed.
struct TransferFinished {
    bool success = false;
    int result = 0;
    std::string error;
};

// --- from the attach and battery workers ---

// The attach's end: the recorder's information, none after any failure;
// busy when a transfer or live stream took the port meanwhile.
struct AttachFinished {
    bool busy = false;
    std::optional<usb::DeviceInfo> device;
};
// Battery (percent) and used storage (MB); 0 and 0 after a failure.
struct BatteryReading {
    int64_t useBattery = 0;
    int64_t storageUsed = 0;
};

using UsbMessage =
    std::variant<WorkerLogLine, TransferProgressChanged, TransferPercent, TransferSpeed, TransferWarning,
                 RecorderSilent, RecorderGarbled, RecorderRefusedEnd, NameConflictQuestion, ConflictAnswer,
                 TransferFinished, AttachFinished, BatteryReading, pcmstream::UsbSendTask, pcmstream::UsbCtrlTask,
                 pcmstream::UsbSendResult, pcmstream::StreamShutdown, pcmstream::StreamShutdownComplete>;
