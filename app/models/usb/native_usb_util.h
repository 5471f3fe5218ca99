#pragma once
// The component's only door to the recorder's serial port: wrappers of the
// host's ffi_* exports (bound by name from the running process, once per
// thread) and of the channel "native_usb_factory".
//
// The export wrappers are blocking and may be called from any thread: each
// blocks until the host returns (the host runs one export at a time). They
// pass the host's answers on unchanged (a result code such as "REAL_TIMEOUT",
// or a reply as lower-case hex text); a Result fails only when the host lacks
// the export (the next call looks it up again) or, for the PCM exchange, when
// its time-out passed first. Returned texts are copies: the host's blocks are
// handed back with ffi_free_string before these functions return.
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
    // The error of a PCM exchange whose time-out passed.
    static constexpr const char* kTimeoutError = "USB exchange timed out";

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
    // Empty bytes answer "" without a host call. The host call runs on a
    // helper thread; when it has not answered within `timeout` this fails with
    // kTimeoutError and the late answer is dropped (the call is not cut short).
    static engine::Result<std::string> sendUsbBytesDataAndReadUsbHexData(
        const std::string& path, const std::vector<uint8_t>& bytes,
        std::chrono::milliseconds timeout = kDefaultPcmTimeout);
    // The same exchange on the calling thread, without a time limit of its
    // own (the host's write deadline and read window bound it): for callers
    // that send frame after frame and judge the time themselves, since a
    // helper thread per frame costs more than the exchange.
    static engine::Result<std::string> sendUsbBytesDataAndReadUsbHexDataHere(const std::string& path,
                                                                             const std::vector<uint8_t>& bytes);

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
