// Sample conversion: the 16-bit mapping, the downmix weights, the
// streaming converter's length over a whole stream and, at whole multiples
// of 16 kHz, its samples against libsamplerate's linear converter.
#include <gtest/gtest.h>
#include <samplerate.h>

#include <cmath>
#include <numeric>

#include "runner/audio/sample_convert.h"

namespace {

// Each case pairs one float sample with the exact integer expected, so the comparison leaves no
// tolerance for a different rounding rule.
struct Int16Case {
    float in;
    int16_t out;
};
// GoogleTest finds this overload by the argument's type and uses it to print the parameter;
// without it a failing case would show as raw bytes.
void PrintTo(const Int16Case& c, std::ostream* os) { *os << c.in; }
class FloatToInt16Test : public ::testing::TestWithParam<Int16Case> {};

TEST_P(FloatToInt16Test, ClampsScalesAndTruncates) { EXPECT_EQ(floatToInt16(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Samples, FloatToInt16Test,
                         ::testing::Values(Int16Case{0.0f, 0}, Int16Case{0.5f, 16383}, Int16Case{-0.5f, -16383},
                                           Int16Case{1.0f, 32767}, Int16Case{-1.0f, -32767}, Int16Case{1.5f, 32767},
                                           Int16Case{-2.0f, -32767}, Int16Case{0.00002f, 0}));

struct DownmixCase {
    const char* name;
    std::vector<float> in;
    int channels;
    std::vector<float> out;
};
void PrintTo(const DownmixCase& c, std::ostream* os) { *os << c.name; }
class DownmixTest : public ::testing::TestWithParam<DownmixCase> {};

TEST_P(DownmixTest, WeighsTheFirstTwoChannels) {
    const auto& c = GetParam();
    const auto mono = downmixToMono(c.in, c.channels);
    // The loop below indexes the expected values by the result's size, so a mismatch has to end
    // the test here.
    ASSERT_EQ(mono.size(), c.out.size());
    for (size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.out[i]) << i;
}

// The stereo frames (1, 0) and (0, 1) isolate the weights 0.7 and 0.3. With six channels, 0.7 +
// 0.3 gives 1.0 and the nines add nothing. Input that does not divide into whole frames gives an
// empty result, even though {1, 1, 1} starts with a complete stereo frame. Nine channels and zero
// channels are refused the same way.
INSTANTIATE_TEST_SUITE_P(Layouts, DownmixTest,
                         ::testing::Values(DownmixCase{"Mono", {0.1f, -0.2f}, 1, {0.1f, -0.2f}},
                                           DownmixCase{"Stereo", {1.0f, 0.0f, 0.0f, 1.0f}, 2, {0.7f, 0.3f}},
                                           DownmixCase{"SixChannelsUseTwo", {1, 1, 9, 9, 9, 9}, 6, {1.0f}},
                                           DownmixCase{"PartialFrame", {1, 1, 1}, 2, {}},
                                           DownmixCase{"Empty", {}, 2, {}},
                                           DownmixCase{"TooManyChannels", std::vector<float>(9, 0.0f), 9, {}},
                                           DownmixCase{"NoChannels", {1.0f}, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StreamCase {
    int rate;
    int channels;
    size_t packetFrames;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.rate << " Hz x" << c.channels; }
class ConverterStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Ten seconds delivered in device-sized packets must come out as ten seconds:
// converting each packet on its own would add about one sample per packet.
TEST_P(ConverterStreamTest, OutputLengthTracksInputTime) {
    const auto c = GetParam();
    Mono16kConverter converter(c.rate, c.channels);
    ASSERT_TRUE(converter.isValid());
    const size_t totalFrames = size_t(c.rate) * 10;
    size_t produced = 0;
    double energy = 0;
    std::vector<float> packet;
    for (size_t frame = 0; frame < totalFrames;) {
        // The last packet may be shorter: 480000 frames in packets of 333 leave 147 for the end.
        const size_t n = std::min(c.packetFrames, totalFrames - frame);
        // Zeroing the whole packet keeps every channel but the first silent, which is what makes
        // the expected level below depend on the first weight alone.
        packet.assign(n * size_t(c.channels), 0.0f);
        // The phase comes from the position in the whole stream, not in the packet, so the sine
        // runs on without a jump at packet borders.
        for (size_t i = 0; i < n; ++i)
            packet[i * size_t(c.channels)] = 0.5f * std::sin(2 * M_PI * 440.0 * double(frame + i) / c.rate);
        const auto out = converter.convert(packet);
        produced += out.size();
        for (float x : out) energy += double(x) * x;
        frame += n;
    }
    // Ten seconds at 16 kHz are 160000 samples. At 48000 Hz in packets of 480 there are 1000
    // packets, so one extra sample for each would miss the tolerance of 4 by far.
    EXPECT_NEAR(double(produced), 160000.0, 4.0);
    // A 0.5 amplitude sine on the first channel, weighted 0.7 when there are others.
    const double amplitude = c.channels == 1 ? 0.5 : 0.7 * 0.5;
    // The root mean square of a sine is its amplitude divided by the square root of two: about
    // 0.354 for mono and 0.247 for 0.35. This catches output of the right length but the wrong
    // level.
    EXPECT_NEAR(std::sqrt(energy / double(produced)), amplitude / std::sqrt(2.0), 0.01);
}

// The packet sizes include ones that do not divide evenly into output samples: 7 frames at 96000
// Hz are only a little more than one sample at 16 kHz, so the position between samples must
// survive from call to call.
INSTANTIATE_TEST_SUITE_P(Devices, ConverterStreamTest,
                         ::testing::Values(StreamCase{48000, 2, 480}, StreamCase{44100, 2, 441},
                                           StreamCase{44100, 1, 1024}, StreamCase{48000, 6, 333},
                                           StreamCase{16000, 1, 160}, StreamCase{96000, 2, 7}));

// libsamplerate's linear converter over the downmix, one call per packet:
// what the converter gives at any rate.
std::vector<float> convertLinearReference(int rate, int channels, const std::vector<std::vector<float>>& packets) {
    int error = 0;
    // One state serves all packets, since it carries the last input sample and the fractional
    // position over to the next call.
    SRC_STATE* state = src_new(SRC_LINEAR, 1, &error);
    std::vector<float> all;
    for (const auto& packet : packets) {
        const std::vector<float> mono = downmixToMono(packet, channels);
        // The rates tested here are all above 16 kHz, so the output is shorter than the input; the
        // extra 16 leave room even for tiny packets.
        std::vector<float> out(mono.size() + 16);
        // Zero initialisation leaves end_of_input at 0, which tells the library that more packets
        // follow.
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = long(mono.size());
        data.data_out = out.data();
        data.output_frames = long(out.size());
        data.src_ratio = double(kTargetRate) / rate;
        EXPECT_EQ(src_process(state, &data), 0);
        // Input left unused would be lost, because the next round moves on to the next packet.
        // These checks are EXPECT because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(data.input_frames_used, data.input_frames);
        // Only the generated frames count; the rest of the buffer is padding.
        all.insert(all.end(), out.begin(), out.begin() + data.output_frames_gen);
    }
    src_delete(state);
    return all;
}

struct SampleCase {
    int rate;
    int channels;
    std::vector<size_t> packetFrames;  // repeated over the stream
};
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.rate << " Hz x" << c.channels; }
class ConverterSampleTest : public ::testing::TestWithParam<SampleCase> {};

// The same samples as the linear converter, however the packets cut the
// stream: a sample off by one position or one packet late differs at once.
TEST_P(ConverterSampleTest, GivesTheLinearConvertersSamples) {
    const auto c = GetParam();
    std::vector<std::vector<float>> packets;
    uint32_t seed = 7;
    size_t frame = 0;
    // Packets are added whole until half a second is reached, so the stream may run slightly past
    // it.
    for (size_t n = 0; frame < size_t(c.rate) / 2; ++n) {
        const size_t frames = c.packetFrames[n % c.packetFrames.size()];
        std::vector<float> packet(frames * size_t(c.channels));
        // A fixed seed makes the noise the same on each run. Noise is used because neighbouring
        // values differ, whereas a smooth signal could hide a shift by one sample.
        for (float& x : packet) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed are centred and scaled to the range from -1 up to but
            // not including 1: 0 becomes -1.0 and 8388608 becomes 0. A float holds each of these
            // values exactly.
            x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        }
        packets.push_back(std::move(packet));
        frame += frames;
    }
    Mono16kConverter converter(c.rate, c.channels);
    ASSERT_TRUE(converter.isValid());
    std::vector<float> ours;
    for (const auto& packet : packets) {
        const auto out = converter.convert(packet);
        ours.insert(ours.end(), out.begin(), out.end());
    }
    const std::vector<float> reference = convertLinearReference(c.rate, c.channels, packets);
    ASSERT_EQ(ours.size(), reference.size());
    // The comparison is exact, so the converter has to match the reference's arithmetic bit for
    // bit; stopping at the first difference shows where the two streams part.
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], reference[i]) << "sample " << i;
}

// Mixed packet sizes move the cuts around. At 48000 Hz three input frames make one output sample,
// so a packet of 2 can yield none and its frames must count toward the next.
INSTANTIATE_TEST_SUITE_P(Rates, ConverterSampleTest,
                         ::testing::Values(SampleCase{48000, 2, {480}}, SampleCase{48000, 2, {7, 2, 1000, 3, 480, 5}},
                                           SampleCase{48000, 6, {333, 2}}, SampleCase{48000, 1, {441, 4}},
                                           SampleCase{32000, 2, {320, 3}}, SampleCase{96000, 2, {960, 11}},
                                           SampleCase{44100, 2, {441, 5}}));

TEST(ConverterTest, RefusesImpossibleFormats) {
    EXPECT_FALSE(Mono16kConverter(0, 2).isValid());
    EXPECT_FALSE(Mono16kConverter(48000, 9).isValid());
    Mono16kConverter stereo(48000, 2);
    EXPECT_TRUE(stereo.convert(std::vector<float>{1, 2, 3}).empty()) << "a partial frame is dropped";
}

}  // namespace
