// The mixer: pass-through, 0.6/0.4 mixing with the speaker lead, switching
// the microphone, clamping and a microphone that delivers nothing; and the
// recording on the PC's time over whole timelines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "runner/audio/audio_mixer.h"

namespace {

struct MixStep {
    enum Kind { Mic, Speaker, Enable, Disable } kind;
    size_t count = 0;
    float value = 0;
    int repeat = 1;
};

struct MixCase {
    const char* name;
    bool micEnabled;
    std::vector<MixStep> steps;
    std::vector<size_t> chunkSizes;  // per output chunk
    std::vector<float> values;       // every sample of chunk i has values[i]
    size_t micLeft;
    size_t speakerLeft;
};
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

class AudioMixerTest : public ::testing::TestWithParam<MixCase> {};

TEST_P(AudioMixerTest, OutputsAndBuffers) {
    const MixCase& c = GetParam();
    AudioMixer mixer;
    mixer.setMicEnabled(c.micEnabled);
    std::vector<std::vector<float>> out;
    mixer.setOutputCallback([&](std::span<const float> chunk) { out.emplace_back(chunk.begin(), chunk.end()); });
    for (const MixStep& s : c.steps) {
        for (int r = 0; r < s.repeat; ++r) {
            const std::vector<float> chunk(s.count, s.value);
            switch (s.kind) {
                case MixStep::Mic:
                    mixer.pushMic(chunk);
                    break;
                case MixStep::Speaker:
                    mixer.pushSpeaker(chunk);
                    break;
                case MixStep::Enable:
                    mixer.setMicEnabled(true);
                    break;
                case MixStep::Disable:
                    mixer.setMicEnabled(false);
                    break;
            }
        }
    }
    ASSERT_EQ(out.size(), c.chunkSizes.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].size(), c.chunkSizes[i]) << "chunk " << i;
        for (float x : out[i]) ASSERT_FLOAT_EQ(x, c.values[i]) << "chunk " << i;
    }
    EXPECT_EQ(mixer.micBuffered(), c.micLeft);
    EXPECT_EQ(mixer.speakerBuffered(), c.speakerLeft);
}

