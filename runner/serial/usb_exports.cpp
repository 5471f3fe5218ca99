/*
 * Gives the component a C interface to one UsbFactory that is shared by the whole process. Most
 * exports check their pointers, then go through guarded(), which takes the export lock, finds or
 * makes the manager, runs the operation and turns an exception into a log line and the fallback.
 * Results are copied into malloc blocks, so they stay valid after the lock is released. The
 * monitor export follows its own path, because it has to call back into the caller.
 */
#include "runner/serial/usb_exports.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runner/logging/logger.h"
#include "runner/serial/usb_factory.h"

namespace {

struct ExportState {
    std::mutex lock;  // the export lock; not recursive
    void* window = nullptr;
    std::unique_ptr<serial::UsbFactory> factory;
};

ExportState& state() {
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive together.
    static ExportState s;
    return s;
}

// The manager under the held export lock; made once the handle is stored.
serial::UsbFactory* manager(ExportState& s) {
    // The handle is read once, when the manager is made. Storing another handle later does not
    // change a manager that already exists.
    if (!s.factory && s.window) s.factory = std::make_unique<serial::UsbFactory>(s.window);
    return s.factory.get();
}

// Uses malloc because ffi_free_string() releases the block with free(); new[] would not match it.
// The extra byte carries the terminator, so "OK" takes 3 bytes and empty text still gets a block.
// Null means that memory ran out.
char* copyText(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block) std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

// Runs `op` under the export lock with the manager, or answers `fallback`.
// No exception leaves an export.
template <typename T, typename Op>
T guarded(T fallback, Op op) {
    // The lock is held for as long as `op` runs, so one slow exchange delays the other exports. An
    // `op` must not call an export that takes this lock, since the mutex is not recursive and the
    // call would deadlock.
    try {
        auto& s = state();
        std::lock_guard lock(s.lock);
        serial::UsbFactory* factory = manager(s);
        if (!factory) return fallback;
        return op(*factory);
    } catch (const std::exception& e) {
        Logger::e("native_bridge", std::string("export failed: ") + e.what());
    } catch (...) {
        Logger::e("native_bridge", "export failed");
    }
    return fallback;
}

}  // namespace

void setFfiWindowHandle(void* window) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    s.window = window;
}

extern "C" {

bool ffi_open_usb(const char* port) {
    if (!port) return false;
    return guarded(false, [&](serial::UsbFactory& f) { return f.open(port); });
}

void ffi_close_usb(const char* port) {
    if (!port) return;
    // guarded() needs a value to return, hence the dummy 0, which is ignored.
    guarded(0, [&](serial::UsbFactory& f) {
        f.close(port);
        return 0;
    });
}

bool ffi_get_vid_pid(const char* port, uint16_t* vid, uint16_t* pid) {
    if (!port || !vid || !pid) return false;
    return guarded(false, [&](serial::UsbFactory& f) { return f.getVidPid(port, *vid, *pid); });
}

uint8_t* ffi_read_usb_bytes_data(const char* port, int32_t* len) {
    if (!port || !len) return nullptr;
    // The type is spelled out because a bare nullptr would make T std::nullptr_t.
    return guarded<uint8_t*>(nullptr, [&](serial::UsbFactory& f) -> uint8_t* {
        const std::vector<uint8_t> bytes = f.readBytesData(port);
        // A block also for zero bytes, so the caller always has one to free.
        auto* block = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
        // On this path, as on the other null returns, *len is left unwritten, so the caller must
        // test the pointer before reading it. Three bytes give a block of 3 and *len 3; none give
        // a block of 1 and *len 0.
        if (!block) return nullptr;
        if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
        *len = static_cast<int32_t>(bytes.size());
        return block;
    });
}

char* ffi_read_usb_hex_data(const char* port) {
    if (!port) return nullptr;
    return guarded<char*>(nullptr, [&](serial::UsbFactory& f) { return copyText(f.readHexData(port)); });
}

char* ffi_send_usb_bytes_data(const char* port, const uint8_t* data, int32_t len) {
    // Rejecting len <= 0 also protects the range data..data + len below, which a negative length
    // would turn backwards.
    if (!port || !data || len <= 0) return nullptr;
    return guarded<char*>(nullptr, [&](serial::UsbFactory& f) {
        return copyText(f.sendUsbBytesData(port, std::vector<uint8_t>(data, data + len)));
    });
}

char* ffi_send_usb_bytes_and_read_usb_hex(const char* port, const uint8_t* data, int32_t len) {
    if (!port || !data || len <= 0) return nullptr;
    return guarded<char*>(nullptr, [&](serial::UsbFactory& f) {
        return copyText(f.sendUsbBytesAndReadHex(port, std::vector<uint8_t>(data, data + len)));
    });
}

char* ffi_send_usb_hex_data(const char* port, const char* hex) {
    if (!port || !hex) return nullptr;
    return guarded<char*>(nullptr, [&](serial::UsbFactory& f) { return copyText(f.sendUsbHexData(port, hex)); });
}

char* ffi_send_usb_hex_data_and_close(const char* port, const char* hex, int32_t timeout, const char* trace) {
    if (!port || !hex || !trace) return nullptr;
    // The timeout is passed on as given; no default is applied here, unlike in the channel's
    // method of the same purpose.
    return guarded<char*>(
        nullptr, [&](serial::UsbFactory& f) { return copyText(f.sendUsbHexDataAndClose(port, hex, timeout, trace)); });
}

void ffi_start_usb_monitor(void (*callback)(const char* port, bool attached)) {
    std::vector<std::pair<std::string, bool>> reports;
    try {
        auto& s = state();
        std::lock_guard lock(s.lock);
        if (!s.factory) s.factory = std::make_unique<serial::UsbFactory>(s.window);
        // Without a callback the manager is still made, but nothing is reported.
        if (!callback) return;
        // Collected now, delivered after the lock is released: a callback
        // that calls an export must not deadlock on the export lock. This
        // manager never receives device changes, so nothing comes later.
        auto pending = std::make_shared<std::vector<std::pair<std::string, bool>>>();
        // Flag and list are shared with the lambda, so both remain valid if the manager keeps it
        // after this function returns. Clearing the flag switches later reports from collecting to
        // calling directly.
        auto collecting = std::make_shared<bool>(true);
        s.factory->startMonitor([pending, collecting, callback](const std::string& port, bool attached) {
            if (*collecting)
                pending->emplace_back(port, attached);
            else
                callback(port.c_str(), attached);
        });
        *collecting = false;
        reports = std::move(*pending);
    } catch (...) {
        Logger::e("native_bridge", "ffi_start_usb_monitor failed");
        return;
    }
    // Reports are delivered in the order they were collected. Each name points into `reports`,
    // which is why it is valid during the call only.
    for (const auto& [port, attached] : reports) callback(port.c_str(), attached);
}

void ffi_free_string(char* text) { std::free(text); }
}
