/*
 * Translates method calls from the component into UsbFactory calls and sends attach and detach
 * reports back over the same channel. handle() checks the method name first, then the arguments,
 * and answers each call once. Device changes take a longer way: the watcher posts a task to the
 * window queue, the task runs the factory's callback, and reports leave through
 * sendDeviceChanged(). m_shutDown cuts that way at both ends, while m_holdMonitor and
 * m_monitorWanted delay the start of monitoring.
 */
#include "runner/serial/usb_channel.h"

#include <QPointer>

#include <utility>

#include "runner/logging/logger.h"
#include "runner/serial/hotplug_watcher.h"

namespace serial {

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

constexpr const char* kInvalidArgs = "INVALID_ARGS";

// Bytes from the list forms a caller may send: each element's low 8 bits.
std::optional<std::vector<uint8_t>> bytesFrom(const EncodableValue& data) {
    // Narrowing keeps the low byte, so 300 becomes 44 and -1 becomes 255. In a mixed list, one
    // element that is not an integer rejects the whole list instead of sending part of it.
    std::vector<uint8_t> out;
    if (auto bytes = data.getIf<engine::Bytes>()) return *bytes;
    if (auto ints = data.getIf<std::vector<int32_t>>()) {
        for (int32_t v : *ints) out.push_back(static_cast<uint8_t>(v));
        return out;
    }
    if (auto ints = data.getIf<std::vector<int64_t>>()) {
        for (int64_t v : *ints) out.push_back(static_cast<uint8_t>(v));
        return out;
    }
    auto list = data.getIf<EncodableList>();
    if (!list) return std::nullopt;
    for (const EncodableValue& v : *list) {
        auto n = v.asInt64();
        if (!n) return std::nullopt;
        out.push_back(static_cast<uint8_t>(*n));
    }
    return out;
}

// Must name the same forms that bytesFrom() reads. It exists so that a wrong container and a wrong
// element get different error messages.
bool isList(const EncodableValue& v) {
    return v.is<EncodableList>() || v.is<engine::Bytes>() || v.is<std::vector<int32_t>>() ||
           v.is<std::vector<int64_t>>();
}

}  // namespace

UsbChannel::UsbChannel(engine::BinaryMessenger& messenger, engine::TaskQueue& windowQueue,
                       std::shared_ptr<const PortEnumerator> enumerator, QObject* parent)
    : QObject(parent),
      m_channel(&messenger, kChannelName),
      m_windowQueue(windowQueue),
      m_factory(this, std::move(enumerator), [this](std::function<void()> onChange) -> std::unique_ptr<DeviceWatch> {
          // The channel may be destroyed between the post and the run of the task, so the guarded
          // pointer is tested in both places. A captured `this` would dangle in a task that is
          // still queued.
          QPointer<UsbChannel> self(this);
          auto queued = [self, onChange = std::move(onChange)] {
              if (!self) return;
              self->m_windowQueue.post([self, onChange] {
                  if (self && !self->m_shutDown) onChange();
              });
          };
          return std::make_unique<HotplugWatcher>(virtualPortsFolder(), std::move(queued));
      }) {
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, MethodResult result) { handle(call, std::move(result)); });
}

UsbChannel::~UsbChannel() { shutdown(); }

void UsbChannel::shutdown() {
    // The destructor calls this again after the window has, so a second call must do nothing. The
    // flag is set before the monitor stops, which keeps tasks already in the queue from reporting
    // afterwards.
    if (m_shutDown) return;
    m_shutDown = true;
    m_factory.stopMonitor();
    m_channel.setMethodCallHandler({});
}

void UsbChannel::startMonitor() {
    m_factory.startMonitor([this](const std::string& port, bool attached) { sendDeviceChanged(port, attached); });
}

void UsbChannel::startHeldMonitor() {
    if (!m_holdMonitor) return;
    m_holdMonitor = false;
    // The exchange clears the request as it reads it, so one held start leads to at most one
    // startMonitor(). After a shutdown the request is dropped.
    if (std::exchange(m_monitorWanted, false) && !m_shutDown) startMonitor();
}