using S = MixStep;
std::vector<size_t> chunks(size_t n, size_t size = 640) { return std::vector<size_t>(n, size); }
std::vector<float> values(size_t n, float v) { return std::vector<float>(n, v); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioMixerTest,
    ::testing::Values(MixCase{"SpeakerOnlyPassesThroughAtFullLevel",
                              false,
                              {{S::Speaker, 100, 0.5f}, {S::Speaker, 640, 1.5f}, {S::Mic, 640, 1.0f}},
                              {100, 640},
                              {0.5f, 1.5f},  // clamped only when written as 16-bit
                              0,
                              0},
                      MixCase{"MixesInFortyMillisecondChunks",
                              true,
                              {{S::Mic, 1000, 1.0f}, {S::Speaker, 3200, 0.5f}},
                              {640},
                              {0.8f},
                              2560,
                              0},
                      MixCase{"PairsMicWithSpeakerLeadNotTheOldest",
                              true,
                              {{S::Speaker, 2560, 0.0f}, {S::Speaker, 640, 1.0f}, {S::Mic, 640, 0.0f}},
                              {640},
                              {0.4f},
                              2560,
                              0},
                      MixCase{
                          "WaitsForTheLead", true, {{S::Speaker, 3199, 0.5f}, {S::Mic, 640, 1.0f}}, {}, {}, 3199, 639},
                      MixCase{"ClampsTheWeightedSum",
                              true,
                              {{S::Mic, 640, 1.5f}, {S::Speaker, 3840, 1.0f}},
                              {640, 640},
                              {1.0f, 0.4f},
                              2560,
                              0},
                      // The mute lets the held speaker samples out before the speaker's
                      // next audio; after the unmute the microphone's packet ends beside
                      // the speaker audio of its moment plus the lead, silence before it.
                      MixCase{"MuteAndUnmuteKeepTheSpeakersPlace",
                              true,
                              {{S::Mic, 960, 1.0f},
                               {S::Speaker, 3520, 0.5f},
                               {S::Disable},
                               {S::Speaker, 640, 0.25f},
                               {S::Mic, 640, 1.0f},
                               {S::Enable},
                               {S::Mic, 640, 1.0f},
                               {S::Speaker, 640, 0.5f, 5}},
                              {640, 320, 640, 640, 640, 640, 640, 640},
                              {0.8f, 0.8f, 0.25f, 0.2f, 0.2f, 0.2f, 0.8f, 0.2f},
                              2560,
                              0},
                      // A microphone that delivers nothing holds nothing back: every
                      // speaker chunk after the first lead comes out, mixed with silence.
                      MixCase{"SilentMicKeepsOutputFlowing",
                              true,
                              {{S::Speaker, 640, 0.5f, 40}},
                              chunks(36),
                              values(36, 0.2f),
                              AudioMixer::kSpeakerLead,
                              0},
                      // Back after 18 speaker chunks, it is mixed from the 18th output
                      // chunk on: the speaker audio of its moment, 160 ms later.
                      MixCase{"MicThatComesBackIsMixedAgain",
                              true,
                              {{S::Speaker, 640, 0.5f, 18}, {S::Mic, 640, 1.0f}, {S::Speaker, 640, 0.5f, 5}},
                              chunks(19),
                              [] {
                                  auto v = values(19, 0.2f);
                                  v[17] = 0.8f;
                                  return v;
                              }(),
                              AudioMixer::kSpeakerLead,
                              0},
                      MixCase{"MicBufferIsBoundedWithoutSpeaker",
                              true,
                              {{S::Mic, 640, 0.1f, 40}},
                              {},
                              {},
                              AudioMixer::kMicBufferLimit,
                              0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioMixerBoundTest, SpeakerBufferStaysBoundedWhileMicIsSilent) {
    AudioMixer mixer;
    mixer.setMicEnabled(true);
    size_t produced = 0;
    mixer.setOutputCallback([&](std::span<const float> chunk) { produced += chunk.size(); });
    const std::vector<float> tick(640, 0.1f);
    for (int i = 0; i < 25 * 60; ++i) {  // one minute
        mixer.pushSpeaker(tick);
        ASSERT_LT(mixer.speakerBuffered(), AudioMixer::kChunkSize);
        ASSERT_LE(mixer.micBuffered(), AudioMixer::kSpeakerLead);
    }
    EXPECT_EQ(produced, 25u * 60 * 640 - AudioMixer::kSpeakerLead);
}

// Sample values that say where they stand in their stream.
float mixerRamp(size_t i, float base) { return base + float(i % 1000) / 10000.0f; }

TEST(AudioMixerOrderTest, EverySamplePairsWithItsSpeakerSampleThroughLongRuns) {
    // Pieces that never line up with the chunk, over far more audio than the
    // buffers hold, so the buffers move their content down many times.
    AudioMixer mixer;
    mixer.setMicEnabled(true);
    std::vector<float> out;
    mixer.setOutputCallback([&](std::span<const float> chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); });
    const size_t total = 16000 * 30;
    size_t mic = 0, speaker = 0;
    for (size_t piece = 0; speaker < total; ++piece) {
        std::vector<float> s(std::min<size_t>(441 + piece % 7 * 61, total - speaker));
        for (size_t i = 0; i < s.size(); ++i) s[i] = mixerRamp(speaker + i, 0.2f);
        speaker += s.size();
        mixer.pushSpeaker(s);
        // The microphone trails by up to 450 samples, never so far that it counts as stalled.
        const size_t lag = piece % 4 * 150;
        std::vector<float> m(speaker > mic + lag ? speaker - mic - lag : 0);
        for (size_t i = 0; i < m.size(); ++i) m[i] = mixerRamp(mic + i, -0.3f);
        mic += m.size();
        if (!m.empty()) mixer.pushMic(m);
    }
    ASSERT_GE(out.size(), total - AudioMixer::kSpeakerLead - 2 * AudioMixer::kChunkSize - 450);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], mixSample(mixerRamp(i, -0.3f), mixerRamp(i + AudioMixer::kSpeakerLead, 0.2f)))
            << "sample " << i;
}

TEST(SampleFifoTest, KeepsOrderAcrossTakesAndSilencePadding) {
    SampleFifo fifo;
    size_t appended = 0, taken = 0;
    for (size_t round = 0; round < 200; ++round) {
        std::vector<float> piece(500 + round % 3 * 170);
        for (float& x : piece) x = float(appended++);
        fifo.append(piece);
        const size_t take = std::min(fifo.size(), 480 + round % 4 * 100);
        for (size_t i = 0; i < take; ++i) ASSERT_EQ(fifo.data()[i], float(taken + i)) << "round " << round;
        fifo.consume(take);
        taken += take;
        ASSERT_EQ(fifo.size(), appended - taken);
    }
    const size_t held = fifo.size();
    fifo.padTo(held + 3);
    ASSERT_EQ(fifo.size(), held + 3);
    EXPECT_EQ(fifo.data()[0], float(taken));
    EXPECT_EQ(fifo.data()[held + 2], 0.0f);
    fifo.padTo(1);
    EXPECT_EQ(fifo.size(), held + 3) << "padding never shortens";
    fifo.consume(fifo.size() + 10);
    EXPECT_EQ(fifo.size(), 0u) << "taking more than is there empties it";
}

