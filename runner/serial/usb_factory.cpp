/*
 * Holds open serial ports in a map keyed by name and moves frames through them, either by separate
 * open, send, read and close calls or by one exchange that opens its own port and leaves nothing
 * in the map. Names are checked against the enumerator's listing before a port is opened. The
 * senders and readers then find the port under m_portLock, and the senders turn the write outcome
 * into a result text. Monitoring runs apart from this: startMonitor stores a snapshot of the port
 * names, and onDeviceChange compares each new listing with it.
 */
#include "runner/serial/usb_factory.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "runner/logging/logger.h"
#include "runner/serial/hex_text.h"

namespace serial {

namespace {

constexpr const char* kTag = "UsbFactory";
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void info(const std::string& message) { Logger::i(kTag, message); }
// The lines of every frame are built only for a log that keeps them.
bool logging() { return Logger::isOn(); }
void error(const std::string& message) { Logger::e(kTag, message); }
// The host log has two levels; warnings go out as info lines.
void warn(const std::string& message) { Logger::i(kTag, message); }

// Called before and after the recorder's settings are applied, so the two blocks in the log can be
// compared line by line. Each value, flags included, is printed as an integer.
void logSettings(const std::string& prefix, const LineSettings& s) {
    const std::pair<const char*, int> fields[] = {
        {"BaudRate: ", s.baudRate}, {"ByteSize: ", s.byteSize},    {"StopBits: ", s.stopBits},
        {"Parity: ", s.parity},     {"fDtrControl: ", s.dtr},      {"fRtsControl: ", s.rts},
        {"fBinary: ", s.raw},       {"fOutxCtsFlow: ", s.ctsFlow}, {"fOutxDsrFlow: ", s.softFlow},
    };
    for (const auto& [name, value] : fields) info(prefix + name + std::to_string(value));
}

// The steady clock keeps durations right when the system time is changed. The cast truncates, so
// 1.9 ms is logged as 1.
long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

const char* openFailureCode(OpenError e) {
    switch (e) {
        case OpenError::Busy:
            return code::kPortBusy;
        case OpenError::NotFound:
            return code::kPortNotFound;
        // Every other reason shares the general code; the error number itself is found only in the
        // log.
        default:
            return code::kPortOpenFailed;
    }
}

// Reads one reply: waits up to `wait` for its first bytes, then takes what
// follows within the reply gap, up to `max` bytes. False on a read error.
bool readReply(SerialPort& port, std::vector<uint8_t>& reply, size_t max, milliseconds wait) {
    reply.clear();
    std::vector<uint8_t> piece;
    // Only the first read gets the full wait. With max 256 and wait 500 ms, a first piece of 100
    // bytes leaves 156 to ask for and a window of 20 ms; if that passes in silence, the 100 bytes
    // are the reply.
    milliseconds window = wait;
    while (reply.size() < max) {
        // An error after some bytes have come ends the reply but keeps them, so it counts as
        // success. Only an error with nothing received gives false.
        if (!port.readSome(piece, max - reply.size(), window)) return !reply.empty();
        // Silence is no error: with nothing received at all, the caller sees true and an empty
        // reply, and reports that as a time-out.
        if (piece.empty()) break;
        reply.insert(reply.end(), piece.begin(), piece.end());
        window = UsbFactory::kReplyGap;
    }
    return true;
}

}  // namespace

UsbFactory::UsbFactory(void* window, std::shared_ptr<const PortEnumerator> enumerator, DeviceWatchFactory watchFactory)
    : m_window(window), m_enumerator(std::move(enumerator)), m_watchFactory(std::move(watchFactory)) {}

// Ports still open are closed with the manager, so no exclusive lock
// outlives it.
UsbFactory::~UsbFactory() { m_watch.reset(); }

std::vector<std::string> UsbFactory::listPorts() const {
    std::vector<std::string> names;
    // Without an enumerator no port is listed, so open and the one-shot exchange refuse every
    // name.
    if (!m_enumerator) return names;
    for (const PortInfo& port : m_enumerator->ports()) names.push_back(port.name);
    return names;
}

bool UsbFactory::isListed(const std::string& port) const {
    // The enumerator is asked on each call and nothing is kept here, so a port plugged in a moment
    // ago can be opened without the monitor running.
    const auto names = listPorts();
    return std::find(names.begin(), names.end(), port) != names.end();
}

bool UsbFactory::getVidPid(const std::string& port, uint16_t& vendorId, uint16_t& productId) const {
    // On false both output arguments are left as they were, so callers must look at the result
    // before using them.
    if (!m_enumerator) return false;
    for (const PortInfo& info : m_enumerator->ports()) {
        // Exact: a name contained in another port's name is a different port.
        if (info.name != port || !info.vendorId || !info.productId) continue;
        vendorId = *info.vendorId;
        productId = *info.productId;
        return true;
    }
    return false;
}

void UsbFactory::noteOpenFailure(const std::string& port, int errorCode) {
    // Reported as "busy" to the caller, like a port another program holds;
    // the real reason goes to the log once, since a missing group membership
    // keeps failing every attach and refresh.
    if (errorCode != EACCES && errorCode != EPERM) return;
    // This runs with m_portLock already held, hence a lock of its own. The order is m_portLock
    // first, then m_reasonLock; taking m_portLock in here would deadlock.
    std::lock_guard lock(m_reasonLock);
    // Names are never removed from the set, so a port is logged once in the life of this object,
    // even if it is closed or replugged in between.
    if (!m_permissionLogged.insert(port).second) return;
    error("[open] permission denied: " + port +
          " (the user needs read and write access: join the group that owns serial devices, usually dialout, "
          "or install config/udev/60-ostra-recorder.rules)");
}

bool UsbFactory::open(const std::string& port) {
    info("[open] try open usb, path = " + port);
    if (!isListed(port)) {
        error("[open] port not listed: " + port);
        return false;
    }
    // Taken after the listing, which needs no lock, and held to the end so that no other thread
    // sees the port before its settings are applied.
    std::lock_guard lock(m_portLock);
    auto opened = SerialPort::open(port);
    if (!opened.port) {
        error("[open] open failed: " + port);
        noteOpenFailure(port, opened.errorCode);
        return false;
    }
    // From here on each early return destroys `opened`, which closes the port again; only a fully
    // configured one reaches the map.
    auto before = opened.port->settings();
    if (!before) {
        error("[open] GetCommState failed for port: " + port);
        return false;
    }
    info("[open] Default COM settings for port: " + port);
    logSettings("[open] ", *before);
    int err = 0;
    if (!opened.port->applyRecorderSettings(err)) {
        error("[open] SetCommState failed, error=" + std::to_string(err));
        return false;
    }
    // Reading the settings back serves the log alone. The new settings are already applied, so a
    // failure here is a warning and the open still succeeds.
    if (auto after = opened.port->settings()) {
        info("[open] Updated COM settings for port: " + port);
        logSettings("[open] ", *after);
    } else {
        warn("[open] GetCommState failed after SetCommState, error=" + std::to_string(errno));
    }
    m_openPorts[port] = std::move(opened.port);
    info("[open] Opened serial: " + port);
    return true;
}

void UsbFactory::close(const std::string& port) {
    std::lock_guard lock(m_portLock);
    auto it = m_openPorts.find(port);
    if (it == m_openPorts.end()) {
        warn("[close] Close ignored, handle not found for: " + port);
        return;
    }
    // Erasing the entry destroys its SerialPort, and that closes the port.
    m_openPorts.erase(it);
    info("[close] Closed serial: " + port);
}

std::vector<uint8_t> UsbFactory::readBytesData(const std::string& port) {
    const bool logs = logging();
    if (logs) info("[readBytesData] Begin Read; Path: " + port);
    std::lock_guard lock(m_portLock);
    auto it = m_openPorts.find(port);
    // A port that is not open gives the same empty result as one that stayed silent; the caller
    // cannot tell them apart.
    if (it == m_openPorts.end()) return {};
    if (logs) info("[readBytesData] Begin ReadFile; Path: " + port);
    std::vector<uint8_t> bytes;
    // The first poll that brings bytes ends the loop, so the result is what had arrived by then,
    // at most kReadChunk bytes, and not necessarily a whole reply. The lock is held meanwhile, so
    // other port calls wait.
    for (int poll = 0; poll < kReadPolls; ++poll) {
        if (it->second->readSome(bytes, kReadChunk, milliseconds(1)) && !bytes.empty()) break;
        // A failed read (a line that hung up) returns at once; pause as an empty poll would.
        if (bytes.empty()) std::this_thread::sleep_for(milliseconds(1));
    }
    if (logs) info("[readBytesData] After ReadFile; Path: " + port);
    return bytes;
}

std::string UsbFactory::readHexData(const std::string& port) {
    const bool logs = logging();
    if (logs) info("[readHexData] Begin Read; Path: " + port);
    // No lock is taken here because readBytesData takes m_portLock itself, and a std::mutex must
    // not be locked twice by one thread.
    const std::string hex = bytesToHex(readBytesData(port));
    if (logs) info("[readHexData] After Read; Path: " + port);
    return hex;
}

std::string UsbFactory::sendUsbBytesData(const std::string& port, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_portLock);
    auto it = m_openPorts.find(port);
    if (it == m_openPorts.end()) {
        error("[sendUsbBytesData] port not open: " + port);
        return code::kPortNotOpen;
    }
    // Asked once, so that the start and end lines appear together even if logging is switched in
    // between. The start time is read only when the duration will be printed.
    const bool logs = logging();
    const auto start = logs ? Clock::now() : Clock::time_point{};
    if (logs) info("[sendUsbBytesData] [Send Start] path=" + port + ", len=" + std::to_string(bytes.size()));
    it->second->purge();
    const WriteOutcome out = it->second->writeAll(bytes.data(), bytes.size(), kWriteDeadline);
    // Anything short of Done is a failure, even when part of the frame has left; the offset in the
    // log tells how far it got.
    if (out.status != WriteStatus::Done) {
        error("[sendUsbBytesData] write failed at offset " + std::to_string(out.written) +
              ", written=0, error=" + std::to_string(out.errorCode));
        return out.status == WriteStatus::TimedOut ? code::kWriteTimeout : code::kWriteFailed;
    }
    if (logs)
        info("[sendUsbBytesData] [Send End] path=" + port + ", totalWritten=" + std::to_string(out.written) +
             ", duration=" + std::to_string(elapsedMs(start)) + " ms");
    return code::kSuccess;
}

