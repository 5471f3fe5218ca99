#include "app/models/usb/native_usb_util.h"

#include <future>
#include <memory>
#include <thread>

#include "engine/host_export.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"
#include "engine/thread_alt_stack.h"

namespace {

using OpenFn = bool (*)(const char*);
using CloseFn = void (*)(const char*);
using GetVidPidFn = bool (*)(const char*, uint16_t*, uint16_t*);
using SendHexFn = char* (*)(const char*, const char*);
using ReadHexFn = char* (*)(const char*);
using ExchangeFn = char* (*)(const char*, const char*, int32_t, const char*);
using SendBytesAndReadFn = char* (*)(const char*, const uint8_t*, int32_t);
using FreeFn = void (*)(char*);

thread_local OpenFn t_open = nullptr;
thread_local CloseFn t_close = nullptr;
thread_local GetVidPidFn t_getVidPid = nullptr;
thread_local SendHexFn t_sendHex = nullptr;
thread_local ReadHexFn t_readHex = nullptr;
thread_local ExchangeFn t_exchange = nullptr;
thread_local SendBytesAndReadFn t_sendBytesAndRead = nullptr;
thread_local FreeFn t_free = nullptr;

// The bound export, cached once found; a missing one is looked up again on
// the next call.
// One cache per export and thread: worker threads bind on their own first use.
template <typename Fn>
engine::Result<Fn> bound(const char* name, Fn& cache) {
    if (!cache) cache = engine::lookupHostFunction<Fn>(name);
    if (!cache) return engine::Result<Fn>::fail(std::string("the host does not export ") + name);
    return engine::Result<Fn>::ok(cache);
}

// Copies a text result and hands the host's block back; none for null.
engine::Result<std::optional<std::string>> takeText(char* text) {
    using R = engine::Result<std::optional<std::string>>;
    if (!text) return R::ok(std::nullopt);
    std::string copy(text);
    auto free = bound("ffi_free_string", t_free);
    if (!free) return R::fail(free.error());
    free.value()(text);
    return R::ok(std::move(copy));
}

engine::Result<std::string> orEmpty(engine::Result<std::optional<std::string>> text) {
    if (!text) return engine::Result<std::string>::fail(text.error());
    return engine::Result<std::string>::ok(text.value().value_or(""));
}

template <typename T, typename Fn>
engine::Result<T> failed(const engine::Result<Fn>& fn) {
    return engine::Result<T>::fail(fn.error());
}

engine::BinaryMessenger* g_messenger = nullptr;

// One PCM exchange with the host, its answer copied and handed back; none
// for null.
std::optional<std::string> exchangeBytes(SendBytesAndReadFn call, FreeFn release, const std::string& path,
                                         const std::vector<uint8_t>& bytes) {
    char* text = call(path.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()));
    if (!text) return std::nullopt;
    std::string copy(text);
    release(text);
    return copy;
}

}  // namespace

engine::Result<bool> NativeUsbUtil::open(const std::string& path) {
    auto fn = bound("ffi_open_usb", t_open);
    if (!fn) return failed<bool>(fn);
    return engine::Result<bool>::ok(fn.value()(path.c_str()));
}

engine::Result<bool> NativeUsbUtil::close(const std::string& path) {
    auto fn = bound("ffi_close_usb", t_close);
    if (!fn) return failed<bool>(fn);
    fn.value()(path.c_str());
    return engine::Result<bool>::ok(true);
}

engine::Result<std::optional<NativeUsbUtil::VidPid>> NativeUsbUtil::getVidPid(const std::string& path) {
    using R = engine::Result<std::optional<VidPid>>;
    auto fn = bound("ffi_get_vid_pid", t_getVidPid);
    if (!fn) return failed<std::optional<VidPid>>(fn);
    uint16_t vid = 0, pid = 0;
    if (!fn.value()(path.c_str(), &vid, &pid)) return R::ok(std::nullopt);
    return R::ok(VidPid{vid, pid});
}

engine::Result<std::optional<std::string>> NativeUsbUtil::sendUsbHexData(const std::string& path,
                                                                         const std::string& hex) {
    auto fn = bound("ffi_send_usb_hex_data", t_sendHex);
    if (!fn) return failed<std::optional<std::string>>(fn);
    return takeText(fn.value()(path.c_str(), hex.c_str()));
}