// The mixer keeps the recording on the PC's time: captures that deliver
// like real devices (the speaker every 40 ms, the microphone every 20 ms,
// each a little after the audio it carries), a microphone that starts late
// and comes back late after each unmute, a speaker that starts late, a
// microphone that delivers in bursts. Marks in each stream show where its
// audio lands: every speaker sample exactly 2560 places earlier in the
// output (the lead dropped at the start), never held back, repeated or
// moved; every microphone sample at its own moment (the PC's audio of that
// moment + 160 ms), within 40 ms, and none from a time it did not deliver.
// The mix is a weighted sum, so one run with a silent microphone shows the
// speaker's marks and one with a silent speaker the microphone's.
constexpr size_t kSamplesPerMs = 16;  // samples per ms
constexpr size_t kMarkEvery = 1000;

struct MuteWindow {
    size_t fromMs, toMs;
};

struct TimelineCase {
    const char* name;
    size_t lengthMs;
    size_t micLateMs;      // after the start and after each unmute, the microphone delivers nothing
    size_t speakerLateMs;  // the speaker delivers nothing at first; its stream starts then
    size_t micBurstMs;     // the microphone's packets come in bursts this long (0: every 20 ms)
    std::vector<MuteWindow> mutes;
    // Deeper buffers on one path: its packets come this much later after
    // the audio they carry. The packets then say when their newest sample
    // was captured, as the devices report it.
    size_t speakerPathMs = 0;
    size_t micPathMs = 0;
    bool timed() const { return speakerPathMs > 0 || micPathMs > 0; }
};
void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

bool mutedAt(const TimelineCase& c, size_t ms) {
    return std::any_of(c.mutes.begin(), c.mutes.end(),
                       [&](const MuteWindow& w) { return ms >= w.fromMs && ms < w.toMs; });
}

// Whether the microphone captured the sample of this moment and delivered it.
bool micDelivers(const TimelineCase& c, size_t ms) {
    if (mutedAt(c, ms) || ms < c.micLateMs) return false;
    return std::none_of(c.mutes.begin(), c.mutes.end(),
                        [&](const MuteWindow& w) { return ms >= w.toMs && ms < w.toMs + c.micLateMs; });
}

float markSample(size_t i) { return i % kMarkEvery == 0 ? 1.0f : 0.0f; }

struct TimelineOutput {
    std::vector<float> samples;
    size_t speakerDropped = 0;  // the lead of the start; less when a mute comes within it
};

// Runs the timeline with marks in one stream and silence in the other.
TimelineOutput runTimeline(const TimelineCase& c, bool marksInMic) {
    AudioMixer mixer;
    mixer.setMicEnabled(true);
    std::vector<float> out;
    mixer.setOutputCallback([&](std::span<const float> chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); });
    size_t speakerSent = 0;  // speaker samples of the stream, which starts at speakerLateMs
    size_t micSentMs = 0;    // the microphone's audio handed on up to this moment
    size_t dropped = AudioMixer::kSpeakerLead;
    const auto epoch = std::chrono::steady_clock::now();
    const auto capturedAt = [&](size_t ms) -> CapturedAt {
        if (!c.timed()) return std::nullopt;
        return epoch + std::chrono::milliseconds(ms);
    };
    for (size_t ms = 1; ms <= c.lengthMs; ++ms) {
        for (const MuteWindow& w : c.mutes) {
            if (ms == w.fromMs && &w == &c.mutes.front()) dropped = std::min(dropped, speakerSent);
            if (ms == w.fromMs) mixer.setMicEnabled(false);
            if (ms == w.toMs) mixer.setMicEnabled(true);
        }
        // The speaker's packet of the 40 ms before, 3 ms after their end.
        if (ms % 40 == 3 && ms > 40 + c.speakerPathMs && ms - 3 - c.speakerPathMs > c.speakerLateMs) {
            const size_t upToMs = ms - 3 - c.speakerPathMs;
            const size_t upTo = (upToMs - c.speakerLateMs) * kSamplesPerMs;
            std::vector<float> packet(upTo - speakerSent);
            for (size_t i = 0; i < packet.size(); ++i) packet[i] = marksInMic ? 0.0f : markSample(speakerSent + i);
            speakerSent = upTo;
            mixer.pushSpeaker(packet, capturedAt(upToMs));
        }
        // The microphone's packets, 7 ms after the 20 ms they carry (or
        // gathered into bursts); what it did not deliver never comes.
        const size_t burst = c.micBurstMs ? c.micBurstMs : 20;
        if (ms % burst == 7 && ms > burst + c.micPathMs) {
            const size_t upToMs = ms - 7 - c.micPathMs;
            std::vector<float> packet;
            for (size_t at = micSentMs * kSamplesPerMs; at < upToMs * kSamplesPerMs; ++at)
                if (micDelivers(c, at / kSamplesPerMs)) packet.push_back(marksInMic ? markSample(at) : 0.0f);
            micSentMs = upToMs;
            if (!packet.empty()) mixer.pushMic(packet, capturedAt(upToMs));
        }
    }
    mixer.flush();
    return {out, dropped};
}

