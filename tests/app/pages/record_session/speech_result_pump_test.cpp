// The speech socket's pump: which partial results a batch never shows, the
// rate past which a socket is broken (and the burst below it that is not),
// the frame's share, and a flush that keeps every message in order.

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "app/framework/fake_clock.h"
#include "app/pages/record_session/speech_result_bounds.h"
#include "app/pages/record_session/speech_result_pump.h"

namespace {

using Json = nlohmann::ordered_json;
using live::ParsedSpeechMessage;
using live::SpeechResultPump;

// Audio received far beyond every result's times: no time is refused.
constexpr qint64 kHeard = 1'000'000'000;

QByteArray result(int n, bool final, const char* type = "transcript", bool withDst = true) {
    Json r{{"bg", n * 100}, {"ed", n * 100 + 90}, {"type", final ? 0 : 1}};
    if (std::string(type) == "transcript") {
        const Json cw{
            {"sc", 0.9},       {"w", "w" + std::to_string(n)}, {"wp", "n"}, {"rl", "0"}, {"wb", n * 10}, {"wc", 0.0},
            {"we", n * 10 + 9}};
        r["ls"] = final;
        r["sn"] = n;
        r["ws"] = Json::array({Json{{"cw", Json::array({cw})}, {"wb", n * 10}, {"we", n * 10 + 9}}});
    } else {
        r["src"] = "w" + std::to_string(n);
        if (withDst) r["dst"] = "d" + std::to_string(n);
        r["is_paragraph_end"] = "0";
    }
    return QByteArray::fromStdString(
        Json{{"action", "result"}, {"contextId", "c"}, {"result", r}, {"sessionId", "s"}, {"type", type}}.dump());
}

struct CoalesceCase {
    const char* name;
    std::vector<QByteArray> messages;
    std::vector<bool> superseded;
};
void PrintTo(const CoalesceCase& c, std::ostream* os) { *os << c.name; }
class CoalesceTest : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(CoalesceTest, APartialALaterResultReplacesIsNeverShown) {
    std::vector<ParsedSpeechMessage> batch;
    for (const QByteArray& m : GetParam().messages) batch.push_back(live::parseSpeechMessage(m));
    live::coalesce(batch);
    std::vector<bool> superseded;
    for (const auto& m : batch) superseded.push_back(m.superseded);
    EXPECT_EQ(superseded, GetParam().superseded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoalesceTest,
    ::testing::Values(
        CoalesceCase{"partialsThenFinal", {result(1, false), result(2, false), result(3, true)}, {true, true, false}},
        CoalesceCase{"finalsStay", {result(1, true), result(2, true), result(3, false)}, {false, false, false}},
        CoalesceCase{"otherTypeReplacesNothing", {result(1, false), result(2, false, "translate")}, {false, false}},
        CoalesceCase{"translationWithoutTextReplacesNothing",
                     {result(1, false, "translate"), result(2, false, "translate", false)},
                     {false, false}},
        CoalesceCase{"notAResultReplacesNothing",
                     {result(1, false), QByteArray("not json"), QByteArray(R"({"action":"started"})")},
                     {false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Delivered {
    std::vector<std::vector<ParsedSpeechMessage>> batches;
    QStringList broken;
};

std::unique_ptr<SpeechResultPump> pumpInto(Delivered& d, live::SpeechPumpLimits limits = {}) {
    return std::make_unique<SpeechResultPump>(
        [&d](std::vector<ParsedSpeechMessage>& batch) { d.batches.push_back(std::move(batch)); },
        [&d](const QString& why) { d.broken << why; }, limits);
}

size_t shown(const std::vector<ParsedSpeechMessage>& batch) {
    size_t n = 0;
    for (const auto& m : batch) n += !m.superseded;
    return n;
}

// A burst of the size a stalled network releases is taken, a frame's share
// at a time; a second later the rest of the burst and a second's worth are
// allowed, and the one past them breaks the socket, told at once from the
// event loop; it never takes a message again: the flush delivers the finals
// that came before the break, no partial. The rate's clock is the test's,
// so the count is the same however fast the machine pushes.
TEST(SpeechResultPump, AHostileFloodBreaksTheSocketAndABurstDoesNot) {
    fw::FakeClock rate(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    live::SpeechPumpLimits limits;
    limits.rateClock = &rate;
    Delivered d;
    auto pump = pumpInto(d, limits);
    for (int i = 0; i < int(live::kBurstMessages) - 10; ++i) pump->push(result(i, true), 0, kHeard);
    // The rate's clock stands still meanwhile; the wait only bounds the
    // parse, which a sanitizer's build does many times more slowly.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            size_t n = 0;
            for (const auto& b : d.batches) n += b.size();
            return n == size_t(live::kBurstMessages) - 10;
        },
        60000));
    EXPECT_TRUE(d.broken.isEmpty());
    EXPECT_GT(d.batches.size(), 1u) << "one frame took the whole burst";
    for (const auto& b : d.batches) EXPECT_LE(shown(b), size_t(live::SpeechPumpLimits{}.perFrame));

    d.batches.clear();
    rate.advance(1000);
    int pushed = 0;
    for (; !pump->isBroken() && pushed < 2000; ++pushed) pump->push(result(pushed, pushed % 3 == 2), 0, kHeard);
    EXPECT_TRUE(d.broken.isEmpty()) << "never inside push";
    EXPECT_TRUE(pump->isBroken());
    const int beforeTheBreak = pushed - 1;
    EXPECT_EQ(beforeTheBreak, 10 + int(live::kMessagesPerSecond)) << "the burst's rest and a second's worth";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.broken.isEmpty(); }, 5000));
    EXPECT_TRUE(d.broken.front().contains("messages a second")) << d.broken.front().toStdString();
    EXPECT_TRUE(d.batches.empty()) << "no frame once broken";
    pump->push(result(99999, true), 0, kHeard);
    pump->flush();
    std::vector<qint64> finals;
    for (const auto& b : d.batches)
        for (const auto& m : b) {
            ASSERT_EQ(m.kind, ParsedSpeechMessage::Kind::result);
            EXPECT_TRUE(m.response->result.isFinal()) << "a partial of a broken socket";
            finals.push_back(*m.response->result.bg / 100);
        }
    std::vector<qint64> expected;
    for (int i = 2; i < beforeTheBreak; i += 3) expected.push_back(i);
    EXPECT_EQ(finals, expected) << "every final that came before the break, and nothing after it";
    d.batches.clear();
    pump->flush();
    EXPECT_TRUE(d.batches.empty()) << "delivered once";
    EXPECT_EQ(d.broken.size(), 1);
}

// A transcript result of message n that speaks of the same 90 ms of audio
// as every other: what a flood sends, however fast it is read.
QByteArray sameAudio(int n, bool final) {
    const Json cw{{"sc", 0.9}, {"w", "w" + std::to_string(n)}, {"wp", "n"}, {"rl", "0"}, {"wb", 0}, {"wc", 0.0},
                  {"we", 9}};
    const Json r{
        {"bg", 0},     {"ed", 90}, {"type", final ? 0 : 1},
        {"ls", final}, {"sn", n},  {"ws", Json::array({Json{{"cw", Json::array({cw})}, {"wb", 0}, {"we", 9}}})}};
    return QByteArray::fromStdString(
        Json{{"action", "result"}, {"contextId", "c"}, {"result", r}, {"sessionId", "s"}, {"type", "transcript"}}
            .dump());
}

// Messages far denser than the audio they speak of break the socket at the
// same message however they come (all at once, or a few per turn of the
// loop, with the rate as they come never met): the one past kBurstMessages
// plus kMessagesPerSecond for each second of that audio. The owner hears at
// once; every final before that message is kept, nothing after it.
TEST(SpeechResultPump, MessagesFarDenserThanTheirAudioBreakTheSocketAtOneCountAtAnySpeed) {
    const int allowed = int(live::kBurstMessages + live::kMessagesPerSecond * 90 / 1000);
    for (const int perTurn : {allowed + 100, 10}) {
        SCOPED_TRACE(perTurn);
        Delivered d;
        live::SpeechPumpLimits limits;
        limits.messagesPerSecond = 1e9;  // the rate as they come refills at once
        limits.frameMs = 1;
        limits.perFrame = 1000;
        auto pump = pumpInto(d, limits);
        const auto delivered = [&] {
            size_t n = 0;
            for (const auto& b : d.batches) n += b.size();
            return n;
        };
        int pushed = 0;
        while (!pump->isBroken() && pushed < allowed + 100) {
            for (int i = 0; i < perTurn && pushed < allowed + 100; ++i, ++pushed)
                pump->push(sameAudio(pushed, pushed % 3 == 2), 0, kHeard);
            // Bounds only the parse, which a sanitizer's build does many times more slowly.
            ASSERT_TRUE(QTest::qWaitFor([&] { return pump->isBroken() || delivered() == size_t(pushed); }, 60000));
        }
        ASSERT_TRUE(pump->isBroken());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.broken.isEmpty(); }, 5000));
        EXPECT_TRUE(d.broken.front().contains("for a second of audio")) << d.broken.front().toStdString();
        pump->flush();
        std::vector<qint64> finals;
        for (const auto& b : d.batches)
            for (const auto& m : b)
                if (m.kind == ParsedSpeechMessage::Kind::result && m.response->result.isFinal())
                    finals.push_back(*m.response->result.sn);
        std::vector<qint64> expected;
        for (int i = 2; i < allowed; i += 3) expected.push_back(i);
        EXPECT_EQ(finals, expected) << "every final before the bound, and nothing after it";
        EXPECT_EQ(d.broken.size(), 1);
    }
}

