// The recorder frame codec: byte-exact frames, the CRC, and how replies are
// read from whatever the serial port delivered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"

using usb::Bytes;
using usb::Json;
using usb::ProtocolUtil;

namespace {

// Checks built frames digit by digit, then feeds whole, damaged and joined frames back to the
// parser. The helpers turn text into hex, give any payload text a correct checksum, or spoil the
// checksum of a good frame, so that a test can choose which step of the reading fails.
// parseHexData reports a fault either as a failed result or as an "error" entry in a successful
// one; getJsonDataFromHex answers nullopt for the unreadable replies tried here.
std::string hexOf(std::string_view text) {
    return ProtocolUtil::toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A command frame carrying `payloadText` as its data, with a correct CRC.
std::string frameWith(std::string_view payloadText, uint16_t seq = 7) {
    // The text goes in as it is, JSON or not, under module and message ids 1 and 1. Its checksum
    // is right even when the JSON is broken, so such a frame gets as far as the JSON step.
    usb::ProtocolHeader header;
    header.sequenceId = seq;
    return ProtocolUtil::toHex(ProtocolUtil::buildFrame(header, {1, 1, Bytes(payloadText.begin(), payloadText.end())}));
}

std::string withBadChecksum(std::string frame) {
    // Changes only the last hex digit, the low half of the checksum byte, so length and payload
    // stay right: a frame ending in 37 then ends in 30. The frame must not be empty.
    frame.back() = frame.back() == '0' ? '1' : '0';
    return frame;
}

}  // namespace

TEST(ProtocolUtil, CommandFrameMatchesTheWorkedExample) {
    const Json command{{"opt", 62014}, {"optNum", 4660}};
    const std::string json = R"({"opt":62014,"optNum":4660})";
    ASSERT_EQ(json.size(), 27u);
    // The two-byte fields differ in byte order: the sequence number 0x0102 is written high byte
    // first, the length low byte first. The length counts what follows it: 2 id bytes, 27 of JSON
    // and 1 of checksum make 30, written 1e00.
    const std::string expected =
        "aaff5500"
        "00000000"
        "01"
        "01"
        "0102"
        "1e00"
        "0101" +
        hexOf(json) + "37";

    const std::string frame = ProtocolUtil::appendRequestData(command, 0x0102);
    EXPECT_EQ(frame, expected);
    // The header takes 14 bytes and the length field counts 30 more; each byte is two hex digits.
    EXPECT_EQ(frame.size(), 44u * 2);
}

TEST(ProtocolUtil, PcmFrameMatchesTheWorkedExample) {
    // Four sample bytes give a length of 2 + 4 + 1 = 7, and they appear in the frame in the order
    // given.
    const Bytes frame = usb::PcmData({0x10, 0x00, 0xf0, 0xff}).toBytes();
    EXPECT_EQ(ProtocolUtil::toHex(frame),
              "aaff5500"
              "00000000"
              "00"
              "03"
              "0000"
              "0700"
              "0501"
              "1000f0ff"
              "3d");
    // All but the samples takes 17 bytes, as in the 21-byte frame above with its 4, so a full
    // chunk holds 2560.
    EXPECT_EQ(usb::PcmData(Bytes(usb::PcmData::kChunkSize, 0)).toBytes().size(), 2577u);
}

TEST(ProtocolUtil, ChecksumIsCrc8WithItsCheckValue) {
    const std::string check = "123456789";
    // 0xF4 is the well-known check value of CRC-8 with polynomial 0x07 and start value 0. Empty
    // input gives back that start value.
    EXPECT_EQ(ProtocolUtil::calculateChecksum(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF4);
    EXPECT_EQ(ProtocolUtil::calculateChecksum(nullptr, 0), 0x00);
}

TEST(ProtocolUtil, FreshCommandsDrawNumbersInRangeAndRoundTrip) {
    // The numbers are drawn afresh each time, so many rounds are tried; 65535 must turn up neither
    // in the command nor in the header.
    for (int i = 0; i < 200; ++i) {
        const Json command = ProtocolUtil::command(usb::kOptDeviceInfo);
        ASSERT_LE(command["optNum"].get<int>(), 65534);
        auto parsed = ProtocolUtil::parseHexData(ProtocolUtil::appendRequestData(command));
        ASSERT_TRUE(parsed.isOk());
        // A successful result can still carry an "error" entry, so isOk() alone does not show that
        // the frame was read.
        ASSERT_FALSE(parsed.value().contains("error"));
        EXPECT_EQ(parsed.value()["payload"]["data"], command);
        EXPECT_LE(parsed.value()["header"]["sequenceId"].get<int>(), 65534);
    }
}

TEST(ProtocolUtil, ParseGivesHeaderPayloadAndChecksum) {
    const std::string frame = ProtocolUtil::appendRequestData(Json{{"opt", 62014}, {"optNum", 4660}}, 0x0102);
    auto parsed = ProtocolUtil::parseHexData(frame);
    ASSERT_TRUE(parsed.isOk());
    const Json& map = parsed.value();
    // Unsigned, because the flag does not fit a signed 32-bit integer.
    EXPECT_EQ(map["header"]["startFlag"], 0xAAFF5500u);
    EXPECT_EQ(map["header"]["sequenceId"], 0x0102);
    EXPECT_EQ(map["header"]["length"], 30);
    EXPECT_EQ(map["payload"]["moduleID"], 1);
    EXPECT_EQ(map["payload"]["msgID"], 1);
    EXPECT_EQ(map["checkSum"], 0x37);
}

struct ParseCase {
    const char* name;
    std::string hex;
    // Empty: parseHexData fails (raises); otherwise the "error" text expected.
    std::string error;
};

class ParseErrors : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseErrors, AnswersTheErrorMapOrFails) {
    const ParseCase& c = GetParam();
    auto parsed = ProtocolUtil::parseHexData(c.hex);
    if (c.error.empty()) {
        EXPECT_FALSE(parsed.isOk()) << parsed.value().dump();
    } else {
        ASSERT_TRUE(parsed.isOk()) << parsed.error();
        // value() gives an empty string when there is no "error" entry, so a frame that parsed
        // without fault fails here too.
        EXPECT_EQ(parsed.value().value("error", ""), c.error);
    }
}

// Input shorter than the 14-byte header gets an error map, but a length that runs past the end
// fails outright. Truncated keeps 20 of its 28 bytes, so 6 are left where the length asks for 14;
// NoPayload stops right after the header although its length says 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParseErrors,
    ::testing::Values(ParseCase{"Empty", "", "Invalid header"},
                      ParseCase{"ShortHeader", "aaff550000", "Invalid header"},
                      ParseCase{"BadChecksum", withBadChecksum(frameWith(R"({"status":0})")),
                                "Checksum verification failed"},
                      ParseCase{"TrailingByte", frameWith(R"({"status":0})") + "00", "Checksum verification failed"},
                      ParseCase{"NotHex", "REAL_TIMEOUT", ""}, ParseCase{"OddDigits", frameWith("{}") + "0", ""},
                      ParseCase{"Truncated", frameWith(R"({"sn":"A1"})").substr(0, 40), ""},
                      ParseCase{"NoPayload", "aaff550000000000010100000100", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolUtil, NonObjectJsonIsAParsingError) {
    for (std::string data : {"[1,2]", "17", "{broken"}) {
        auto parsed = ProtocolUtil::parseHexData(frameWith(data));
        ASSERT_TRUE(parsed.isOk());
        // rfind at position 0 is a starts-with test, which leaves the rest of the message open.
        // The first two texts are valid JSON but not objects.
        EXPECT_EQ(parsed.value().value("error", "").rfind("JSON parsing failed: ", 0), 0u) << data;
    }
}

struct ReplyCase {
    const char* name;
    std::string hex;
    // With nullopt the reason is lost: a result code, a cut frame and a bad checksum look the same
    // to the caller.
    std::optional<Json> expected;
};

class ReplyReading : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReading, FindsTheObjectOrNothing) {
    EXPECT_EQ(ProtocolUtil::getJsonDataFromHex(GetParam().hex), GetParam().expected);
}

// Has to stand before kNoiseThenFrame, which copies it while the globals are initialised in the
// order written.
const std::string kAck = frameWith(R"({"status":0})");
const std::string kInfo = frameWith(R"({"sn":"OS1-9","storageTotal":32000})", 0x0203);
// A header-sized run of noise whose length field (3) fits, so the first
// reading fails only its checksum and the frame behind it is found.
const std::string kNoiseThenFrame =
    "000000000000000000000000"
    "0300" +
    kAck;

// GarbledHeaderRaises shifts the frame by two bytes, so the sequence bytes 00 07 land on the
// length field and read as 1792, far past the end; the reading stops there, while the noise case
// has a length that fits and goes on to the next marker. CutShort loses three bytes: the checksum
// and the last two of the JSON. A second whole frame after the first does no harm, but a single
// stray byte does.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReading,
    ::testing::Values(ReplyCase{"Plain", kAck, Json{{"status", 0}}},
                      ReplyCase{"UpperCase",
                                [] {
                                    // Works on a copy, as other cases use kAck too; only the
                                    // digits a to f change.
                                    std::string s = kAck;
                                    for (char& c : s) c = static_cast<char>(std::toupper(c));
                                    return s;
                                }(),
                                Json{{"status", 0}}},
                      ReplyCase{"Empty", "", std::nullopt}, ReplyCase{"ResultCode", "REAL_TIMEOUT", std::nullopt},
                      ReplyCase{"AaffInsideNoise", kNoiseThenFrame, Json{{"status", 0}}},
                      ReplyCase{"TwoFramesGiveTheFirst", kInfo + kAck, Json{{"sn", "OS1-9"}, {"storageTotal", 32000}}},
                      ReplyCase{"GarbledHeaderRaises", "0102" + kAck, std::nullopt},
                      ReplyCase{"CutShort", kInfo.substr(0, kInfo.size() - 6), std::nullopt},
                      ReplyCase{"StrayByteAfter", kAck + "5a", std::nullopt},
                      ReplyCase{"BadChecksumOnly", withBadChecksum(kAck), std::nullopt},
                      ReplyCase{"JsonArray", frameWith("[0]"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolUtil, SplitFindsEveryMarkerInAnyCase) {
    // Text before the first marker is dropped, and a marker at the very end yields an empty piece.
    // Without a marker the list is empty rather than holding the whole text.
    EXPECT_EQ(ProtocolUtil::splitHexByHeader("11aaff22AaFf33aaff"), (std::vector<std::string>{"22", "33", ""}));
    EXPECT_TRUE(ProtocolUtil::splitHexByHeader("0102").empty());
}
