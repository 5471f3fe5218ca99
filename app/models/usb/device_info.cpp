/*
 * Turns a device record into an ordered JSON object and back. Reading is all or nothing: fromJson
 * needs each key that toJson writes, and both a library exception and an OutOfRange from integerAt
 * become none, so no half-filled record gets out.
 */
#include "app/models/usb/device_info.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace usb {

namespace {

// Thrown for a number that fits no int64_t; fromJson catches it beside the library's own
// exceptions.
struct OutOfRange {};

// A number as an int64_t: a real keeps its integer part; one without a
// 64-bit integer part, or an unsigned past the signed range, is refused
// (converting it would be undefined or wrap).
int64_t integerAt(const nlohmann::ordered_json& json, const char* key) {
    const auto& value = json.at(key);
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        throw OutOfRange{};
    if (value.is_number_float()) {
        // Truncation goes toward zero: 99.9 gives 99 and -0.5 gives 0.
        const double real = std::trunc(value.get<double>());
        // The upper bound is exclusive since 2^63 itself does not fit. The negated test also
        // refuses NaN, which fails both comparisons.
        if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0)) throw OutOfRange{};
        return static_cast<int64_t>(real);
    }
    // A string or null throws the library's type error here, which fromJson turns into none.
    return value.get<int64_t>();
}

// An unset id is written as null, not left out, because fromJson looks the key up with at(), which
// throws when it is absent.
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
        if (!json.at("vendorId").is_null()) d.vendorId = integerAt(json, "vendorId");
        if (!json.at("productId").is_null()) d.productId = integerAt(json, "productId");
        d.name = json.at("name").get<std::string>();
        d.model = json.at("model").get<std::string>();
        d.sn = json.at("sn").get<std::string>();
        d.version = json.at("version").get<std::string>();
        d.totalBattery = integerAt(json, "totalBattery");
        d.useBattery = integerAt(json, "useBattery");
        d.storageTotal = integerAt(json, "storageTotal");
        d.storageUsed = integerAt(json, "storageUsed");
        return d;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const OutOfRange&) {
        return std::nullopt;
    }
}

}  // namespace usb
