// Our WAV reader and the decoder without a sound server: which headers play
// and which are refused, truncated data, the sample conversions, and the
// tempo change that keeps the pitch.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/services/player/playback_decoder.h"
#include "app/services/player/wav_stream_reader.h"
#include "tests/app/services/player/wav_fixture.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/test_dir.h"

namespace {

// The reader counts in frames and the buffer in samples, so a block holds 1000 frames times the
// channel count. The loop ends at the first read that returns 0, and the result is interleaved
// samples, not frames.
std::vector<float> readAll(WavStreamReader& reader) {
    std::vector<float> out, block(1000 * size_t(reader.format().channels));
    while (size_t got = reader.read(block.data(), 1000))
        out.insert(out.end(), block.begin(), block.begin() + long(got) * reader.format().channels);
    return out;
}

}  // namespace

TEST(AudioPlayerReaderTest, HeadersThatPlayAndHeadersThatAreRefused) {
    TestDir dir("sv_wav_reader");
    const auto samples = toneSamples({{440, 0.5}});  // 8000 frames
    struct Case {
        const char* name;
        WavSpec spec;
        bool opens;
        std::int64_t frames;
    };
    // The expected count comes from the bytes really there. With claimedExtra at 64000 the header
    // claims 80000 bytes while 16000 follow, which is still 8000 mono 16 bit frames. Stereo 24 bit
    // takes 6 bytes a frame, so its 48000 bytes are 8000 frames too.
    const Case cases[] = {
        {"host format with an extra chunk", WavSpec{}, true, 8000},
        {"no extra chunk", WavSpec{.extraChunk = false}, true, 8000},
        {"data size beyond the file", WavSpec{.claimedExtra = 64'000}, true, 8000},
        {"stereo 24 bit", WavSpec{.channels = 2, .bits = 24}, true, 8000},
        {"8 bit", WavSpec{.bits = 8}, true, 8000},
        {"ADPCM", WavSpec{.formatTag = 2}, false, 0},
        {"12 bit", WavSpec{.bits = 12}, false, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".wav");
        writeWav(path, samples, c.spec);
        auto opened = WavStreamReader::open(path);
        EXPECT_EQ(opened.isOk(), c.opens) << c.name << ": " << opened.error();
        // A refused header has no reader to ask, so the frame count is checked only for a result
        // that opened and was meant to.
        if (opened && c.opens) {
            EXPECT_EQ(opened.value()->frames(), c.frames) << c.name;
        }
    }
    EXPECT_FALSE(WavStreamReader::open(dir.file("missing.wav")));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line opens it.
    std::ofstream(dir.file("text.wav")) << "not a wave file at all";
    EXPECT_FALSE(WavStreamReader::open(dir.file("text.wav")));
    // A header cut off before its data chunk.
    std::ofstream(dir.file("cut.wav"), std::ios::binary).write("RIFF\0\0\0\0WAVEfmt ", 16);
    EXPECT_FALSE(WavStreamReader::open(dir.file("cut.wav")));
}

TEST(AudioPlayerReaderTest, ConvertsSamplesAndSeeks) {
    TestDir dir("sv_wav_convert");
    const std::vector<std::int16_t> ramp = {0, 16384, -16384, 32767, -32768};
    // The casts make the list hold uint16_t values. With plain ints the braces of WavSpec below
    // would reject bits as a narrowing conversion.
    for (const std::uint16_t bits : {std::uint16_t(16), std::uint16_t(24), std::uint16_t(8)}) {
        const std::string path = dir.file("ramp" + std::to_string(bits) + ".wav");
        writeWav(path, ramp, WavSpec{.bits = bits});
        auto reader = std::move(WavStreamReader::open(path)).value();
        const auto got = readAll(*reader);
        ASSERT_EQ(got.size(), ramp.size()) << bits;
        // The tolerance covers the 8 bit file, where only the high byte is stored: 32767 becomes
        // 255, or 127/128 = 0.992, about 0.008 below the full value.
        for (size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(got[i], ramp[i] / 32768.0, 0.01) << bits << " #" << i;
        // readAll has left the reader at the end, so this also shows that a seek goes back. Frame
        // 3 is the 32767 sample.
        reader->seekFrame(3);
        float one = 0;
        EXPECT_EQ(reader->read(&one, 1), 1u);
        EXPECT_NEAR(one, 32767 / 32768.0, 0.01);
        reader->seekFrame(99);
        EXPECT_EQ(reader->read(&one, 1), 0u) << "a seek past the end reads nothing";
    }
}

TEST(AudioPlayerReaderTest, FloatSamplesAreLevelsInRangeAndANaNIsSilence) {
    TestDir dir("sv_wav_float");
    const std::vector<float> stored = {0.25f, std::numeric_limits<float>::quiet_NaN(), 2.0f,
                                       -std::numeric_limits<float>::infinity(), -0.5f};
    // writeWav takes only 16 bit samples, so the float header is spelled out here. The explicit 40
    // keeps the zero bytes that would otherwise end the string; the data size, 5 * 4 = 20, is
    // appended after it.
    std::string file("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x03\0\x01\0\x80\x3e\0\0\0\xfa\0\0\x04\0\x20\0data", 40);
    const std::uint32_t size = std::uint32_t(stored.size() * sizeof(float));
    file.append(reinterpret_cast<const char*>(&size), 4);
    file.append(reinterpret_cast<const char*>(stored.data()), size);
    const std::string path = dir.file("float.wav");
    std::ofstream(path, std::ios::binary) << file;
    auto opened = WavStreamReader::open(path);
    ASSERT_TRUE(opened.isOk()) << opened.error();
    EXPECT_TRUE(opened.value()->format().isFloat);
    // NaN reads as 0, while 2.0 and minus infinity are held to 1 and -1. Exact comparison works
    // because 0.25 and -0.5 have exact float values.
    EXPECT_EQ(readAll(*opened.value()), (std::vector<float>{0.25f, 0.0f, 1.0f, -1.0f, -0.5f}));
}

TEST(AudioPlayerReaderTest, DecoderChangesTempoAndKeepsThePitch) {
    TestDir dir("sv_decoder");
    const std::string path = dir.file("tone.wav");
    writeWav(path, toneSamples({{500, 2.0}}));
    struct Case {
        double rate;
    };
    for (const Case c : {Case{1.0}, Case{2.0}, Case{0.75}, Case{1.25}}) {
        PlaybackDecoder decoder(std::move(WavStreamReader::open(path)).value());
        decoder.restart(std::chrono::milliseconds(0), c.rate);
        std::vector<float> out(512);
        std::vector<std::int16_t> all;
        while (size_t got = decoder.produce(out.data(), out.size()))
            for (size_t i = 0; i < got; ++i) all.push_back(std::int16_t(out[i] * 32767));
        // At rate 2.0 the 32000 source samples should give about 16000, give or take 800; at 0.75
        // about 42667. The margin leaves room for a stretcher that works in blocks.
        EXPECT_NEAR(double(all.size()), 32000 / c.rate, 32000 / c.rate * 0.05) << c.rate;
        // Plain resampling would move the tone, to 625 Hz at 1.25 or 375 Hz at 0.75, far outside
        // the 6 Hz allowed.
        EXPECT_NEAR(strongestFrequency(all, all.size() / 4, all.size() / 2, 16000, 300, 800), 500, 6) << c.rate;
        EXPECT_TRUE(decoder.finished());
    }
    // A restart in the middle drops what was queued: the rest is the file from there.
    PlaybackDecoder decoder(std::move(WavStreamReader::open(path)).value());
    decoder.restart(std::chrono::milliseconds(0), 2.0);
    std::vector<float> out(4096);
    decoder.produce(out.data(), out.size());
    decoder.restart(std::chrono::milliseconds(1500), 1.0);
    size_t total = 0;
    while (size_t got = decoder.produce(out.data(), out.size())) total += got;
    // From 1.5 s to the end of 2 s is 0.5 * 16000 = 8000 samples. The count is exact at rate 1.0,
    // so even one sample left over from the first run would show.
    EXPECT_EQ(total, 8000u);
}
