// The simulator's own frame codec: the worked examples byte for byte, and
// every malformed input it must see through. It shares no code with the
// component's codec, so agreement on these bytes is a real check of both.
#include <gtest/gtest.h>

#include <string>

#include "tools/ostra-sim/sim_frame.h"

using namespace ostrasim::wire;
using Kind = Reader::Event::Kind;

namespace {

// value() throws on text that unhex refuses, so a typo in a hex constant fails the test instead of
// passing as empty bytes.
Bytes bytesOf(const std::string& hexText) { return unhex(hexText).value(); }

// The length 1e00 is little-endian: 0x001e = 30 counts what follows it, 2 bytes + 27 of JSON + 1
// checksum, and the 14 bytes before that make 44. The sequence id 0102 is high byte first.
const std::string kCommandExample =
    "aaff5500"
    "00000000"
    "01"
    "01"
    "0102"
    "1e00"
    "0101"
    "7b226f7074223a36323031342c226f70744e756d223a343636307d"
    "37";
// Length 0700 is 7: 2 bytes, 4 PCM bytes and the checksum, 21 in total. The 05 at offset 14 is the
// module.
const std::string kPcmExample =
    "aaff5500000000000003000007000501"
    "1000f0ff"
    "3d";

}  // namespace

TEST(SimFrame, WritesTheWorkedExamplesByteForByte) {
    EXPECT_EQ(hex(writeCommand(Json{{"opt", 62014}, {"optNum", 4660}}, 0x0102)), kCommandExample);
    EXPECT_EQ(writeCommand(Json{{"opt", 62014}, {"optNum", 4660}}, 0x0102).size(), 44u);
    EXPECT_EQ(hex(writePcm({0x10, 0x00, 0xF0, 0xFF})), kPcmExample);
    EXPECT_EQ(writePcm({0x10, 0x00, 0xF0, 0xFF}).size(), 21u);
}

TEST(SimFrame, ReadsTheWorkedExamplesBack) {
    const auto command = readOne(bytesOf(kCommandExample));
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->crcOk);
    EXPECT_TRUE(command->frame.isCommand());
    EXPECT_EQ(command->frame.sequenceId, 0x0102);
    EXPECT_EQ(commandObject(command->frame), (Json{{"opt", 62014}, {"optNum", 4660}}));

    const auto pcm = readOne(bytesOf(kPcmExample));
    ASSERT_TRUE(pcm);
    EXPECT_TRUE(pcm->crcOk);
    EXPECT_TRUE(pcm->frame.isPcm());
    EXPECT_EQ(pcm->frame.module, 5);
    EXPECT_EQ(pcm->frame.data, (Bytes{0x10, 0x00, 0xF0, 0xFF}));
}

TEST(SimFrame, Crc8IsTheSmbusVariant) {
    const std::string check = "123456789";
    // 0xF4 is the standard check value of CRC-8/SMBUS over these nine ASCII digits; 0 for empty
    // input pins the starting value.
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF4);
    EXPECT_EQ(crc8(nullptr, 0), 0x00);
}

TEST(SimFrame, HexTextIsTwoDigitsPerByteInEitherCase) {
    EXPECT_EQ(unhex("0A1bFF"), (Bytes{0x0A, 0x1B, 0xFF}));
    EXPECT_EQ(hex(Bytes{0x0A, 0x1B, 0xFF}), "0a1bff");
    EXPECT_EQ(unhex(""), Bytes{});
    EXPECT_FALSE(unhex("abc"));
    EXPECT_FALSE(unhex("zz"));
    // Twelve characters is an even count, so this is refused for its characters, while "abc" is
    // refused for its odd length.
    EXPECT_FALSE(unhex("REAL_TIMEOUT"));
}