struct TimeCase {
    const char* name;
    qint64 bg, ed;      // as the service sent them
    qint64 baseMs;      // the socket's first packet on the session's timeline
    qint64 receivedMs;  // the session's audio when the result came
    bool taken;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
class ResultTimes : public ::testing::TestWithParam<TimeCase> {};

QByteArray timedResult(qint64 bg, qint64 ed) {
    const Json cw{{"sc", 0.9}, {"w", "w"}, {"wp", "n"}, {"rl", "0"}, {"wb", 0}, {"wc", 0.0}, {"we", 1}};
    const Json r{{"bg", bg},  {"ed", ed},
                 {"type", 0}, {"ls", true},
                 {"sn", 1},   {"ws", Json::array({Json{{"cw", Json::array({cw})}, {"wb", 0}, {"we", 1}}})}};
    return QByteArray::fromStdString(
        Json{{"action", "result"}, {"contextId", "c"}, {"result", r}, {"sessionId", "s"}, {"type", "transcript"}}
            .dump());
}

// A result may reach up to two seconds past the audio the session had when
// it came, on the session's timeline; past that, or past the 64-bit range,
// it is refused as broken with the times' reason.
TEST_P(ResultTimes, BeyondTheAudioReceivedAreRefused) {
    const TimeCase& c = GetParam();
    Delivered d;
    auto pump = pumpInto(d);
    pump->push(timedResult(c.bg, c.ed), c.baseMs, c.receivedMs);
    pump->flush();
    ASSERT_EQ(d.batches.size(), 1u);
    ASSERT_EQ(d.batches.front().size(), 1u);
    const ParsedSpeechMessage& m = d.batches.front().front();
    if (c.taken) {
        ASSERT_EQ(m.kind, ParsedSpeechMessage::Kind::result) << m.problem.toStdString();
        EXPECT_EQ(m.response->result.bg, c.bg + c.baseMs);
        EXPECT_EQ(m.response->result.ed, c.ed + c.baseMs);
    } else {
        EXPECT_EQ(m.kind, ParsedSpeechMessage::Kind::broken);
        EXPECT_EQ(m.problem, "times out of range");
        EXPECT_FALSE(m.response.has_value());
    }
}

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
INSTANTIATE_TEST_SUITE_P(Table, ResultTimes,
                         ::testing::Values(TimeCase{"withinTheAudio", 1000, 4000, 0, 25000, true},
                                           TimeCase{"twoSecondsAheadOnALaterSocket", 1000, 3000, 20000, 21000, true},
                                           TimeCase{"justPastTwoSecondsAhead", 1000, 3001, 20000, 21000, false},
                                           TimeCase{"startFarPastTheRecording", 1'000'000'000'000'000,
                                                    1'000'000'000'000'000, 0, 25000, false},
                                           TimeCase{"startAtTheEndOfTheRange", kMax, kMax, 0, 25000, false},
                                           TimeCase{"endFarPastTheRecording", 0, 1'000'000'000'000'000'000, 0, 25000,
                                                    false},
                                           TimeCase{"shiftLeavesTheRange", 1000, kMax - 10, 1000, 25000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A result of a quiet socket is handed over once parsed, with no frame of
// waiting before or after its parse; the next one within a frame of that
// delivery waits for the frame, so the window's share per frame holds.
TEST(SpeechResultPump, AQuietSocketsResultIsDeliveredOnceParsed) {
    Delivered d;
    live::SpeechPumpLimits limits;
    limits.frameMs = 5000;  // far beyond the waits below
    auto pump = pumpInto(d, limits);
    pump->push(result(1, true), 0, kHeard);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.batches.empty(); }, 2000));
    ASSERT_EQ(d.batches.front().size(), 1u);
    pump->push(result(2, true), 0, kHeard);
    QTest::qWait(300);
    EXPECT_EQ(d.batches.size(), 1u) << "a second delivery within one frame";
    pump->flush();
    ASSERT_EQ(d.batches.size(), 2u);
    EXPECT_EQ(d.batches.back().size(), 1u);
}

// A close reads what the socket said before it: parsed or not, in order,
// an oversize message refused in its place, the times moved by their base.
TEST(SpeechResultPump, AFlushDeliversEverythingInOrder) {
    Delivered d;
    auto pump = pumpInto(d);
    pump->push(result(1, true), 1000, kHeard);
    pump->push(QByteArray(WebSocketUtil::kMaxMessageBytes + 1, 'x'), 1000, kHeard);
    pump->push(result(2, false), 2000, kHeard);
    pump->flush();
    ASSERT_EQ(d.batches.size(), 1u);
    const auto& b = d.batches.front();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].kind, ParsedSpeechMessage::Kind::result);
    EXPECT_EQ(b[0].response->result.bg, 1100);
    EXPECT_EQ(b[1].kind, ParsedSpeechMessage::Kind::refused);
    EXPECT_EQ(b[1].length, WebSocketUtil::kMaxMessageBytes + 1);
    EXPECT_EQ(b[2].response->result.bg, 2200);
    QTest::qWait(50);
    EXPECT_EQ(d.batches.size(), 1u) << "nothing delivered twice";
}

}  // namespace
