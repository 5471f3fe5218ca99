#pragma once
// The host's serial port manager: lists ports and their USB ids, opens a port
// exclusively with the recorder's line settings and keeps it by name, writes
// and reads it, performs the one-shot exchange (open, write, read, close) and
// reports port arrivals and removals to a callback.
//
// Every operation blocks its caller, each with a bounded wait (reads at most
// ~100 ms, writes at most kWriteDeadline, the one-shot at most its clamped
// time-out plus 2 x 200 ms between open tries). Port I/O is serialised by one
// non-recursive port lock; listing and the monitor take no lock, and the
// monitor's state belongs to the owner's thread (the window thread for the
// channel's manager, the export lock for the exports' one).
// Nothing throws: failures are false, empty reads, result codes and log lines
// under the tag "UsbFactory".

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runner/serial/port_enumerator.h"
#include "runner/serial/serial_port.h"

namespace serial {

// Result codes of the writers and the one-shot exchange.
namespace code {
inline constexpr const char* kSuccess = "REAL_SUCCESS";
inline constexpr const char* kPortNotOpen = "REAL_PORT_NOT_OPEN";
inline constexpr const char* kPortNotFound = "REAL_PORT_NOT_FOUND";
inline constexpr const char* kPortBusy = "REAL_PORT_BUSY";
inline constexpr const char* kPortOpenFailed = "REAL_PORT_OPEN_FAILED";
inline constexpr const char* kGetStateFail = "REAL_PORT_GET_STATE_FAIL";
inline constexpr const char* kSetStateFail = "REAL_PORT_SET_STATE_FAIL";
inline constexpr const char* kWriteTimeout = "REAL_WRITE_TIMEOUT";
inline constexpr const char* kWriteFailed = "REAL_WRITE_FAILED";
inline constexpr const char* kReadFailed = "REAL_READ_FAILED";
inline constexpr const char* kTimeout = "REAL_TIMEOUT";
}  // namespace code

// A live registration for device changes; destroying it unregisters.
class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
};
// Makes the registration of a window: calls `onChange` (on the window thread)
// for every device change it sees.
using DeviceWatchFactory = std::function<std::unique_ptr<DeviceWatch>(std::function<void()> onChange)>;

class UsbFactory {
public:
    using DeviceCallback = std::function<void(const std::string& port, bool attached)>;

    static constexpr int kReadPolls = 100;
    static constexpr size_t kReadChunk = 512;
    static constexpr size_t kOneShotReplyMax = 256;
    static constexpr int kOpenTries = 3;
    static constexpr std::chrono::milliseconds kOpenRetryPause{200};
    // Writers without a caller's time-out give up after this.
    static constexpr std::chrono::milliseconds kWriteDeadline{2000};
    // The one-shot's time-out is clamped to 0..this; a negative one (huge when
    // read as unsigned) counts as the maximum.
    static constexpr int kMaxExchangeTimeoutMs = 2000;
    // Once a reply has begun, bytes that follow within this gap belong to it.
    static constexpr std::chrono::milliseconds kReplyGap{20};

    // `window` is the owner's opaque handle; without a handle, or without a
    // watch factory, the monitor reports the initial ports but no changes.
    explicit UsbFactory(void* window, std::shared_ptr<const PortEnumerator> enumerator = systemPortEnumerator(),
                        DeviceWatchFactory watchFactory = {});
    ~UsbFactory();
    UsbFactory(const UsbFactory&) = delete;
    UsbFactory& operator=(const UsbFactory&) = delete;

    std::vector<std::string> listPorts() const;
    // Ids of the listed port named exactly `port`.
    bool getVidPid(const std::string& port, uint16_t& vendorId, uint16_t& productId) const;

    // Only a listed port can be opened: the name is a path from outside.
    bool open(const std::string& port);
    void close(const std::string& port);
    std::vector<uint8_t> readBytesData(const std::string& port);
    std::string readHexData(const std::string& port);
    std::string sendUsbBytesData(const std::string& port, const std::vector<uint8_t>& bytes);
    std::string sendUsbHexData(const std::string& port, const std::string& hex);
    std::string sendUsbBytesAndReadHex(const std::string& port, const std::vector<uint8_t>& bytes);
    std::string sendUsbHexDataAndClose(const std::string& port, const std::string& hex, int timeoutMs,
                                       const std::string& trace);

    void startMonitor(DeviceCallback callback);
    void stopMonitor();
    void onDeviceChange();
    bool isWatching() const { return m_watch != nullptr; }

private:
    bool isListed(const std::string& port) const;
    // Logs "permission denied" once per port for EACCES/EPERM.
    void noteOpenFailure(const std::string& port, int errorCode);

    void* m_window;
    std::shared_ptr<const PortEnumerator> m_enumerator;
    DeviceWatchFactory m_watchFactory;
    std::unique_ptr<DeviceWatch> m_watch;
    std::set<std::string> m_knownPorts;
    DeviceCallback m_callback;

    std::mutex m_portLock;
    std::map<std::string, std::unique_ptr<SerialPort>> m_openPorts;

    std::mutex m_reasonLock;
    std::set<std::string> m_permissionLogged;
};

}  // namespace serial
