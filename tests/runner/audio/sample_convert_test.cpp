// Sample conversion: the 16-bit mapping, the downmix weights and the
// streaming converter's length over a whole stream.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "runner/audio/sample_convert.h"

namespace {

struct Int16Case {
    float in;
    int16_t out;
};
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
    ASSERT_EQ(mono.size(), c.out.size());
    for (size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.out[i]) << i;
}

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
        const size_t n = std::min(c.packetFrames, totalFrames - frame);
        packet.assign(n * size_t(c.channels), 0.0f);
        for (size_t i = 0; i < n; ++i)
            packet[i * size_t(c.channels)] = 0.5f * std::sin(2 * M_PI * 440.0 * double(frame + i) / c.rate);
        const auto out = converter.convert(packet);
        produced += out.size();
        for (float x : out) energy += double(x) * x;
        frame += n;
    }
    EXPECT_NEAR(double(produced), 160000.0, 4.0);
    // A 0.5 amplitude sine on the first channel, weighted 0.7 when there are others.
    const double amplitude = c.channels == 1 ? 0.5 : 0.7 * 0.5;
    EXPECT_NEAR(std::sqrt(energy / double(produced)), amplitude / std::sqrt(2.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Devices, ConverterStreamTest,
                         ::testing::Values(StreamCase{48000, 2, 480}, StreamCase{44100, 2, 441},
                                           StreamCase{44100, 1, 1024}, StreamCase{48000, 6, 333},
                                           StreamCase{16000, 1, 160}, StreamCase{96000, 2, 7}));

TEST(ConverterTest, RefusesImpossibleFormats) {
    EXPECT_FALSE(Mono16kConverter(0, 2).isValid());
    EXPECT_FALSE(Mono16kConverter(48000, 9).isValid());
    Mono16kConverter stereo(48000, 2);
    EXPECT_TRUE(stereo.convert(std::vector<float>{1, 2, 3}).empty()) << "a partial frame is dropped";
}

}  // namespace
