// The speech simulator's ear: tone bursts fed in pieces of any size are
// heard where they are in the stream, with their pitch; clicks and a sound
// still going at the end are not.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tools/cloud-sim/sound_follower.h"

using namespace cloudsim;

namespace {

struct Burst {
    int startMs, lengthMs, hz;
};

std::vector<int16_t> stream(int totalMs, const std::vector<Burst>& bursts, double level = 0.2) {
    std::vector<int16_t> out(size_t(totalMs) * 16, 0);
    for (const Burst& b : bursts)
        for (size_t i = 0; i < size_t(b.lengthMs) * 16; ++i)
            out[size_t(b.startMs) * 16 + i] =
                int16_t(level * 32767 * std::sin(2 * std::numbers::pi * b.hz * double(i) / 16000));
    return out;
}

std::vector<HeardSound> hear(const std::vector<int16_t>& samples, size_t piece) {
    SoundFollower follower;
    std::vector<HeardSound> heard;
    for (size_t at = 0; at < samples.size(); at += piece) {
        const size_t n = std::min(piece, samples.size() - at);
        for (const HeardSound& s : follower.feed(std::span(samples).subspan(at, n))) heard.push_back(s);
    }
    return heard;
}

}  // namespace

TEST(SoundFollower, HearsEachSoundWhereItIsWithItsPitch) {
    const struct {
        const char* name;
        std::vector<Burst> played;
        std::vector<Burst> heard;  // lengthMs: where it ends, less its start
    } cases[] = {
        {"three tones",
         {{500, 600, 440}, {2000, 400, 620}, {3100, 700, 880}},
         {{500, 600, 440}, {2000, 400, 620}, {3100, 700, 880}}},
        {"a click is no sound", {{300, 40, 500}, {1000, 300, 500}}, {{1000, 300, 500}}},
        {"a sound still going at the end is not ended", {{200, 300, 700}, {4600, 400, 700}}, {{200, 300, 700}}},
        {"two tones 200 ms apart stay two", {{400, 300, 300}, {900, 300, 900}}, {{400, 300, 300}, {900, 300, 900}}},
        // A player that a busy machine starved leaves a short gap in a tone.
        {"a tone with a 60 ms gap is one sound of its pitch", {{500, 300, 850}, {860, 300, 850}}, {{500, 660, 850}}},
    };
    for (const auto& c : cases) {
        const auto samples = stream(5000, c.played);
        for (const size_t piece : {size_t(640), size_t(333)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const auto heard = hear(samples, piece);
            ASSERT_EQ(heard.size(), c.heard.size());
            for (size_t i = 0; i < heard.size(); ++i) {
                EXPECT_NEAR(heard[i].startMs, c.heard[i].startMs, 10);
                EXPECT_NEAR(heard[i].endMs, c.heard[i].startMs + c.heard[i].lengthMs, 10);
                EXPECT_NEAR(heard[i].pitchHz, c.heard[i].hz, 10);
            }
        }
    }
}

TEST(SoundFollower, QuietAudioIsNoSound) {
    EXPECT_TRUE(hear(stream(3000, {{500, 1000, 440}}, 0.01), 640).empty()) << "below the floor";
}
