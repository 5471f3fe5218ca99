// The recorder's JSON as the device services read it: the reply fields of a
// command answer and the device facts that cross from the host. A figure
// that has no 64-bit value is refused, never converted or wrapped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "app/models/usb/device_info.h"
#include "app/services/usb/reply_fields.h"

namespace {

using DeviceJson = nlohmann::ordered_json;

TEST(DeviceJson, ReplyIntegersAreTheValueTheReplyHoldsOrRefused) {
    struct Case {
        const char* reply;
        std::optional<int64_t> read;  // none: refused
    };
    const Case cases[] = {
        {R"({"batCap":87})", 87},
        {R"({"batCap":null})", 0},
        {R"({})", 0},
        {R"({"batCap":9223372036854775807})", 9223372036854775807},
        {R"({"batCap":18446744073709551615})", std::nullopt},  // would wrap to -1
        {R"({"batCap":9223372036854775808})", std::nullopt},
        {R"({"batCap":87.5})", std::nullopt},
        {R"({"batCap":"87"})", std::nullopt},
    };
    for (const Case& c : cases) {
        const DeviceJson reply = DeviceJson::parse(c.reply);
        std::optional<int64_t> read;
        try {
            read = replyInt(reply, "batCap");
        } catch (const ReplyTypeError&) {
        }
        EXPECT_EQ(read, c.read) << c.reply;
    }
    EXPECT_EQ(replyErrCode(DeviceJson::parse(R"({"errCode":0})")), 0);
    EXPECT_EQ(replyErrCode(DeviceJson::parse(R"({"errCode":18446744073709551615})")), std::nullopt)
        << "an unsigned past the range is no code, so never a success";
}

TEST(DeviceJson, DeviceFactsWithAFigurePastTheRangeAreNoDevice) {
    usb::DeviceInfo device;
    device.path = "/dev/pts/3";
    device.vendorId = 4660;
    device.name = "rec1";
    device.sn = "OS1-0001";
    ASSERT_EQ(usb::DeviceInfo::fromJson(device.toJson()), device);
    struct Case {
        const char* key;
        DeviceJson value;
        bool reads;
    };
    const Case cases[] = {
        {"vendorId", 1e300, false},
        {"productId", -1e300, false},
        {"storageTotal", 18446744073709551615u, false},
        {"useBattery", std::numeric_limits<double>::infinity(), false},
        {"storageUsed", 1200.9, true},  // a real keeps its integer part, as before
        {"totalBattery", -9223372036854775807 - 1, true},
    };
    for (const Case& c : cases) {
        DeviceJson json = device.toJson();
        json[c.key] = c.value;
        EXPECT_EQ(usb::DeviceInfo::fromJson(json).has_value(), c.reads) << c.key << " " << c.value.dump();
    }
}

}  // namespace
