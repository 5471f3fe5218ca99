#pragma once
// The component's only door to the recorder's serial port: wrappers of the
// host's ffi_* exports (bound by name from the running process, once per
// thread) and of the channel "native_usb_factory".
//
// The export wrappers are blocking and may be called from any thread: each
// blocks until the host returns. The host runs one export at a time under its
// lock; the wrappers take their turn in the same order on this side (one
// process-wide mutex), so the time a call waits for another one is spent
// here, where the PCM exchange can leave it out of its limit. They pass the
// host's answers on unchanged (a result code such as "REAL_TIMEOUT", or a
// reply as lower-case hex text); a Result fails only when the host lacks the
// export (the next call looks it up again), after closeExports, or, for the
// PCM exchange, when the answer came later than its limit. Returned texts are
// copies: the host's blocks are handed back with ffi_free_string before
// these functions return.
//
// The channel functions are GUI thread only, after bindChannel().

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/binary_messenger.h"
#include "engine/result.h"

class NativeUsbUtil {
public:
    struct VidPid {
        uint16_t vid = 0;
        uint16_t pid = 0;
        bool operator==(const VidPid&) const = default;
    };
    using DeviceChangedHandler = std::function<void(const std::string& path, bool attached)>;

    static constexpr const char* kChannelName = "native_usb_factory";
    // The one-shot exchange always gives the host this time-out.
    static constexpr int kExchangeTimeoutMs = 300;
    static constexpr std::chrono::milliseconds kDefaultPcmTimeout{500};
    // The error of a PCM exchange whose answer came later than its limit.
    static constexpr const char* kTimeoutError = "USB exchange timed out";
    // The error of every call after closeExports.
    static constexpr const char* kClosedError = "the device link is shut down";

    static engine::Result<bool> open(const std::string& path);
    static engine::Result<bool> close(const std::string& path);  // ok(true) once the host was called
    // None when the host knows no ids for the port.
    static engine::Result<std::optional<VidPid>> getVidPid(const std::string& path);
    // None when the host answered null (no port manager yet, a refused argument).
    static engine::Result<std::optional<std::string>> sendUsbHexData(const std::string& path, const std::string& hex);
    // "" when nothing came or the host answered null.
    static engine::Result<std::string> readUsbHexData(const std::string& path);
    static engine::Result<std::optional<std::string>> sendUsbHexDataAndClose(const std::string& path,
                                                                             const std::string& hex,
                                                                             const std::string& trace);
    // Empty bytes answer "" without a host call. Runs on the calling thread;
    // the limit counts from the start of the host call itself (not the wait
    // for another call to finish) and cannot cut the call short, since the
    // host would go on with it: an answer that came later than `timeout`
    // fails with kTimeoutError (the host's write deadline and read window
    // bound the call). `started` and `finished`, when given, receive that
    // start and the moment the host returned (untouched without a host call).
    static engine::Result<std::string> sendUsbBytesDataAndReadUsbHexData(
        const std::string& path, const std::vector<uint8_t>& bytes,
        std::chrono::milliseconds timeout = kDefaultPcmTimeout,
        std::chrono::steady_clock::time_point* started = nullptr,
        std::chrono::steady_clock::time_point* finished = nullptr);

    // At the component's shutdown: no export is called from now on (every
    // wrapper fails with kClosedError); waits until `deadline` for a call
    // that runs. False when one still ran at the deadline.
    static bool closeExports(std::chrono::steady_clock::time_point deadline);
    // Opens the wrappers again (tests that shut the link down and go on).
    static void reopenExports();
    // Where exports are looked up; null restores the process's own exports.
    // Bindings made before are looked up again. For tests that count calls.
    using ExportLookup = void* (*)(const char* name);
    static void setExportLookup(ExportLookup lookup);

    // The component's messenger for the channel functions. GUI thread.
    static void bindChannel(engine::BinaryMessenger* messenger);
    // Asks the host to start its port monitor; the host sends one
    // "onUsbDeviceChanged" per present port before it answers. Fails with the
    // channel's error.
    static QCoro::Task<engine::Result<bool>> startUsbChangedMonitor();
    // Replaces the channel's handler. "onUsbDeviceChanged" with a map of a
    // string "path" and a bool "attached" reaches `handler`; wrong types are
    // answered with a "TYPE_ERROR" and do not.
    static void listenToUsbChanges(DeviceChangedHandler handler);
};
