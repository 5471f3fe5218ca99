/*
 * Builds the list of present ports from two sources: USB ttys found through sysfs and udev, and
 * JSON files in a folder named by the environment. For real ports, a cheap pass over the class
 * folder first picks the ttys behind USB, and udev is then asked about those alone.
 * SystemPortEnumerator joins both lists, real ports first. It keeps no state, so each call reads
 * the system afresh, and an entry that cannot be read drops out without stopping the rest.
 */
#include "runner/serial/port_enumerator.h"

#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace serial {

namespace {

constexpr std::uintmax_t kMaxPortFileSize = 64 * 1024;

// The whole text must be hex digits that fit 16 bits: "1a2b" gives 6699, while "12g4" stops at the
// g and "10000" exceeds 0xFFFF, so both give no id. A missing sysfs attribute arrives as null and
// gives no id either.
std::optional<uint16_t> parseHexId(const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    if (end == text || *end != '\0' || v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
}

std::vector<PortInfo> udevPorts() {
    std::vector<PortInfo> out;
    // With no USB tty present the udev context is never created.
    const std::vector<std::string> candidates = usbTtySysPaths("/sys/class/tty");
    if (candidates.empty()) return out;
    udev* context = udev_new();
    if (!context) return out;
    for (const std::string& syspath : candidates) {
        udev_device* device = udev_device_new_from_syspath(context, syspath.c_str());
        if (!device) continue;
        const char* node = udev_device_get_devnode(device);
        // The parent is owned by `device`.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        // A port needs both a device node to open and a USB ancestor. One whose ids are unreadable
        // is still listed, with empty ids.
        if (node && usb) {
            PortInfo port;
            port.name = node;
            port.vendorId = parseHexId(udev_device_get_sysattr_value(usb, "idVendor"));
            port.productId = parseHexId(udev_device_get_sysattr_value(usb, "idProduct"));
            const char* product = udev_device_get_sysattr_value(usb, "product");
            port.friendlyName = std::string(product ? product : "USB serial") + " (" + port.name + ")";
            out.push_back(std::move(port));
        }
        udev_device_unref(device);
    }
    udev_unref(context);
    return out;
}

class SystemPortEnumerator : public PortEnumerator {
public:
    std::vector<PortInfo> ports() const override {
        std::vector<PortInfo> all = udevPorts();
        const std::string folder = virtualPortsFolder();
        if (!folder.empty()) {
            auto virtualPorts = readVirtualPorts(folder);
            all.insert(all.end(), virtualPorts.begin(), virtualPorts.end());
        }
        return all;
    }
};

// Ids in a port file are JSON integers, not hex text: 6699 is accepted, the string "1A2B" is not.
// The value is read as 64 bits so that 65536 or -1 is refused rather than wrapped into range.
std::optional<uint16_t> idAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<int64_t>();
    if (v < 0 || v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
}

}  // namespace

std::vector<std::string> usbTtySysPaths(const std::string& classFolder) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(classFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const fs::path device = fs::canonical(it->path() / "device", linkError);
        if (linkError) continue;  // no device: a console or a pseudo-terminal
        const std::string target = device.generic_string();
        // The test runs on the resolved path, because the link's own name shows no bus. A target
        // such as /sys/devices/.../usb1/1-2/... contains "/usb" and passes; an on-board UART's
        // path does not.
        if (target.find("/usb") == std::string::npos) continue;
        const fs::path tty = fs::canonical(it->path(), linkError);
        if (!linkError) out.push_back(tty.generic_string());
    }
    // Directory order is unspecified, so sorting keeps the result stable between calls. The order
    // is textual: under the same parent, ttyUSB10 comes before ttyUSB2.
    std::sort(out.begin(), out.end());
    return out;
}

std::string virtualPortsFolder() {
    const char* value = std::getenv(kVirtualPortsVariable);
    return value ? value : "";
}

std::vector<PortInfo> readVirtualPorts(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // A failed size query returns the largest uintmax_t, which is over the limit, so that file
        // is skipped. The error it leaves in ec does not end the loop, since increment(ec) sets ec
        // anew before the condition is tested.
        if (p.extension() == ".json" && it->is_regular_file(ec) && it->file_size(ec) <= kMaxPortFileSize)
            files.push_back(p);
    }
    std::sort(files.begin(), files.end());

    std::vector<PortInfo> out;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions turned off, bad JSON yields a discarded value, which is not an object
        // and is skipped below.
        const auto object = nlohmann::json::parse(text.str(), nullptr, false);
        if (!object.is_object()) continue;
        auto path = object.find("path");
        auto vendorId = idAt(object, "vendorId");
        auto productId = idAt(object, "productId");
        if (path == object.end() || !path->is_string() || path->get<std::string>().empty() || !vendorId || !productId)
            continue;
        PortInfo port{path->get<std::string>(), vendorId, productId, {}};
        auto friendly = object.find("friendlyName");
        port.friendlyName = friendly != object.end() && friendly->is_string() ? friendly->get<std::string>()
                                                                              : "Virtual port (" + port.name + ")";
        out.push_back(std::move(port));
    }
    return out;
}

std::shared_ptr<const PortEnumerator> systemPortEnumerator() {
    static const auto instance = std::make_shared<SystemPortEnumerator>();
    return instance;
}

}  // namespace serial
