/*
 * Calls the host's serial-port exports by name and talks to the host over a method channel. An
 * export wrapper first gets its function from bound(), which works on this thread's own cache,
 * then runs it through inTurn(), which takes the process-wide mutex and checks the closed flag.
 * Text answers pass through takeText(), which copies them and frees the host's block while the
 * turn is still held. The channel functions share only g_messenger, so bindChannel must come
 * before them.
 */
#include "app/models/usb/native_usb_util.h"

#include <atomic>
#include <mutex>

#include "engine/host_export.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"

namespace {

using OpenFn = bool (*)(const char*);
using CloseFn = void (*)(const char*);
using GetVidPidFn = bool (*)(const char*, uint16_t*, uint16_t*);
using SendHexFn = char* (*)(const char*, const char*);
using ReadHexFn = char* (*)(const char*);
using ExchangeFn = char* (*)(const char*, const char*, int32_t, const char*);
using SendBytesAndReadFn = char* (*)(const char*, const uint8_t*, int32_t);
using FreeFn = void (*)(char*);

// Where exports are found; null: the running process's own (dlsym).
std::atomic<NativeUsbUtil::ExportLookup> g_lookup{nullptr};
// Bumped by setExportLookup: bindings of an older generation are stale.
std::atomic<int> g_generation{0};

// One set of bindings per thread: worker threads bind on their own first use.
struct Bindings {
    // Matches no generation at first, as g_generation starts at 0 and counts up, so a thread's
    // first call stamps its set.
    int generation = -1;
    OpenFn open = nullptr;
    CloseFn close = nullptr;
    GetVidPidFn getVidPid = nullptr;
    SendHexFn sendHex = nullptr;
    ReadHexFn readHex = nullptr;
    ExchangeFn exchange = nullptr;
    SendBytesAndReadFn sendBytesAndRead = nullptr;
    FreeFn free = nullptr;
};
thread_local Bindings t_bound;

// The bound export, cached once found; a missing one is looked up again on
// the next call.
template <typename Fn>
engine::Result<Fn> bound(const char* name, Fn Bindings::*slot) {
    // The whole set is dropped, not just this slot, since its other pointers came from the old
    // lookup too.
    if (const int generation = g_generation.load(); t_bound.generation != generation) {
        t_bound = Bindings{};
        t_bound.generation = generation;
    }
    // A reference into the thread's own set: storing through it caches the pointer, and no lock is
    // needed.
    Fn& cache = t_bound.*slot;
    if (!cache) {
        const auto lookup = g_lookup.load();
        cache = lookup ? reinterpret_cast<Fn>(lookup(name)) : engine::lookupHostFunction<Fn>(name);
    }
    if (!cache) return engine::Result<Fn>::fail(std::string("the host does not export ") + name);
    return engine::Result<Fn>::ok(cache);
}

// The component's side of the host's export lock: one call at a time, and
// none once the link is shut down.
std::timed_mutex g_turn;
std::atomic<bool> g_closed{false};  // read in turn, so a call that waits sees it

// Runs `call` in its turn; fails with kClosedError after closeExports.
template <typename T, typename Call>
engine::Result<T> inTurn(Call&& call) {
    // Held until the call has returned. The mutex is not recursive, so the call must not enter
    // another wrapper.
    std::lock_guard turn(g_turn);
    // Checked after the wait, not before it: a call that was queued when closeExports set the flag
    // must not reach the host.
    if (g_closed) return engine::Result<T>::fail(NativeUsbUtil::kClosedError);
    return call();
}

// Copies a text result and hands the host's block back; none for null.
engine::Result<std::optional<std::string>> takeText(char* text) {
    using R = engine::Result<std::optional<std::string>>;
    // Null is an answer, not a failure, and there is no block to hand back.
    if (!text) return R::ok(std::nullopt);
    // The copy comes first, since the host's block may not be read after the free call.
    std::string copy(text);
    auto free = bound("ffi_free_string", &Bindings::free);
    if (!free) return R::fail(free.error());
    free.value()(text);
    return R::ok(std::move(copy));
}

// Folds null into an empty string for wrappers whose callers need no difference; a failure keeps
// its error.
engine::Result<std::string> orEmpty(engine::Result<std::optional<std::string>> text) {
    if (!text) return engine::Result<std::string>::fail(text.error());
    // Moved, not copied: a PCM frame's answer passes here once a frame.
    return engine::Result<std::string>::ok(std::move(text).value().value_or(""));
}

// Carries a binding's error over to the wrapper's own result type; the caller names T, and Fn is
// deduced.
template <typename T, typename Fn>
engine::Result<T> failed(const engine::Result<Fn>& fn) {
    return engine::Result<T>::fail(fn.error());
}

engine::BinaryMessenger* g_messenger = nullptr;

}  // namespace