// Differs from sendUsbBytesData in that it neither purges the port first nor writes log lines.
std::string UsbFactory::sendUsbHexData(const std::string& port, const std::string& hex) {
    std::lock_guard lock(m_portLock);
    auto it = m_openPorts.find(port);
    if (it == m_openPorts.end()) return code::kPortNotOpen;
    const auto bytes = hexToBytes(hex);
    // Text that does not convert is refused before anything is written, with the same code as a
    // failed write.
    if (!bytes) return code::kWriteFailed;
    const WriteOutcome out = it->second->writeAll(bytes->data(), bytes->size(), kWriteDeadline);
    if (out.status == WriteStatus::TimedOut) return code::kWriteTimeout;
    return out.status == WriteStatus::Done ? code::kSuccess : code::kWriteFailed;
}

std::string UsbFactory::sendUsbBytesAndReadHex(const std::string& port, const std::vector<uint8_t>& bytes) {
    // Both steps lock for themselves, so this method must not hold m_portLock. The returned string
    // is either a failure code from the send or the hex text of what was read.
    std::string result = sendUsbBytesData(port, bytes);
    if (result != code::kSuccess) return result;
    return readHexData(port);
}

std::string UsbFactory::sendUsbHexDataAndClose(const std::string& port, const std::string& hex, int timeoutMs,
                                               const std::string& trace) {
    const std::string p = "[sendUsbHexDataAndClose] [" + trace;
    if (!isListed(port)) {
        error(p + "] Port not found before open: " + port);
        return code::kPortNotFound;
    }
    // For example 300 stays 300, 5000 becomes 2000 and -1 becomes 2000.
    const milliseconds timeout(timeoutMs < 0 ? kMaxExchangeTimeoutMs : std::min(timeoutMs, kMaxExchangeTimeoutMs));

    // Held for the whole exchange, retries and waits included, so calls for other ports of this
    // object wait as well.
    std::lock_guard lock(m_portLock);
    // A port still held from an earlier open would block the exclusive open below. Its entry is
    // not restored afterwards, so the caller must call open again before using the separate
    // methods.
    if (auto it = m_openPorts.find(port); it != m_openPorts.end()) {
        m_openPorts.erase(it);
        warn(p + "] Port already tracked, force closed: " + port);
    } else if (SerialPort::open(port).port) {
        warn(p + "] Port not tracked but open, forcibly closing: " + port);
    }

    // Declared after the lock and therefore destroyed before it is released: on every return the
    // port is closed before another thread can enter.
    SerialPort::Opened opened;
    for (int attempt = 1; attempt <= kOpenTries; ++attempt) {
        opened = SerialPort::open(port);
        if (opened.port) break;
        error(p + "] Open failed, path=" + port + ", Retry=" + std::to_string(attempt) +
              ", WinError=" + std::to_string(opened.errorCode));
        noteOpenFailure(port, opened.errorCode);
        // No pause follows the last try, so three failures cost two pauses of 200 ms.
        if (attempt < kOpenTries) std::this_thread::sleep_for(kOpenRetryPause);
    }
    // The code reflects the last try only; earlier reasons are in the log.
    if (!opened.port) return openFailureCode(opened.error);
    SerialPort& serial = *opened.port;

    auto before = serial.settings();
    if (!before) {
        error(p + "] GetCommState failed, error=" + std::to_string(errno));
        return code::kGetStateFail;
    }
    // Odd defaults are only noted, since the recorder's settings are applied next anyway.
    if (before->baudRate == 0 || before->byteSize == 0) warn(p + "] Warning: invalid default settings detected");
    info(p + "] Default COM settings for port: " + port);
    logSettings(p + "] ", *before);
    int err = 0;
    if (!serial.applyRecorderSettings(err)) {
        error(p + "] SetCommState failed, error=" + std::to_string(err));
        return code::kSetStateFail;
    }
    if (auto after = serial.settings()) {
        info(p + "] Updated COM settings for port: " + port);
        logSettings(p + "] ", *after);
    } else {
        warn(p + "] GetCommState failed after SetCommState, error=" + std::to_string(errno));
    }

    const auto bytes = hexToBytes(hex).value_or(std::vector<uint8_t>{});
    const auto start = Clock::now();
    info(p + "] [Send Start] path=" + port + ", len=" + std::to_string(bytes.size()));
    // A zero time-out still lets a write that needs no waiting through.
    const WriteOutcome out = serial.writeAll(bytes.data(), bytes.size(), std::max(timeout, milliseconds(50)));
    if (out.status == WriteStatus::TimedOut) {
        error(p + "] Write operation timed out.");
        return code::kWriteTimeout;
    }
    if (out.status == WriteStatus::Failed) {
        error(p + "] WriteFile failed, error=" + std::to_string(out.errorCode));
        return code::kWriteFailed;
    }
    info(p + "] [Send End] written=" + std::to_string(out.written));
    info(p + "] [Send End] path=" + port + ", written=" + std::to_string(out.written) +
         ", duration=" + std::to_string(elapsedMs(start)) + " ms");

    std::vector<uint8_t> reply;
    const bool readOk = readReply(serial, reply, kOneShotReplyMax, timeout);
    // Closes the port before the outcome is judged, so it is free on all the paths below. `serial`
    // refers to this object and must not be used from here on.
    opened.port.reset();
    // A read error and silence have separate codes: kReadFailed here, kTimeout for an empty reply.
    if (!readOk) {
        error(p + "] Send failed, path=" + port + ", reason=REAL_READ_FAILED");
        return code::kReadFailed;
    }
    if (reply.empty()) {
        error(p + "] Send timeout, path=" + port);
        return code::kTimeout;
    }
    const std::string replyHex = bytesToHex(reply);
    info(p + "] Send success, path=" + port + ", response=" + replyHex);
    return replyHex;
}