std::vector<size_t> markPlaces(const std::vector<float>& out) {
    std::vector<size_t> at;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs(out[i]) > 0.1f) at.push_back(i);
    return at;
}

class AudioMixerTimelineTest : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(AudioMixerTimelineTest, SpeakerKeepsItsPlaceWhateverTheMicrophoneDoes) {
    const TimelineCase& c = GetParam();
    const auto [out, dropped] = runTimeline(c, false);
    const size_t speakerSamples = (c.lengthMs / 40 * 40 - 40 - c.speakerPathMs - c.speakerLateMs) * kSamplesPerMs;
    ASSERT_GT(speakerSamples, AudioMixer::kSpeakerLead);
    EXPECT_EQ(out.size(), speakerSamples - dropped) << "every speaker sample after the lead, once";
    std::vector<size_t> expected;
    for (size_t k = dropped; k < speakerSamples; ++k)
        if (k % kMarkEvery == 0) expected.push_back(k - dropped);
    EXPECT_EQ(markPlaces(out), expected) << "the speaker's marks, each as many places earlier as the lead dropped";
}

TEST_P(AudioMixerTimelineTest, MicrophoneLandsAtItsOwnMoment) {
    const TimelineCase& c = GetParam();
    const auto [out, dropped] = runTimeline(c, true);
    // A microphone sample of moment t meets the speaker sample of t + 160 ms,
    // which the output holds at that speaker sample's place less the lead dropped.
    const long shift = long(AudioMixer::kSpeakerLead) - long(dropped) - long(c.speakerLateMs * kSamplesPerMs);
    const auto placeOf = [&](size_t micSample) { return long(micSample) + shift; };
    const long tolerance = 40 * kSamplesPerMs;
    const auto found = markPlaces(out);
    std::vector<size_t> heard;  // microphone marks the output holds
    for (size_t at : found) {
        // The microphone mark this one stands for: the nearest one the microphone delivered.
        const long guess = long(at) - shift;
        const size_t nearest = size_t(std::max(0L, (guess + long(kMarkEvery) / 2) / long(kMarkEvery))) * kMarkEvery;
        EXPECT_TRUE(micDelivers(c, nearest / kSamplesPerMs))
            << "a mark from " << nearest / kSamplesPerMs << " ms, which it never delivered";
        EXPECT_NEAR(double(at), double(placeOf(nearest)), double(tolerance))
            << "the mark from " << nearest / kSamplesPerMs << " ms";
        heard.push_back(nearest);
    }
    // Every mark well inside a stretch it delivered (not in the lead's 160 ms
    // before a mute, which wait for speaker audio the mute never mixes).
    for (size_t m = 0; m < c.lengthMs * kSamplesPerMs; m += kMarkEvery) {
        const size_t ms = m / kSamplesPerMs;
        bool inside = ms >= c.speakerLateMs + 300 && ms + 400 < c.lengthMs;
        for (long d = -300; d <= 300 && inside; d += 10)
            inside =
                long(ms) + d >= 0 && micDelivers(c, size_t(long(ms) + d)) && !mutedAt(c, size_t(long(ms) + d + 160));
        if (inside) {
            EXPECT_NE(std::find(heard.begin(), heard.end(), m), heard.end()) << "the mark from " << ms << " ms is lost";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioMixerTimelineTest,
    ::testing::Values(
        TimelineCase{"OnTimeMicrophone", 12000, 0, 0, 0, {}}, TimelineCase{"LateMicrophone", 12000, 500, 0, 0, {}},
        TimelineCase{
            "LateMicrophoneAcrossThreeMutes", 50000, 500, 0, 0, {{10000, 15000}, {25000, 30000}, {40000, 45000}}},
        TimelineCase{"OnTimeMicrophoneAcrossMutes", 20000, 0, 0, 0, {{5000, 8000}, {12000, 12100}}},
        TimelineCase{"LateSpeaker", 12000, 0, 1000, 0, {}},
        TimelineCase{"MicrophoneInBursts", 12000, 0, 0, 80, {{6000, 7000}}},
        TimelineCase{"MuteWithinTheFirstLead", 8000, 0, 0, 0, {{100, 2000}}},
        // Placed by the packets' arrival alone, the microphone would land
        // as much early or late as one path is deeper than the other.
        TimelineCase{
            "DeeperSpeakerPathAcrossMutes", 20000, 500, 0, 0, {{5000, 8000}, {11000, 13000}, {16000, 17000}}, 80, 0},
        TimelineCase{"DeeperMicrophonePathAcrossMutes", 20000, 0, 0, 0, {{5000, 8000}, {11000, 13000}}, 0, 70}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
