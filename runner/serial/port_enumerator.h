#pragma once
// Which serial ports are present, with their USB ids: the Linux stand-in for
// the ports device class. Blocking (reads sysfs through udev and a folder),
// thread-safe, never fails: what cannot be read is left out.
//
// Real ports are ttys with a USB ancestor (its idVendor and idProduct); their
// name is the device path. Only the ttys whose device link leads into a USB
// device are read through udev; the others (consoles, pseudo-terminals,
// on-board UARTs) cost one link resolution each and no open. Virtual ports come from SONVALE_VIRTUAL_PORTS: each
// `*.json` file in that folder, {"path", "vendorId", "productId",
// "friendlyName"?}, is one present port named by its "path".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace serial {

struct PortInfo {
    std::string name;  // the path that opens it
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::string friendlyName;
};

class PortEnumerator {
public:
    virtual ~PortEnumerator() = default;
    // In enumeration order: real ports, then virtual ones by file name.
    virtual std::vector<PortInfo> ports() const = 0;
};

inline constexpr const char* kVirtualPortsVariable = "SONVALE_VIRTUAL_PORTS";

// udev plus the virtual-ports folder named by the environment at each call.
std::shared_ptr<const PortEnumerator> systemPortEnumerator();

// The virtual ports of one folder. Files that are not regular, too large, not
// JSON, or lack a string "path" and ids 0..65535 are skipped.
std::vector<PortInfo> readVirtualPorts(const std::string& folder);
// The sysfs paths of the ttys in `classFolder` (/sys/class/tty) whose
// device hangs off a USB bus, in name order: the only ones that can be a
// recorder.
std::vector<std::string> usbTtySysPaths(const std::string& classFolder);
// The folder from the environment; empty when unset.
std::string virtualPortsFolder();

}  // namespace serial
