/*
 * Checks the binary codec that carries values, method calls and replies between host and
 * component. Values of many kinds are encoded and decoded again, both alone and as method
 * arguments, and must compare equal. Hand-built byte sequences cover what the encoder would not
 * write: wide tags on small integers, cut or oversized data, and nesting beyond the limit. Bad
 * input has to come back as an error result, or as an error reply in the case of envelopes.
 */
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace engine;

namespace {

struct RoundTripCase {
    const char* name;
    EncodableValue value;
};

// Prints the name alone, since a value can be as large as the 100000-character string.
inline void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }


// Wraps an empty list depth times, giving depth + 1 lists in all: nestedList(2) is [[[]]].
EncodableValue nestedList(int depth) {
    EncodableValue v = EncodableList{};
    for (int i = 0; i < depth; ++i) v = EncodableList{v};
    return v;
}

std::vector<RoundTripCase> roundTripCases() {
    EncodableMap map;
    map[EncodableValue("path")] = "/tmp/a.wav";
    map[EncodableValue("size")] = int32_t(42);
    // Keys of different types may share a map, and a null may stand inside a list.
    map[EncodableValue(int32_t(7))] = EncodableList{true, EncodableValue()};
    // The integer cases sit on both sides of the int32 range: 2147483647 still fits, 2147483648
    // needs int64. The string with a NUL is built with an explicit length, as a plain literal
    // would stop at the NUL. The deepest case holds exactly kMaxNestingDepth lists.
    return {
        {"null", EncodableValue()},
        {"true", true},
        {"false", false},
        {"int32_zero", int32_t(0)},
        {"int32_min", std::numeric_limits<int32_t>::min()},
        {"int32_max", std::numeric_limits<int32_t>::max()},
        {"int64_just_above_int32", int64_t(std::numeric_limits<int32_t>::max()) + 1},
        {"int64_just_below_int32", int64_t(std::numeric_limits<int32_t>::min()) - 1},
        {"int64_min", std::numeric_limits<int64_t>::min()},
        {"int64_max", std::numeric_limits<int64_t>::max()},
        {"double", 3.25},
        {"double_negative_zero", -0.0},
        {"double_infinity", std::numeric_limits<double>::infinity()},
        {"empty_string", std::string()},
        {"ascii_string", "init"},
        {"non_ascii_string", "内录 — 会议模式 🎙"},
        {"string_with_nul", std::string("a\0b", 3)},
        {"empty_bytes", Bytes{}},
        {"bytes", Bytes{0x00, 0xFF, 0xAA, 0x55}},
        {"long_string", std::string(100000, 'x')},
        {"empty_int32_list", std::vector<int32_t>{}},
        {"int32_list", std::vector<int32_t>{1, -1, std::numeric_limits<int32_t>::min()}},
        {"int64_list", std::vector<int64_t>{1, std::numeric_limits<int64_t>::max()}},
        {"double_list", std::vector<double>{0.5, -2.0}},
        {"empty_list", EncodableList{}},
        {"empty_map", EncodableMap{}},
        {"map", map},
        {"nested", EncodableList{EncodableMap{{EncodableValue("k"), EncodableList{EncodableList{}, EncodableMap{}}}}}},
        {"deep_but_allowed", nestedList(kMaxNestingDepth - 1)},
    };
}

class CodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

}  // namespace

TEST_P(CodecRoundTrip, ValueSurvivesEncodeAndDecode) {
    const auto& c = GetParam();
    auto decoded = decodeValue(encodeValue(c.value));
    ASSERT_TRUE(decoded.isOk()) << decoded.error();
    EXPECT_EQ(decoded.value(), c.value);
}