engine::Result<bool> NativeUsbUtil::open(const std::string& path) {
    auto fn = bound("ffi_open_usb", &Bindings::open);
    if (!fn) return failed<bool>(fn);
    // The host's own bool is passed on: ok(false) is the host's refusal, while a failed result
    // means the export was not called.
    return inTurn<bool>([&] { return engine::Result<bool>::ok(fn.value()(path.c_str())); });
}

engine::Result<bool> NativeUsbUtil::close(const std::string& path) {
    auto fn = bound("ffi_close_usb", &Bindings::close);
    if (!fn) return failed<bool>(fn);
    return inTurn<bool>([&] {
        fn.value()(path.c_str());
        return engine::Result<bool>::ok(true);
    });
}

engine::Result<std::optional<NativeUsbUtil::VidPid>> NativeUsbUtil::getVidPid(const std::string& path) {
    using R = engine::Result<std::optional<VidPid>>;
    auto fn = bound("ffi_get_vid_pid", &Bindings::getVidPid);
    if (!fn) return failed<std::optional<VidPid>>(fn);
    return inTurn<std::optional<VidPid>>([&] {
        uint16_t vid = 0, pid = 0;
        // The ids count only when the export answers true; otherwise the initial zeros would pass
        // for real ids.
        if (!fn.value()(path.c_str(), &vid, &pid)) return R::ok(std::nullopt);
        return R::ok(VidPid{vid, pid});
    });
}

engine::Result<std::optional<std::string>> NativeUsbUtil::sendUsbHexData(const std::string& path,
                                                                         const std::string& hex) {
    auto fn = bound("ffi_send_usb_hex_data", &Bindings::sendHex);
    if (!fn) return failed<std::optional<std::string>>(fn);
    // Null stays distinct from an empty text here, unlike in readUsbHexData.
    return inTurn<std::optional<std::string>>([&] { return takeText(fn.value()(path.c_str(), hex.c_str())); });
}

engine::Result<std::string> NativeUsbUtil::readUsbHexData(const std::string& path) {
    auto fn = bound("ffi_read_usb_hex_data", &Bindings::readHex);
    if (!fn) return failed<std::string>(fn);
    return inTurn<std::string>([&] { return orEmpty(takeText(fn.value()(path.c_str()))); });
}

engine::Result<std::optional<std::string>> NativeUsbUtil::sendUsbHexDataAndClose(const std::string& path,
                                                                                 const std::string& hex,
                                                                                 const std::string& trace) {
    auto fn = bound("ffi_send_usb_hex_data_and_close", &Bindings::exchange);
    if (!fn) return failed<std::optional<std::string>>(fn);
    // The host gets the fixed 300 ms limit; no time is measured on this side, unlike in the PCM
    // exchange.
    return inTurn<std::optional<std::string>>(
        [&] { return takeText(fn.value()(path.c_str(), hex.c_str(), kExchangeTimeoutMs, trace.c_str())); });
}