void UsbChannel::sendDeviceChanged(const std::string& port, bool attached) {
    if (m_shutDown) return;
    m_channel.invokeMethod("onUsbDeviceChanged", EncodableMap{{"path", port}, {"attached", attached}});
}

void UsbChannel::handle(const engine::MethodCall& call, MethodResult result) {
    const std::string& method = call.method;
    const EncodableValue& args = call.arguments;
    const bool isMap = args.is<EncodableMap>();

    if (method == "startUsbChangedMonitor") {
        // While held, the request is only noted, yet the caller gets the same success as for a
        // real start.
        if (m_holdMonitor) {
            m_monitorWanted = true;
        } else {
            startMonitor();
        }
        return result.success();
    }
    if (method == "stopUsbChangedMonitor") {
        // Also cancels a start that is still held; otherwise startHeldMonitor() would begin
        // monitoring after the caller had asked to stop.
        m_monitorWanted = false;
        m_factory.stopMonitor();
        return result.success();
    }

    const bool pathOnly =
        method == "open" || method == "close" || method == "readUsbBytesData" || method == "readUsbHexData";
    const bool withData =
        method == "sendUsbHexData" || method == "sendUsbHexDataAndClose" || method == "sendUsbBytesData";
    // Unknown names are answered before the arguments are looked at, so they get "not implemented"
    // even when the arguments are bad too.
    if (!pathOnly && !withData) return result.notImplemented();
    if (!isMap) return result.error(kInvalidArgs, pathOnly ? "Missing path" : "Missing path or data");

    const auto path = args.stringAt("path");
    if (!path) return result.error(kInvalidArgs, "Missing or invalid 'path'");

    // open() blocks this thread, and its outcome is the success value: a port that does not open
    // is not reported as a channel error.
    if (method == "open") {
        Logger::i("native_bridge", "try open usb, path: " + *path);
        return result.success(m_factory.open(*path));
    }
    if (method == "close") {
        m_factory.close(*path);
        return result.success();
    }
    if (method == "readUsbBytesData") {
        EncodableList list;
        // Bytes go out as a list of 32-bit integers, not as a byte array, so the receiver has to
        // expect a plain list.
        for (uint8_t b : m_factory.readBytesData(*path)) list.emplace_back(int32_t(b));
        return result.success(std::move(list));
    }
    if (method == "readUsbHexData") return result.success(m_factory.readHexData(*path));

    // Handled ahead of the other two sending methods because its data is a list, while theirs is
    // hex text.
    if (method == "sendUsbBytesData") {
        const EncodableValue* data = args.find("data");
        if (!data) return result.error(kInvalidArgs, "Missing 'data' field");
        if (!isList(*data)) return result.error(kInvalidArgs, "'data' is not a list");
        auto bytes = bytesFrom(*data);
        if (!bytes) return result.error(kInvalidArgs, "'data' holds an element that is not an integer");
        return result.success(m_factory.sendUsbBytesData(*path, *bytes));
    }

    const auto hex = args.stringAt("data");
    if (!hex) return result.error(kInvalidArgs, "Missing or invalid 'data'");
    if (method == "sendUsbHexData") return result.success(m_factory.sendUsbHexData(*path, *hex));

    // sendUsbHexDataAndClose is the one method left at this point, so a new method in `withData`
    // needs its own branch above.
    const auto trace = args.stringAt("trace");
    if (!trace) return result.error(kInvalidArgs, "Missing or invalid 'trace'");
    const EncodableValue* timeout = args.find("timeout");
    // A timeout that is absent or not held as a 32-bit integer falls back to the default without
    // an error: 800 is used as given, the text "800" gives 500.
    const int32_t* timeoutMs = timeout ? timeout->getIf<int32_t>() : nullptr;
    return result.success(
        m_factory.sendUsbHexDataAndClose(*path, *hex, timeoutMs ? *timeoutMs : kDefaultExchangeTimeoutMs, *trace));
}

}  // namespace serial

#include "moc_usb_channel.cpp"
