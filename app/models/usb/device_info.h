#pragma once
// One connected recorder as the application sees it. A plain value; any
// thread. toJson gives the eleven keys in field order; fromJson reads them
// back and answers none for anything that is not such an object.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace usb {

struct DeviceInfo {
    std::string path;  // the serial port's name as the host reports it
    std::optional<int64_t> vendorId;
    std::optional<int64_t> productId;
    std::string name;
    std::string model = "os1";
    std::string sn;
    std::string version;
    int64_t totalBattery = 100;
    int64_t useBattery = 0;    // percent; 0 when unknown
    int64_t storageTotal = 0;  // MB
    int64_t storageUsed = 0;   // MB

    bool operator==(const DeviceInfo&) const = default;

    nlohmann::ordered_json toJson() const;
    static std::optional<DeviceInfo> fromJson(const nlohmann::ordered_json& json);
};

}  // namespace usb
