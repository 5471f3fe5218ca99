// The recorder's frames as they arrive from the serial port: hex text of
// one frame, frames behind noise, and the JSON of a command reply with the
// recorder's facts.
#include "app/models/usb/device_info.h"
#include "app/models/usb/protocol_util.h"
#include "app/services/usb/reply_fields.h"
#include "fuzz_support.h"

using usb::ProtocolUtil;

namespace {

// The fields the device services read from a reply: an integer is
// answered as the value the reply holds, or refused.
void readFields(const fuzz::Json& reply) {
    for (const char* key : {"sn", "otaVersion", "fwVersion", "bleName"}) {
        try {
            (void)replyText(reply, key);
        } catch (const ReplyTypeError&) {
        }
    }
    for (const char* key : {"storageTotal", "storageUsed", "batCap"}) {
        try {
            const int64_t value = replyInt(reply, key);
            if (reply.contains(key) && !reply.at(key).is_null()) FUZZ_CHECK(fuzz::sameInteger(value, reply.at(key)));
        } catch (const ReplyTypeError&) {
        }
    }
    if (const auto code = replyErrCode(reply)) FUZZ_CHECK(fuzz::sameInteger(*code, reply.at("errCode")));
}

void readReply(const fuzz::Json& reply) {
    if (reply.is_object()) readFields(reply);
    if (const auto info = usb::DeviceInfo::fromJson(reply)) {
        // What fromJson accepts, toJson writes back as the same facts.
        const auto again = usb::DeviceInfo::fromJson(info->toJson());
        FUZZ_CHECK(again && *again == *info);
    }
}

void readFrameHex(std::string_view hex) {
    const auto parsed = ProtocolUtil::parseHexData(hex);
    if (parsed.isOk()) {
        const fuzz::Json& frame = parsed.value();
        FUZZ_CHECK(frame.is_object());
        if (const auto payload = frame.find("payload"); payload != frame.end() && payload->is_object())
            if (const auto data = payload->find("data"); data != payload->end()) readReply(*data);
    }
    if (const auto reply = ProtocolUtil::getJsonDataFromHex(hex)) readReply(*reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as a frame (the port's bytes in hex, as the host hands them
    // over), and as text as it stands: odd, non-hex and noisy text.
    readFrameHex(ProtocolUtil::toHex(data, size));
    readFrameHex(fuzz::text(data, size));
    const auto json = fuzz::json(data, size);
    if (!json.is_discarded()) readReply(json);
    return 0;
}
