// The transcript file format: exact text written, read back to the same
// bytes, and every malformed file refused as a whole, also when it is read
// in parts.
#include <gtest/gtest.h>

#include "app/models/tovmar/segment.h"

namespace tovmar {
namespace {

using namespace std::string_view_literals;

// Drives both directions of the format: segments must encode to exactly text, and text must decode
// to the same segments.
struct EncodeCase {
    const char* name;
    std::vector<Segment> segments;
    // Compared byte by byte, so key order, escapes and the lack of spaces are all part of the
    // expectation.
    const char* text;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class TranscriptText : public ::testing::TestWithParam<EncodeCase> {};

// Starts from the segments, checks the text, reads it back and writes it again. The last step
// shows that a file which is loaded and saved unchanged keeps its bytes.
TEST_P(TranscriptText, IsWrittenExactlyAndReadsBackToTheSameBytes) {
    const std::string text = encodeTranscript(GetParam().segments);
    EXPECT_EQ(text, GetParam().text);
    const auto decoded = decodeTranscript(text);
    // Stops the test here on a refusal, because the lines below call value(), which needs a
    // successful result.
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value(), GetParam().segments);
    EXPECT_EQ(encodeTranscript(decoded.value()), text);
}

// Fills the attributes for the key order case. Some values are false or negative, such as italic
// and indent, so that a writer which skipped them as empty would fail. Designated initializers
// have to follow the order of the members, so a new field goes at its declared place here as well.
Attribute everyField() {
    return Attribute{.shorthandStart = 1,
                     .shorthandEnd = 2,
                     .shorthandLanguage = "zh",
                     .shorthandRoleId = "r1",
                     .shorthandRole = "甲",
                     .shorthandType = "1",
                     .custom = "c",
                     .flag = "f",
                     .header = 3,
                     .bold = true,
                     .link = "l",
                     .size = "s",
                     .list = "li",
                     .color = "#FF0000",
                     .background = "b",
                     .script = "sc",
                     .indent = -4,
                     .direction = "rtl",
                     .codeBlock = "cb",
                     .font = "fo",
                     .code = "co",
                     .italic = false,
                     .align = "a",
                     .strike = true,
                     .blockquote = false,
                     .ocrBlock = true,
                     .disable = false,
                     .underline = true,
                     .range = "ra",
                     .action = "ac",
                     .isFinal = true};
}

// An absent insert leaves its key out, while an empty one is written as "". The final flag is
// written even when false, unlike the optional fields, which appear only when set. Quotes and line
// feeds are escaped but Chinese text stays as plain UTF-8. Some keys are not the member names:
// custom is written as "shorthand-custom" and codeBlock as "code-block".
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptText,
    ::testing::Values(
        EncodeCase{"empty", {}, "[]"},
        EncodeCase{
            "only_is_final_false", {Segment{std::nullopt, Attribute{}}}, R"([{"attributes":{"is-final":false}}])"},
        EncodeCase{
            "live_pieces",
            {Segment{"你好，",
                     Attribute{.shorthandStart = 0, .shorthandEnd = 1500, .shorthandLanguage = "cn", .isFinal = true}},
             Segment{"wor\"ld\n", Attribute{.shorthandStart = 1500, .color = "#0A0B0C", .isFinal = false}}},
            "[{\"insert\":\"你好，\",\"attributes\":{\"shorthand-start\":0,\"shorthand-end\":1500,"
            "\"shorthand-language\":\"cn\",\"is-final\":true}},"
            "{\"insert\":\"wor\\\"ld\\n\",\"attributes\":{\"shorthand-start\":1500,\"color\":\"#0A0B0C\","
            "\"is-final\":false}}]"},
        EncodeCase{"every_key_in_its_order",
                   {Segment{"", everyField()}},
                   R"([{"insert":"","attributes":{"shorthand-start":1,"shorthand-end":2,"shorthand-language":"zh",)"
                   R"("shorthand-roleId":"r1","shorthand-role":"甲","shorthand-type":"1","shorthand-custom":"c",)"
                   R"("shorthand-flag":"f","header":3,"bold":true,"link":"l","size":"s","list":"li",)"
                   R"("color":"#FF0000","background":"b","script":"sc","indent":-4,"direction":"rtl",)"
                   R"("code-block":"cb","font":"fo","code":"co","italic":false,"align":"a","strike":true,)"
                   R"("blockquote":false,"ocr-block":true,"disable":false,"underline":true,"range":"ra",)"
                   R"("action":"ac","is-final":true}}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whitespace and line ends after the list are JSON's own: every file
// written so far, or ended by an editor's line feed, still reads.
TEST(TranscriptRead, WhitespaceAfterTheListStaysValid) {
    // One valid list is encoded once and each tail is appended to it, so only the tail can change
    // the outcome.
    const std::string list = encodeTranscript({Segment{"a", Attribute{.isFinal = true}}});
    for (const char* tail : {"", "\n", "\r\n", " \t\r\n\n"}) {
        // PrintToString shows the tail with its escapes; printed raw, a failing "\r\n" would be
        // invisible in the message.
        SCOPED_TRACE(testing::PrintToString(tail));
        const std::string text = list + tail;
        const auto decoded = decodeTranscript(text);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded.value().size(), 1u);
        // A first part of 0 hands nothing over, so the whole list comes back as the result and can
        // be compared directly with the plain decoder's. The empty last argument means that there
        // is no cancel check.
        const auto inParts = decodeTranscriptInParts(text, 0, [](std::vector<Segment>) {}, {});
        ASSERT_TRUE(inParts) << inParts.error();
        EXPECT_EQ(inParts.value(), decoded.value());
    }
}

// The reader is looser than the writer: what it accepts here is written back in the plain form, so
// such a file changes when it is saved again.
TEST(TranscriptRead, NumbersKeepTheirIntegerPartAndNullsAndUnknownKeysAreAbsent) {
    const auto decoded =
        decodeTranscript(R"([{"insert":null,"attributes":{"shorthand-start":1500.7,"shorthand-end":-2.9,"header":7.0,)"
                         R"("indent":null,"bold":null,"extra":{"x":1},"is-final":true}}])");
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded.value().size(), 1u);
    const Segment& s = decoded.value()[0];
    EXPECT_FALSE(s.insert.has_value());
    EXPECT_EQ(s.attributes.shorthandStart, 1500);
    // The fraction is cut off toward zero: -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(s.attributes.shorthandEnd, -2);
    EXPECT_EQ(s.attributes.header, 7);
    EXPECT_FALSE(s.attributes.indent.has_value());
    EXPECT_FALSE(s.attributes.bold.has_value());
    // The null fields and the unknown "extra" are gone from the new text, and 7.0 has become 7.
    EXPECT_EQ(encodeTranscript(decoded.value()),
              R"([{"attributes":{"shorthand-start":1500,"shorthand-end":-2,"header":7,"is-final":true}}])");
}

struct MalformedCase {
    const char* name;
    // A string_view carries its length. Rows with a NUL need the sv suffix, because a plain
    // literal would be measured only up to its first NUL and the rest would never reach the
    // decoder.
    std::string_view text;  // may hold a NUL
    const char* reason;  // a part of the error
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedTranscript : public ::testing::TestWithParam<MalformedCase> {};

// One bad piece refuses the whole text, however many good ones come before it.
TEST_P(MalformedTranscript, IsRefusedWholeWithTheReason) {
    const auto decoded = decodeTranscript(GetParam().text);
    ASSERT_FALSE(decoded);
    // Looks for a part of the error, so a row may leave out the "segment 0: " in front when the
    // position is not its point.
    EXPECT_NE(decoded.error().find(GetParam().reason), std::string::npos) << decoded.error();
    // Read in parts, wherever the first part ends, the verdict is the same.
    for (std::size_t firstPart : {0, 1, 2, 5}) {
        // With sizes 0, 1, 2 and 5 the first part can end before, at or after the bad place. The
        // callback ignores what it gets; what counts is that the final error is the same text as
        // from decodeTranscript.
        const auto inParts = decodeTranscriptInParts(GetParam().text, firstPart, [](std::vector<Segment>) {}, {});
        ASSERT_FALSE(inParts) << firstPart;
        EXPECT_EQ(inParts.error(), decoded.error()) << firstPart;
    }
}

// Broken syntax wins over a bad piece: bad_piece_then_cut_off lacks "is-final" in its first
// segment, yet the answer is "not valid JSON" because the text also breaks off. A reader in parts
// therefore cannot report a faulty piece until it has seen the rest of the text. Indexes count
// from 0, so the third piece is "segment 2". The start 1e19 is refused because a signed 64-bit
// integer ends near 9.22e18. In list_inside_object the inner list must not be taken for the
// transcript.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTranscript,
    ::testing::Values(
        MalformedCase{"not_json", "[{\"attributes\":", "not valid JSON"},
        MalformedCase{"empty_text", "", "not valid JSON"},
        MalformedCase{"bad_utf8", "[{\"insert\":\"\xff\",\"attributes\":{\"is-final\":true}}]", "not valid JSON"},
        MalformedCase{"object_at_top", R"({"insert":"a"})", "top level is not an array"},
        MalformedCase{"element_not_object", R"([1])", "segment 0: a segment is not an object"},
        MalformedCase{"one_without_is_final",
                      R"([{"attributes":{"is-final":true}},{"attributes":{"shorthand-start":1}}])",
                      "segment 1: \"is-final\" is missing"},
        MalformedCase{"is_final_null", R"([{"attributes":{"is-final":null}}])", "\"is-final\" is not a boolean"},
        MalformedCase{"no_attributes", R"([{"insert":"a"}])", "\"attributes\" is missing"},
        MalformedCase{"attributes_not_object", R"([{"attributes":[]}])", "\"attributes\" is not an object"},
        MalformedCase{"insert_not_text", R"([{"insert":5,"attributes":{"is-final":true}}])",
                      "\"insert\" is not a text"},
        MalformedCase{"start_as_text", R"([{"attributes":{"shorthand-start":"5","is-final":true}}])",
                      "\"shorthand-start\" is not a number"},
        MalformedCase{"start_out_of_range", R"([{"attributes":{"shorthand-start":1e19,"is-final":true}}])",
                      "\"shorthand-start\" is not in range"},
        MalformedCase{"bold_as_number", R"([{"attributes":{"bold":1,"is-final":true}}])", "\"bold\" is not a boolean"},
        MalformedCase{"color_as_number", R"([{"attributes":{"color":255,"is-final":true}}])",
                      "\"color\" is not a text"},
        MalformedCase{"bad_piece_late",
                      R"([{"attributes":{"is-final":true}},{"attributes":{"is-final":true}},{"attributes":{}}])",
                      "segment 2: \"is-final\" is missing"},
        MalformedCase{"cut_off_late", R"([{"attributes":{"is-final":true}},{"attributes":{"is-final":true}},{"attr)",
                      "not valid JSON"},
        MalformedCase{"bad_piece_then_cut_off", R"([{"attributes":{}},{"attributes":{"is-final":true}},{)",
                      "not valid JSON"},
        MalformedCase{"text_after_the_list",
                      R"([{"attributes":{"is-final":true}},{"attributes":{"is-final":true}}] [])", "not valid JSON"},
        MalformedCase{"nul_after_the_list", "[{\"attributes\":{\"is-final\":true}}]\0"sv, "not valid JSON"},
        MalformedCase{"nul_and_garbage_after_the_list", "[{\"attributes\":{\"is-final\":true}}]\n\0\x01garbage{["sv,
                      "not valid JSON"},
        MalformedCase{"nul_inside_the_list", "[{\"attributes\":{\"is-final\":true}}\0]"sv, "not valid JSON"},
        MalformedCase{"garbage_after_the_list", "[{\"attributes\":{\"is-final\":true}}]\ngarbage", "not valid JSON"},
        MalformedCase{"list_inside_object",
                      R"({"a":[{"attributes":{"is-final":true}},{"attributes":{"is-final":true}}]})",
                      "top level is not an array"},
        MalformedCase{"list_element_late", R"([{"attributes":{"is-final":true}},{"attributes":{"is-final":true}},[]])",
                      "segment 2: a segment is not an object"}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each piece its own text and start, for example "piece 3\n" at 30, so a lost, doubled or
// swapped piece makes the joined list differ. A count of 0 gives an empty list.
std::vector<Segment> numbered(int count) {
    std::vector<Segment> pieces;
    for (int i = 0; i < count; ++i)
        pieces.push_back(Segment{QString("piece %1\n").arg(i), Attribute{.shorthandStart = i * 10, .isFinal = true}});
    return pieces;
}

TEST(TranscriptReadInParts, HandsOverTheFirstPiecesOnceOnlyWhenMoreFollow) {
    struct Case {
        int count;
        std::size_t firstPart;
        // True only when firstPart is above 0 and below count, so that at least one piece is left
        // for the result.
        bool handedOver;
    };
    // With 5 pieces, a first part of 4 is handed over and one piece remains. At 5 nothing would
    // follow, so the callback is not called and all five come back as the result. A first part of
    // 0 turns the handing over off.
    for (const Case c : {Case{5, 2, true}, Case{5, 4, true}, Case{5, 5, false}, Case{5, 9, false}, Case{0, 1, false},
                         Case{5, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.count << " pieces, first part " << c.firstPart);
        const std::vector<Segment> pieces = numbered(c.count);
        // Keeps every call as an entry of its own, so a second call would show up in the size.
        std::vector<std::vector<Segment>> handed;
        const auto rest = decodeTranscriptInParts(
            encodeTranscript(pieces), c.firstPart, [&](std::vector<Segment> first) { handed.push_back(std::move(first)); },
            [] { return false; });
        ASSERT_TRUE(rest);
        std::vector<Segment> joined;
        // Puts the handed pieces before the rest, the order in which a caller has to join them to
        // get the transcript.
        for (const auto& part : handed) joined.insert(joined.end(), part.begin(), part.end());
        EXPECT_EQ(handed.size(), c.handedOver ? 1u : 0u);
        // front() is only valid when something was handed over.
        if (c.handedOver) {
            EXPECT_EQ(handed.front().size(), c.firstPart);
        }
        // The result holds only the pieces after the first part. If it repeated the ones already
        // handed over, the joined list would be too long.
        joined.insert(joined.end(), rest.value().begin(), rest.value().end());
        EXPECT_EQ(joined, pieces) << "in order, each once";
    }
}

TEST(TranscriptReadInParts, StopsWhenCancelled) {
    int polls = 0;
    // The check counts its own calls and says stop on the 21st, which is past the first part of 10
    // and well before the end of the 50 pieces.
    const auto read = decodeTranscriptInParts(encodeTranscript(numbered(50)), 10, [](std::vector<Segment>) {},
                                              [&] { return ++polls > 20; });
    ASSERT_FALSE(read);
    // Cancelling is an error with a fixed text, so a caller can tell it from a malformed file.
    EXPECT_EQ(read.error(), "cancelled");
    EXPECT_EQ(polls, 21) << "polled between pieces, and no more after it said so";
}

}  // namespace
}  // namespace tovmar