namespace {

// One malformed input fed at once, and the events it must give, in order.
struct Malformed {
    const char* name;
    Bytes input;
    std::vector<Kind> events;
    bool crcOk = true;          // of the frame event, when there is one
    size_t pendingAfter = 0;    // bytes left waiting for more
    bool commandObject = true;  // of the frame event, when there is one
};

Bytes example() { return bytesOf(kCommandExample); }
// Works on its own copy, so calls can nest, as the two-byte length edits do; the index must lie
// inside the bytes.
Bytes with(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}
Bytes first(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The frame around the text is well formed with a right checksum, so the JSON cases are refused by
// commandObject and not by the reader.
Bytes command(const std::string& data) {
    Frame f;
    f.data.assign(data.begin(), data.end());
    return *write(f);
}

class MalformedFrames : public ::testing::TestWithParam<Malformed> {};

}  // namespace

TEST_P(MalformedFrames, GiveTheExpectedEvents) {
    const Malformed& c = GetParam();
    Reader reader;
    reader.feed(c.input);
    std::vector<Kind> kinds;
    while (auto event = reader.next()) {
        kinds.push_back(event->kind);
        if (event->kind == Kind::Frame) {
            EXPECT_EQ(event->crcOk, c.crcOk);
            // A bad checksum does not hide the object: ChecksumFlipped expects crcOk false and
            // still a readable command.
            EXPECT_EQ(commandObject(event->frame).has_value(), c.commandObject);
        }
    }
    EXPECT_EQ(kinds, c.events);
    // Tells waiting from discarding: in StartFlagPrefixWaits 0x01 is noise, but AA FF may begin a
    // start flag, so 2 bytes stay.
    EXPECT_EQ(reader.pending().size(), c.pendingAfter);
}

// Offsets index the 44-byte example: 10 is the first sequence byte, 12 and 13 the length, 43 the
// checksum. A change at 10 breaks the checksum, so it covers the header too. Length 2 has no room
// for two payload bytes and a checksum, and 0xFFFF is refused at once instead of waiting for 65535
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedFrames,
    ::testing::Values(
        Malformed{"Clean", example(), {Kind::Frame}},
        Malformed{"ChecksumFlipped", with(example(), 43, 0x38), {Kind::Frame}, false},
        Malformed{"HeaderByteChanged", with(example(), 10, 0x09), {Kind::Frame}, false},
        Malformed{"CutShort", first(example(), 39), {}, true, 39},
        Malformed{"HeaderOnlyHalf", first(example(), 9), {}, true, 9},
        Malformed{"NoiseBefore", cat({0x01, 0x02, 0x03}, example()), {Kind::Noise, Kind::Frame}},
        Malformed{"OnlyNoise", Bytes{0x10, 0x20, 0x30, 0x40, 0x50}, {Kind::Noise}},
        Malformed{"StartFlagPrefixWaits", Bytes{0x01, 0xAA, 0xFF}, {Kind::Noise}, true, 2},
        Malformed{"TwoFramesBackToBack", cat(example(), example()), {Kind::Frame, Kind::Frame}},
        // The stray byte is the start of whatever comes next, not this frame's checksum.
        Malformed{"StrayByteAfter", cat(example(), {0x00}), {Kind::Frame, Kind::Noise}},
        Malformed{
            "LengthBelowPayloadMinimum", with(with(example(), 12, 0x02), 13, 0x00), {Kind::BadLength, Kind::Noise}},
        Malformed{"LengthBeyondLimit", with(with(example(), 12, 0xFF), 13, 0xFF), {Kind::BadLength, Kind::Noise}},
        Malformed{"JsonArray", command("[{\"opt\":62014}]"), {Kind::Frame}, true, 0, false},
        Malformed{"NotJson", command("{\"opt\":"), {Kind::Frame}, true, 0, false},
        Malformed{"NotUtf8", command("{\"a\":\"\xC3\x28\"}"), {Kind::Frame}, true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimFrame, ReadOneRefusesAnythingButOneWholeFrame) {
    EXPECT_TRUE(readOne(example()));
    EXPECT_FALSE(readOne(cat(example(), {0x00})));
    EXPECT_FALSE(readOne(cat({0x00}, example())));
    EXPECT_FALSE(readOne(first(example(), 43)));
    EXPECT_FALSE(readOne({}));
}

TEST(SimFrame, AFrameArrivingInPiecesIsReadOnceWhole) {
    Reader reader;
    const Bytes frame = example();
    // Stops one byte early: after 43 of 44 bytes the reader must still give neither a frame nor
    // noise.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        reader.feed(&frame[i], 1);
        EXPECT_FALSE(reader.next()) << "after byte " << i;
    }
    reader.feed(&frame.back(), 1);
    const auto event = reader.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->bytes, frame);
}