TEST_P(CodecRoundTrip, ValueSurvivesAsMethodArguments) {
    const auto& c = GetParam();
    // The pointer and the size come from two separate encodings, so the same call has to encode to
    // the same length each time. Both buffers are gone after this statement, so the decoded call
    // must own its data.
    auto decoded = decodeMethodCall(encodeMethodCall({"startRecorder", c.value}).data(),
                                    encodeMethodCall({"startRecorder", c.value}).size());
    ASSERT_TRUE(decoded.isOk()) << decoded.error();
    EXPECT_EQ(decoded.value().method, "startRecorder");
    EXPECT_EQ(decoded.value().arguments, c.value);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllTypes, CodecRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Width follows the value and not the C++ type: an int64_t 5 comes back as int32_t, while 1 << 40
// is too large and stays int64_t. asInt64() reads the narrow form too, so callers need not care
// which one arrived.
TEST(Codec, IntegersThatFitTravelAsInt32) {
    auto decoded = decodeValue(encodeValue(int64_t(5)));
    ASSERT_TRUE(decoded.isOk());
    EXPECT_TRUE(decoded.value().is<int32_t>());
    EXPECT_EQ(decoded.value().asInt64(), 5);

    auto wide = decodeValue(encodeValue(int64_t(1) << 40));
    ASSERT_TRUE(wide.isOk());
    EXPECT_TRUE(wide.value().is<int64_t>());
}

TEST(Codec, AWideTagOnASmallIntegerReadsAsInt32) {
    // 7 as an Int64 on the wire: read as the writer writes it, so a map
    // keyed 7 in both widths holds one key and writes back the same bytes.
    const Bytes seven = {uint8_t(WireType::Int64), 7, 0, 0, 0, 0, 0, 0, 0};
    auto decoded = decodeValue(seven);
    ASSERT_TRUE(decoded.isOk());
    EXPECT_TRUE(decoded.value().is<int32_t>());
    EXPECT_EQ(decoded.value().asInt64(), 7);

    // A map that announces two entries: the wide 7 with "a", then the narrow 7 with "b". Both keys
    // read as int32 7, so they fall together and the later value "b" is kept.
    Bytes map = {uint8_t(WireType::Map), 2};
    map.insert(map.end(), seven.begin(), seven.end());
    map.insert(map.end(), {uint8_t(WireType::String), 1, 'a', uint8_t(WireType::Int32), 7, 0, 0, 0});
    map.insert(map.end(), {uint8_t(WireType::String), 1, 'b'});
    auto read = decodeValue(map);
    ASSERT_TRUE(read.isOk());
    EXPECT_EQ(read.value(), EncodableValue(EncodableMap{{EncodableValue(int32_t(7)), "b"}}));
    const Bytes once = encodeValue(read.value());
    // Encoding what was read must reach a stable form: a second round trip changes no byte.
    EXPECT_EQ(encodeValue(decodeValue(once).value()), once);
}

// NaN is unequal to itself, so it can't join the round-trip table, which compares with ==.
TEST(Codec, NaNSurvives) {
    auto decoded = decodeValue(encodeValue(std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(decoded.isOk());
    ASSERT_TRUE(decoded.value().is<double>());
    EXPECT_TRUE(std::isnan(*decoded.value().getIf<double>()));
}

TEST(Codec, MapHelpersReadKeys) {
    EncodableValue args = EncodableMap{{"path", "/a"}, {"mic", true}, {"n", int64_t(1) << 33}};
    EXPECT_EQ(args.stringAt("path"), "/a");
    EXPECT_EQ(args.boolAt("mic"), true);
    EXPECT_EQ(args.intAt("n"), int64_t(1) << 33);
    EXPECT_EQ(args.stringAt("missing"), std::nullopt);
    // A key whose value has another type counts as absent; nothing is converted. In the same way
    // find() on a value that is not a map gives nullptr.
    EXPECT_EQ(args.intAt("path"), std::nullopt);
    EXPECT_EQ(EncodableValue(int32_t(1)).find("x"), nullptr);
}

namespace {

struct MalformedCase {
    const char* name;
    Bytes bytes;
};

inline void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }


std::vector<MalformedCase> malformedCases() {
    Bytes tooDeep;
    // Nests kMaxNestingDepth + 1 one-element lists around a null, one list more than the deepest
    // case that must be accepted.
    for (int i = 0; i < kMaxNestingDepth + 1; ++i) {
        tooDeep.push_back(uint8_t(WireType::List));
        tooDeep.push_back(1);
    }
    tooDeep.push_back(uint8_t(WireType::Null));
    // The huge lists announce elements with no data behind the size at all. The trailing case is a
    // complete null followed by one more byte: decoding must use up the whole input, so leftovers
    // are an error too.
    return {
        {"empty", {}},
        {"unknown_type", {0xEE}},
        {"truncated_int32", {uint8_t(WireType::Int32), 1, 2}},
        {"truncated_int64", {uint8_t(WireType::Int64), 1, 2, 3, 4}},
        {"truncated_double", {uint8_t(WireType::Double), 0}},
        {"string_longer_than_data", {uint8_t(WireType::String), 10, 'a'}},
        {"bytes_longer_than_data", {uint8_t(WireType::Bytes), 3, 1}},
        {"size_without_end", {uint8_t(WireType::String), 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
        {"size_over_32_bits", {uint8_t(WireType::Bytes), 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"huge_typed_list", {uint8_t(WireType::DoubleList), 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"huge_list", {uint8_t(WireType::List), 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"map_missing_value", {uint8_t(WireType::Map), 1, uint8_t(WireType::Null)}},
        {"trailing_bytes", {uint8_t(WireType::Null), 0}},
        {"too_deep", tooDeep},
    };
}

class CodecMalformed : public ::testing::TestWithParam<MalformedCase> {};

}  // namespace

TEST_P(CodecMalformed, IsRejectedWithAnError) {
    auto decoded = decodeValue(GetParam().bytes);
    EXPECT_FALSE(decoded.isOk());
    // A refusal has to carry a text, so that it can be reported.
    EXPECT_FALSE(decoded.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, CodecMalformed, ::testing::ValuesIn(malformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Codec, EveryTruncationOfAValidMessageIsRejected) {
    // Mixes nested containers, wide integers, text and raw bytes, so that the cuts fall inside
    // many kinds of field.
    EncodableValue rich = EncodableMap{{"a", EncodableList{int64_t(1) << 40, 2.5, "文本", Bytes{1, 2, 3}}},
                                       {"b", std::vector<int32_t>{1, 2}}};
    const Bytes full = encodeMethodCall({"m", rich});
    // Runs from the empty prefix to the one that lacks just the last byte; the full length is left
    // out, as it is valid.
    for (size_t n = 0; n < full.size(); ++n) {
        auto decoded = decodeMethodCall(full.data(), n);
        EXPECT_FALSE(decoded.isOk()) << "prefix of " << n << " bytes was accepted";
    }
}

TEST(Codec, MalformedMethodCallIsRejected) {
    // A null pointer with size zero is an ordinary error and must not be read from.
    EXPECT_FALSE(decodeMethodCall(nullptr, 0).isOk());
    // A name with nothing after it. A call without arguments still carries a null value, so their
    // absence means a cut message.
    const Bytes noArgs = {1, 'x'};
    EXPECT_FALSE(decodeMethodCall(noArgs.data(), noArgs.size()).isOk());
}

TEST(CodecReply, EnvelopesRoundTrip) {
    auto ok = decodeReply(encodeSuccessEnvelope(EncodableMap{{"success", int32_t(0)}}));
    ASSERT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.value.intAt("success"), 0);

    auto err = decodeReply(encodeErrorEnvelope("INVALID_ARGS", "路径为空", "details"));
    ASSERT_TRUE(err.isError());
    EXPECT_EQ(err.errorCode, "INVALID_ARGS");
    EXPECT_EQ(err.errorMessage, "路径为空");
    EXPECT_EQ(err.errorDetails, EncodableValue("details"));

    // Not-implemented has no envelope: it is the empty reply, in both directions.
    EXPECT_TRUE(decodeReply(Bytes{}).isNotImplemented());
    EXPECT_TRUE(encodeReply(MethodReply::notImplemented()).empty());
}

TEST(CodecReply, MalformedEnvelopeBecomesAnError) {
    // Decoding a reply has no separate failure result, so damage is turned into an error reply
    // under its own code, which callers can tell from a handler's error.
    for (const Bytes& bad : {Bytes{7}, Bytes{0}, Bytes{1, 3, 'a'}, Bytes{0, uint8_t(WireType::Null), 9}}) {
        auto reply = decodeReply(bad);
        EXPECT_TRUE(reply.isError());
        EXPECT_EQ(reply.errorCode, kMalformedReplyCode);
    }
}
