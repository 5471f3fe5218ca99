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

std::optional<uint16_t> parseHexId(const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    if (end == text || *end != '\0' || v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
}

std::vector<PortInfo> udevPorts() {
    std::vector<PortInfo> out;
    udev* context = udev_new();
    if (!context) return out;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate && udev_enumerate_add_match_subsystem(enumerate, "tty") >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0) {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device) continue;
            const char* node = udev_device_get_devnode(device);
            // The parent is owned by `device`.
            udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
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
    }
    if (enumerate) udev_enumerate_unref(enumerate);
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

std::optional<uint16_t> idAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<int64_t>();
    if (v < 0 || v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
}

}  // namespace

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
        if (p.extension() == ".json" && it->is_regular_file(ec) && it->file_size(ec) <= kMaxPortFileSize)
            files.push_back(p);
    }
    std::sort(files.begin(), files.end());

    std::vector<PortInfo> out;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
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
