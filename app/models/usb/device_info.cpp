#include "app/models/usb/device_info.h"

#include <nlohmann/json.hpp>

namespace usb {

namespace {

nlohmann::ordered_json optionalInt(const std::optional<int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json DeviceInfo::toJson() const {
    return {{"path", path},
            {"vendorId", optionalInt(vendorId)},
            {"productId", optionalInt(productId)},
            {"name", name},
            {"model", model},
            {"sn", sn},
            {"version", version},
            {"totalBattery", totalBattery},
            {"useBattery", useBattery},
            {"storageTotal", storageTotal},
            {"storageUsed", storageUsed}};
}

std::optional<DeviceInfo> DeviceInfo::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) return std::nullopt;
    try {
        DeviceInfo d;
        d.path = json.at("path").get<std::string>();
        if (!json.at("vendorId").is_null()) d.vendorId = json.at("vendorId").get<int64_t>();
        if (!json.at("productId").is_null()) d.productId = json.at("productId").get<int64_t>();
        d.name = json.at("name").get<std::string>();
        d.model = json.at("model").get<std::string>();
        d.sn = json.at("sn").get<std::string>();
        d.version = json.at("version").get<std::string>();
        d.totalBattery = json.at("totalBattery").get<int64_t>();
        d.useBattery = json.at("useBattery").get<int64_t>();
        d.storageTotal = json.at("storageTotal").get<int64_t>();
        d.storageUsed = json.at("storageUsed").get<int64_t>();
        return d;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace usb
