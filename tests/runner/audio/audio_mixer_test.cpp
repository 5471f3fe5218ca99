// The mixer: pass-through, 0.6/0.4 mixing with the speaker lead, switching
// the microphone, clamping and a microphone that delivers nothing.
#include <gtest/gtest.h>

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
    ::testing::Values(
        MixCase{"SpeakerOnlyPassesThroughAtFullLevel",
                false,
                {{S::Speaker, 100, 0.5f}, {S::Speaker, 640, 1.5f}, {S::Mic, 640, 1.0f}},
                {100, 640},
                {0.5f, 1.5f},  // clamped only when written as 16-bit
                0,
                0},
        MixCase{"MixesInFortyMillisecondChunks",
                true,
                {{S::Speaker, 3200, 0.5f}, {S::Mic, 1000, 1.0f}},
                {640},
                {0.8f},
                360,
                2560},
        MixCase{"PairsMicWithSpeakerLeadNotTheOldest",
                true,
                {{S::Speaker, 2560, 0.0f}, {S::Speaker, 640, 1.0f}, {S::Mic, 640, 0.0f}},
                {640},
                {0.4f},
                0,
                2560},
        MixCase{"WaitsForTheLead", true, {{S::Speaker, 3199, 0.5f}, {S::Mic, 640, 1.0f}}, {}, {}, 640, 3199},
        MixCase{"ClampsTheWeightedSum", true, {{S::Speaker, 3840, 1.0f}, {S::Mic, 640, 1.5f}}, {640}, {1.0f}, 0, 3200},
        MixCase{"MuteThenUnmuteMixesWhatWaited",
                true,
                {{S::Speaker, 3200, 0.5f},
                 {S::Disable},
                 {S::Speaker, 640, 0.25f},
                 {S::Mic, 640, 1.0f},
                 {S::Enable},
                 {S::Mic, 640, 1.0f}},
                {640, 640},
                {0.25f, 0.8f},
                0,
                2560},
        // 17 speaker chunks fit below the stall limit; every later one comes out mixed with silence.
        MixCase{"SilentMicKeepsOutputFlowing",
                true,
                {{S::Speaker, 640, 0.5f, 40}},
                chunks(23),
                values(23, 0.2f),
                0,
                AudioMixer::kChunkSize * 17},
        MixCase{"MicThatComesBackIsMixedAgain",
                true,
                {{S::Speaker, 640, 0.5f, 18}, {S::Mic, 640, 1.0f}},
                chunks(2),
                {0.2f, 0.8f},
                0,
                AudioMixer::kChunkSize * 16},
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
        ASSERT_LT(mixer.speakerBuffered(),
                  AudioMixer::kChunkSize + AudioMixer::kSpeakerLead + AudioMixer::kMicStallLimit + tick.size());
    }
    EXPECT_EQ(produced, 25u * 60 * 640 - AudioMixer::kChunkSize * 17);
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

}  // namespace