engine::Result<std::string> NativeUsbUtil::readUsbHexData(const std::string& path) {
    auto fn = bound("ffi_read_usb_hex_data", t_readHex);
    if (!fn) return failed<std::string>(fn);
    return orEmpty(takeText(fn.value()(path.c_str())));
}

engine::Result<std::optional<std::string>> NativeUsbUtil::sendUsbHexDataAndClose(const std::string& path,
                                                                                 const std::string& hex,
                                                                                 const std::string& trace) {
    auto fn = bound("ffi_send_usb_hex_data_and_close", t_exchange);
    if (!fn) return failed<std::optional<std::string>>(fn);
    return takeText(fn.value()(path.c_str(), hex.c_str(), kExchangeTimeoutMs, trace.c_str()));
}

engine::Result<std::string> NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(const std::string& path,
                                                                             const std::vector<uint8_t>& bytes,
                                                                             std::chrono::milliseconds timeout) {
    if (bytes.empty()) return engine::Result<std::string>::ok("");
    auto fn = bound("ffi_send_usb_bytes_and_read_usb_hex", t_sendBytesAndRead);
    if (!fn) return failed<std::string>(fn);
    // Bound here, so the helper thread needs no lookups of its own.
    auto free = bound("ffi_free_string", t_free);
    if (!free) return failed<std::string>(free);

    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    // The helper owns copies of everything it touches, so a late answer
    // outlives this call safely.
    std::thread([promise, path, bytes, call = fn.value(), release = free.value()] {
        engine::ThreadAltStack altStack;
        promise->set_value(exchangeBytes(call, release, path, bytes));
    }).detach();
    if (answer.wait_for(timeout) != std::future_status::ready) return engine::Result<std::string>::fail(kTimeoutError);
    return engine::Result<std::string>::ok(answer.get().value_or(""));
}

engine::Result<std::string> NativeUsbUtil::sendUsbBytesDataAndReadUsbHexDataHere(const std::string& path,
                                                                                 const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return engine::Result<std::string>::ok("");
    auto fn = bound("ffi_send_usb_bytes_and_read_usb_hex", t_sendBytesAndRead);
    if (!fn) return failed<std::string>(fn);
    auto free = bound("ffi_free_string", t_free);
    if (!free) return failed<std::string>(free);
    return engine::Result<std::string>::ok(exchangeBytes(fn.value(), free.value(), path, bytes).value_or(""));
}

void NativeUsbUtil::bindChannel(engine::BinaryMessenger* messenger) { g_messenger = messenger; }

QCoro::Task<engine::Result<bool>> NativeUsbUtil::startUsbChangedMonitor() {
    using R = engine::Result<bool>;
    if (!g_messenger) co_return R::fail("the USB channel is not bound");
    const engine::MethodReply reply =
        co_await engine::invoke(engine::MethodChannel(g_messenger, kChannelName), "startUsbChangedMonitor");
    if (reply.isError()) co_return R::fail(reply.errorCode + ": " + reply.errorMessage);
    if (reply.isNotImplemented()) co_return R::fail("startUsbChangedMonitor is not implemented by the host");
    co_return R::ok(true);
}

void NativeUsbUtil::listenToUsbChanges(DeviceChangedHandler handler) {
    if (!g_messenger) return;
    engine::MethodChannel(g_messenger, kChannelName)
        .setMethodCallHandler(
            [handler = std::move(handler)](const engine::MethodCall& call, engine::MethodResult result) {
                if (call.method != "onUsbDeviceChanged") return result.success();
                if (!call.arguments.is<engine::EncodableMap>())
                    return result.error("TYPE_ERROR", "onUsbDeviceChanged arguments are not a map");
                const auto path = call.arguments.stringAt("path");
                const auto attached = call.arguments.boolAt("attached");
                if (!path || !attached)
                    return result.error("TYPE_ERROR", "onUsbDeviceChanged needs a string 'path' and a bool 'attached'");
                result.success();
                if (handler) handler(*path, *attached);
            });
}