engine::Result<std::string> NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(
    const std::string& path, const std::vector<uint8_t>& bytes, std::chrono::milliseconds timeout,
    std::chrono::steady_clock::time_point* started, std::chrono::steady_clock::time_point* finished) {
    // Answered before binding and before the turn, so empty input succeeds even after
    // closeExports.
    if (bytes.empty()) return engine::Result<std::string>::ok("");
    auto fn = bound("ffi_send_usb_bytes_and_read_usb_hex", &Bindings::sendBytesAndRead);
    if (!fn) return failed<std::string>(fn);
    return inTurn<std::string>([&] {
        // In turn: no other call runs, so the host's lock is free and the
        // call starts now.
        const auto start = std::chrono::steady_clock::now();
        if (started) *started = start;
        auto answer = orEmpty(takeText(fn.value()(path.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()))));
        const auto end = std::chrono::steady_clock::now();
        // Filled in for a late or failed answer too, so the caller can still see how long the call
        // took.
        if (finished) *finished = end;
        // Waiting for the turn does not count: after a wait of 400 ms, a 200 ms call passes a 500
        // ms limit. Exactly 500 ms still passes, and an exchange that failed keeps its own error.
        // A late answer is dropped although the host was already given the bytes.
        if (answer && end - start > timeout)
            return engine::Result<std::string>::fail(kTimeoutError);
        return answer;
    });
}

// The flag goes up before the wait; in the other order, queued calls would still run on the host
// and could use up the deadline.
bool NativeUsbUtil::closeExports(std::chrono::steady_clock::time_point deadline) {
    g_closed = true;  // calls waiting for their turn give up when they get it
    // Getting the mutex shows that no export is running. It is released on return, and from then
    // on the flag alone keeps calls out.
    std::unique_lock turn(g_turn, deadline);
    return turn.owns_lock();
}

void NativeUsbUtil::reopenExports() { g_closed = false; }

void NativeUsbUtil::setExportLookup(ExportLookup lookup) {
    // Stored before the bump, so a thread that sees the new generation also finds the new lookup.
    // The other way round it could cache a pointer from the old lookup under the new number.
    g_lookup.store(lookup);
    ++g_generation;
}

void NativeUsbUtil::bindChannel(engine::BinaryMessenger* messenger) { g_messenger = messenger; }

QCoro::Task<engine::Result<bool>> NativeUsbUtil::startUsbChangedMonitor() {
    using R = engine::Result<bool>;
    // Without a messenger this fails at once and sends nothing.
    if (!g_messenger) co_return R::fail("the USB channel is not bound");
    const engine::MethodReply reply =
        co_await engine::invoke(engine::MethodChannel(g_messenger, kChannelName), "startUsbChangedMonitor");
    // An error and a missing implementation are separate kinds of reply, so both are tested before
    // success is reported.
    if (reply.isError()) co_return R::fail(reply.errorCode + ": " + reply.errorMessage);
    if (reply.isNotImplemented()) co_return R::fail("startUsbChangedMonitor is not implemented by the host");
    co_return R::ok(true);
}

void NativeUsbUtil::listenToUsbChanges(DeviceChangedHandler handler) {
    // Does nothing before bindChannel, and a handler given that early is not kept.
    if (!g_messenger) return;
    engine::MethodChannel(g_messenger, kChannelName)
        .setMethodCallHandler(
            [handler = std::move(handler)](const engine::MethodCall& call, engine::MethodResult result) {
                // Other methods are answered with success, so the host gets its reply and the
                // handler does not run.
                if (call.method != "onUsbDeviceChanged") return result.success();
                if (!call.arguments.is<engine::EncodableMap>())
                    return result.error("TYPE_ERROR", "onUsbDeviceChanged arguments are not a map");
                const auto path = call.arguments.stringAt("path");
                const auto attached = call.arguments.boolAt("attached");
                if (!path || !attached)
                    return result.error("TYPE_ERROR", "onUsbDeviceChanged needs a string 'path' and a bool 'attached'");
                // Answered before the handler runs, so the host's reply does not wait for the
                // handler's work.
                result.success();
                // Calling an empty std::function would throw.
                if (handler) handler(*path, *attached);
            });
}
