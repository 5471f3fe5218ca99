// Which ttys are read through udev: only those whose device link leads into
// a USB device, on a small sysfs tree laid out as the kernel lays it out
// (class entries are links into /sys/devices; a tty's "device" link names
// its parent).
#include <gtest/gtest.h>

#include <filesystem>

#include "runner/serial/port_enumerator.h"
#include "tests/support/test_dir.h"

namespace {

namespace fs = std::filesystem;

// <root>/devices/<device>/tty/<name> with its class link and, when given,
// its "device" link to <root>/devices/<device>.
void addSysTty(const fs::path& root, const std::string& name, const std::string& device) {
    const fs::path node = root / "devices" / (device.empty() ? "virtual" : device) / "tty" / name;
    fs::create_directories(node);
    if (!device.empty()) fs::create_directory_symlink(root / "devices" / device, node / "device");
    fs::create_directory_symlink(node, root / "class/tty" / name);
}

TEST(PortEnumeratorSysfsTest, OnlyTtysOnAUsbDeviceAreCandidates) {
    TestDir dir("sv_sysfs");
    const fs::path root = dir.path;
    fs::create_directories(root / "class/tty");
    addSysTty(root, "tty0", "");                                                  // a console: no device
    addSysTty(root, "ptmx", "");                                                  // pseudo-terminals too
    addSysTty(root, "ttyS0", "platform/serial8250");                              // an on-board UART
    addSysTty(root, "ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0");  // a USB serial adapter
    addSysTty(root, "ttyACM0", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0");        // a USB modem, the recorder's kind
    // A device link that leads nowhere is left out, not fatal.
    fs::create_directories(root / "devices/gone/tty/ttyGONE");
    fs::create_directory_symlink(root / "devices/none", root / "devices/gone/tty/ttyGONE/device");
    fs::create_directory_symlink(root / "devices/gone/tty/ttyGONE", root / "class/tty/ttyGONE");

    const auto canonical = [&](const std::string& name) {
        return fs::canonical(root / "class/tty" / name).generic_string();
    };
    EXPECT_EQ(serial::usbTtySysPaths((root / "class/tty").string()),
              (std::vector<std::string>{canonical("ttyUSB0"), canonical("ttyACM0")}));
    EXPECT_TRUE(serial::usbTtySysPaths((root / "missing").string()).empty());
}

}  // namespace