void UsbFactory::startMonitor(DeviceCallback callback) {
    // Callback and snapshot are both set before the watch exists, because onDeviceChange does
    // nothing without the one and would report every port as new without the other.
    m_callback = std::move(callback);
    const auto ports = listPorts();
    m_knownPorts = std::set<std::string>(ports.begin(), ports.end());
    if (m_window && m_watchFactory) m_watch = m_watchFactory([this] { onDeviceChange(); });
    for (const std::string& port : ports) {
        info("Initial device found: " + port);
        if (m_callback) m_callback(port, true);
    }
}

// Only the registration goes. Callback and snapshot stay, so a direct call of onDeviceChange still
// reports changes.
void UsbFactory::stopMonitor() { m_watch.reset(); }

void UsbFactory::onDeviceChange() {
    if (!m_callback) return;
    const auto ports = listPorts();
    const std::set<std::string> now(ports.begin(), ports.end());
    // The snapshot is replaced before any callback runs, so a callback that leads back into this
    // method does not get the same changes again.
    const std::set<std::string> before = std::exchange(m_knownPorts, now);
    // The callback may replace itself; report through a copy.
    const DeviceCallback callback = m_callback;
    // Arrivals are reported before removals. If ttyUSB0 and ttyUSB1 were known and ttyUSB1 and
    // ttyUSB2 are listed now, ttyUSB2 is reported as attached, then ttyUSB0 as removed. A port
    // that left and returned between two listings is not reported.
    for (const std::string& port : now)
        if (!before.count(port)) {
            info("Device inserted: " + port);
            callback(port, true);
        }
    // Removal is only reported; m_openPorts is not touched, so a port unplugged while open stays
    // tracked until close or a one-shot exchange drops it.
    for (const std::string& port : before)
        if (!now.count(port)) {
            info("Device removed: " + port);
            callback(port, false);
        }
}

}  // namespace serial
