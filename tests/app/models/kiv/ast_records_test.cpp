// The speech session's request bodies byte for byte, and the decoding of the
// downstream results: what reads, what fails, and what is written back.
#include <gtest/gtest.h>

#include <limits>

#include "app/models/kiv/ast_request.h"
#include "app/models/kiv/ast_response.h"

namespace {

using Json = JsonRead::Json;

// One request: the base parameters, the translation part if there is one, and the exact text
// expected for both together.
struct BodyCase {
    const char* name;
    AstBaseRequestParams params;
    // Absent for plain transcription. When present, its fields follow the base ones inside the
    // same "params" object.
    std::optional<TranslationParams> translation;
    const char* body;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class SpeechRequestBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SpeechRequestBody, IsWrittenInTheServiceOrderWithoutNulls) {
    // Compares the dumped text rather than parsed JSON, so the order of the keys and the way
    // numbers are written count too.
    EXPECT_EQ(astRequestBody(GetParam().params, GetParam().translation).dump(), GetParam().body);
}

// A missing and an empty language both become "cn". Fields without a value are left out instead of
// being written as null: language_type appears before eng_seg_max when it is 2 and not at all when
// unset, and target_lang is dropped in the same way. Adjacent raw literals are joined by the
// compiler into one body.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechRequestBody,
    ::testing::Values(
        BodyCase{"TranscriptionWithoutLanguage", AstBaseRequestParams::transcription(std::nullopt, std::nullopt),
                 std::nullopt,
                 R"({"params":{"lang":"cn","audio_encode":"opus-wb","samplerate":16000,"eng_seg_max":120,)"
                 R"("eng_seg_min":20}})"},
        BodyCase{"TranscriptionWithEmptyLanguage", AstBaseRequestParams::transcription(QString(), std::nullopt),
                 std::nullopt,
                 R"({"params":{"lang":"cn","audio_encode":"opus-wb","samplerate":16000,"eng_seg_max":120,)"
                 R"("eng_seg_min":20}})"},
        BodyCase{"TranscriptionWithLanguageType", AstBaseRequestParams::transcription(QString("en"), 2), std::nullopt,
                 R"({"params":{"lang":"en","audio_encode":"opus-wb","samplerate":16000,"language_type":2,)"
                 R"("eng_seg_max":120,"eng_seg_min":20}})"},
        BodyCase{"Translation", AstBaseRequestParams::translation(QString("cn"), 1), TranslationParams::to("en"),
                 R"({"params":{"lang":"cn","audio_encode":"opus-wb","samplerate":16000,"language_type":1,)"
                 R"("eng_seg_max":120,"eng_seg_min":20,"eng_seg_weight":0.02,"use_tts":true,"tts_speed":50,)"
                 R"("tts_volume":50,"tts_pitch":50,"target_lang":"en","trans_type":"normal","trans_strategy":2,)"
                 R"("trans_need_split_paragraph":true}})"},
        BodyCase{"TranslationWithoutTarget", AstBaseRequestParams::translation(std::nullopt, std::nullopt),
                 TranslationParams::to(std::nullopt),
                 R"({"params":{"lang":"cn","audio_encode":"opus-wb","samplerate":16000,"eng_seg_max":120,)"
                 R"("eng_seg_min":20,"eng_seg_weight":0.02,"use_tts":true,"tts_speed":50,"tts_volume":50,)"
                 R"("tts_pitch":50,"trans_type":"normal","trans_strategy":2,"trans_need_split_paragraph":true}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A complete candidate with its keys in the order in which the record writes them, so the round
// trip below can expect the same text again.
const char* kCandidate = R"({"sc":0.5,"w":"你好","wp":"n","rl":"0","wb":1,"wc":0.0,"we":9})";

// Wraps a result in an otherwise valid envelope. Both arguments are pasted in as raw JSON: result
// may be of any JSON type, such as [], and extra has to bring its own leading comma, as in
// ,"code":"0", because it lands right behind the type.
std::string message(const std::string& result, const std::string& extra = "") {
    return R"({"action":"result","contextId":"c","sessionId":"s","type":"transcript")" + extra + R"(,"result":)" +
           result + "}";
}

struct DecodeCase {
    const char* name;
    std::string json;
    // Whether decoding must succeed; a refused message has to come back as a failed result.
    bool reads;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class SpeechResultDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SpeechResultDecoding, ReadsOnlyWellFormedResults) {
    // Each text in the table is valid JSON, so a refusal comes from the decoding in read() and not
    // from the parser.
    const Json json = Json::parse(GetParam().json);
    const auto read = JsonRead::read<AstBaseResponse>(json);
    EXPECT_EQ(read.isOk(), GetParam().reads) << read.error();
}

// A list with one word: its candidates under "cw" and its own "wb" and "we" beside them.
const std::string kWs = std::string(R"([{"cw":[)") + kCandidate + R"(],"wb":1,"we":9}])";

// Keys inside the result may be missing or null, but the envelope's keys may not, and one wrong
// type deep inside a word refuses the whole message. Integers may come as reals, so 12.9 and 1e3
// read, as long as the integer part fits 64 signed bits: 9223372036854775807 is accepted, and one
// more is refused. Times must not be negative, and bg must not lie after ed: 800 to 800 reads, 900
// to 800 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechResultDecoding,
    ::testing::Values(
        DecodeCase{"EmptyResult", message("{}"), true},
        DecodeCase{"FullResult",
                   message(R"({"bg":0,"ed":800,"ls":false,"sn":1,"type":0,"ws":)" + kWs +
                           R"(,"dst":"hi","src":"你好","is_paragraph_end":"true"})"),
                   true},
        DecodeCase{"NullOptionalKeys", message(R"({"bg":null,"ws":null,"dst":null})"), true},
        DecodeCase{"RealNumbersAsIntegers", message(R"({"bg":12.9,"ed":1e3,"type":0.0})"), true},
        DecodeCase{"ExtraKeysIgnored", message(R"({"pgs":"rpl"})", R"(,"code":"0")"), true},
        DecodeCase{"MissingAction", R"({"contextId":"c","sessionId":"s","type":"t","result":{}})", false},
        DecodeCase{"MissingSessionId", R"({"action":"result","contextId":"c","type":"t","result":{}})", false},
        DecodeCase{"MissingResult", R"({"action":"result","contextId":"c","sessionId":"s","type":"t"})", false},
        DecodeCase{"NullType", R"({"action":"result","contextId":"c","sessionId":"s","type":null,"result":{}})", false},
        DecodeCase{"ResultNotAnObject", message("[]"), false}, DecodeCase{"TopLevelArray", "[1]", false},
        DecodeCase{"TextBegin", message(R"({"bg":"0"})"), false},
        DecodeCase{"ParagraphEndNotText", message(R"({"is_paragraph_end":true})"), false},
        DecodeCase{"LsNotBoolean", message(R"({"ls":1})"), false},
        DecodeCase{"WsNotAList", message(R"({"ws":{}})"), false},
        DecodeCase{"WordWithoutCandidates", message(R"({"ws":[{"wb":1,"we":2}]})"), false},
        DecodeCase{"WordWithoutEnd", message(std::string(R"({"ws":[{"cw":[)") + kCandidate + R"(],"wb":1}]})"), false},
        DecodeCase{"CandidateWithoutWord",
                   message(R"({"ws":[{"cw":[{"sc":0.5,"wp":"n","rl":"0","wb":1,"wc":0,"we":9}],"wb":1,"we":9}]})"),
                   false},
        // Numbers without a 64-bit integer part and times that are no span.
        DecodeCase{"BeginHuge", message(R"({"bg":1e300})"), false},
        DecodeCase{"EndHugeNegative", message(R"({"ed":-1e300})"), false},
        // The parser refuses 1e400 itself; the largest real is as far as text goes.
        DecodeCase{"BeginLargestReal", message(R"({"bg":1.7976931348623157e308})"), false},
        DecodeCase{"EndPastSignedRange", message(R"({"ed":9223372036854775808})"), false},
        DecodeCase{"TypeHuge", message(R"({"type":1e19})"), false},
        DecodeCase{"WordBeginHuge", message(R"({"ws":[{"cw":[)" + std::string(kCandidate) + R"(],"wb":1e300,"we":9}]})"),
                   false},
        DecodeCase{"CandidateEndHuge",
                   message(R"({"ws":[{"cw":[{"sc":0.5,"w":"a","wp":"n","rl":"0","wb":1,"wc":0,"we":-1e300}],)"
                           R"("wb":1,"we":9}]})"),
                   false},
        DecodeCase{"BeginNegative", message(R"({"bg":-1,"ed":800})"), false},
        DecodeCase{"EndNegative", message(R"({"ed":-40})"), false},
        DecodeCase{"BeginAfterEnd", message(R"({"bg":900,"ed":800})"), false},
        DecodeCase{"BeginEqualsEnd", message(R"({"bg":800,"ed":800})"), true},
        DecodeCase{"LargestTimes", message(R"({"bg":9223372036854775807,"ed":9223372036854775807})"), true},
        DecodeCase{"CandidateScoreText",
                   message(R"({"ws":[{"cw":[{"sc":"1","w":"a","wp":"n","rl":"0","wb":1,"wc":0,"we":9}],)"
                           R"("wb":1,"we":9}]})"),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds the keys in a mixed order, with an unknown one among them, and expects the known ones back
// in a fixed order.
TEST(SpeechResultRecords, KeepValuesAndWriteThemBackInOrder) {
    const auto read = JsonRead::read<AstBaseResponse>(
        Json::parse(message(R"({"we_ignored":1,"is_paragraph_end":"false","ws":)" + kWs +
                            R"(,"ed":800.7,"type":1,"sn":3,"ls":true,"bg":40})")));
    ASSERT_TRUE(read.isOk()) << read.error();
    const AstBaseResponse& r = read.value();
    EXPECT_EQ(r.result.bg, 40);
    // 800.7 is cut to 800, not rounded to 801.
    EXPECT_EQ(r.result.ed, 800) << "numbers keep their integer part";
    // The message carries type 1, and among the types tested here only 0 is final.
    EXPECT_FALSE(r.result.isFinal());
    ASSERT_TRUE(r.result.ws);
    EXPECT_EQ(r.result.ws->front().cw.front().w, "你好");
    // The unknown key is gone, ed is written as the integer 800, and the keys of the result follow
    // the record's own order rather than that of the input. The top-level "type" is the text
    // "transcript", separate from the number inside the result.
    EXPECT_EQ(r.toJson().dump(),
              R"({"action":"result","contextId":"c","result":{"bg":40,"ls":true,"sn":3,"type":1,"ed":800,"ws":[{"cw":[)"
              R"({"sc":0.5,"w":"你好","wp":"n","rl":"0","wb":1,"wc":0.0,"we":9}],"wb":1,"we":9}],)"
              R"("is_paragraph_end":"false"},"sessionId":"s","type":"transcript"})");
    // Compared with the record and not with the input text, which can't come back whole: the
    // fraction and the unknown key were dropped in the first reading.
    const auto again = JsonRead::read<AstBaseResponse>(r.toJson());
    ASSERT_TRUE(again.isOk());
    EXPECT_EQ(again.value(), r) << "toJson reads back as the same record";
}

// A shift is all or nothing. A result of 0 to 800 moved by 4000 becomes 4000 to 4800, but if
// either sum would pass the 64-bit limit, the call returns false and both times keep their old
// values.
TEST(SpeechResultRecords, ShiftMovesBothTimesOrNeither) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        const char* name;
        // Either time may be absent. An absent time stays absent, and it neither blocks the shift
        // of the other nor makes the call fail.
        std::optional<qint64> bg, ed;
        qint64 by;
        // The expected return value, which is true even when there is no time to move.
        bool shifted;
        std::optional<qint64> bgAfter, edAfter;
    };
    // The limit itself is allowed: kMax - 40 moved by 40 lands exactly on kMax. In the last case
    // bg could move from 0 to 40, but ed is already at kMax, so bg has to stay at 0; both sums
    // must be checked before either is stored.
    const std::vector<Case> cases{
        {"both", 0, 800, 4000, true, 4000, 4800},
        {"onlyEnd", std::nullopt, 800, 40, true, std::nullopt, 840},
        {"none", std::nullopt, std::nullopt, 40, true, std::nullopt, std::nullopt},
        {"upToTheLimit", kMax - 40, kMax - 40, 40, true, kMax, kMax},
        {"beginOverflows", kMax, kMax, 40, false, kMax, kMax},
        {"endOverflowsBeginKept", 0, kMax, 40, false, 0, kMax},
    };
    for (const Case& c : cases) {
        AstResultResponse r;
        r.bg = c.bg;
        r.ed = c.ed;
        EXPECT_EQ(r.shiftBy(c.by), c.shifted) << c.name;
        // Checked after a refused shift as well, where a begin moved ahead of the failing end
        // would show.
        EXPECT_EQ(r.bg, c.bgAfter) << c.name;
        EXPECT_EQ(r.ed, c.edAfter) << c.name;
    }
}

// The end of a segment has to be stated: a result without a type counts as intermediate, so it is
// not taken for a final one by default.
TEST(SpeechResultRecords, AbsentTypeIsIntermediateAndZeroIsFinal) {
    EXPECT_FALSE(AstResultResponse::fromJson(Json::object()).isFinal());
    EXPECT_TRUE(AstResultResponse::fromJson(Json{{"type", 0}}).isFinal());
    EXPECT_FALSE(AstResultResponse::fromJson(Json{{"type", 2}}).isFinal());
    // Absent fields stay absent when written, so an empty result gives {} without nulls or a
    // made-up type.
    EXPECT_EQ(AstResultResponse::fromJson(Json::object()).toJson().dump(), "{}");
}

}  // namespace
