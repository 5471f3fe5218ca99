// The WAV writer's exact header and close result, and the RIFF reader behind
// getWavDuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runner/audio/wav_reader.h"
#include "runner/audio/wav_writer.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;

namespace {

// Every test gets a new fixture object and with it its own TestDir, so tests can reuse short file
// names.
class WavFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file(name); }

    TestDir dir{"sv_wav"};
};

TEST_F(WavFileTest, HeaderHasPlaceholdersUntilCloseThenExactSizes) {
    WavWriter writer;
    ASSERT_TRUE(writer.open(path("a.wav"), 16000, 1, 16));
    writer.write(std::vector<int16_t>{1, -2, 0x7FFF});
    // An empty write must add no bytes; the size check below counts only the three samples, 6
    // bytes after the 44 of the header.
    writer.write({});
    auto open = readFileBytes(path("a.wav"));
    ASSERT_EQ(open.size(), 44u + 6);
    // 36 is the RIFF size of a file without audio, the 44 header bytes less the first 8.
    EXPECT_EQ(readU32le(open, 4), 36u) << "RIFF size stays a placeholder while recording";
    EXPECT_EQ(readU32le(open, 40), 0u);

    const WavCloseResult closed = writer.close();
    // The fields are success, duration and size. Three samples are far less than a second, so the
    // duration is 0, and the size is 44 + 6.
    EXPECT_EQ(closed, (WavCloseResult{0, 0, 50}));
    const auto bytes = readFileBytes(path("a.wav"));
    // All numbers are little-endian: 42 is 36 + 6, 0x3E80 is 16000 samples per second, 0x7D00 is
    // 32000 bytes per second, and -2 is stored as FE FF.
    const std::vector<uint8_t> expected = {'R', 'I', 'F',  'F',  42, 0, 0, 0,    'W',  'A',  'V', 'E',  'f',
                                           'm', 't', ' ',  16,   0,  0, 0, 1,    0,    1,    0,   0x80, 0x3E,
                                           0,   0,   0x00, 0x7D, 0,  0, 2, 0,    16,   0,    'd', 'a',  't',
                                           'a', 6,   0,    0,    0,  1, 0, 0xFE, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(writer.close(), WavCloseResult{}) << "a second close finds no file";
}

struct DurationCase {
    size_t samples;
    int32_t durationMs;
};
void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.samples << " samples"; }
// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class WavCloseDurationTest : public WavFileTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(WavCloseDurationTest, DurationIsWholeSecondsAndSizeIsTheFile) {
    WavWriter writer;
    ASSERT_TRUE(writer.open(path("d.wav"), 16000, 1, 16));
    const std::vector<int16_t> block(16000, 7);
    // Blocks of up to one second are written until nothing is left; with zero samples the loop
    // never runs and the file is a bare header.
    for (size_t left = GetParam().samples; left > 0;) {
        const size_t n = std::min(left, block.size());
        writer.write(std::span(block).first(n));
        left -= n;
    }
    const auto closed = writer.close();
    EXPECT_EQ(closed.success, 0);
    EXPECT_EQ(closed.duration, GetParam().durationMs);
    EXPECT_EQ(closed.size, int32_t(44 + 2 * GetParam().samples));
    EXPECT_EQ(fs::file_size(path("d.wav")), 44 + 2 * GetParam().samples);
    // The reader counts milliseconds where the close result counts whole seconds: 959840 samples
    // give 59990 here but 59000 above.
    EXPECT_EQ(getWavDuration(path("d.wav")), int64_t(GetParam().samples * 1000 / 16000));
}

// The lengths sit on and just below a second and a minute, where rounding up instead of down would
// show.
INSTANTIATE_TEST_SUITE_P(Lengths, WavCloseDurationTest,
                         ::testing::Values(DurationCase{0, 0}, DurationCase{15999, 0}, DurationCase{16000, 1000},
                                           DurationCase{959840, 59000}, DurationCase{960000, 60000}));

// The parent folder does not exist and open does not create it. The writer must still accept the
// later calls, and close reports the failure as -1.
TEST_F(WavFileTest, UncreatableFileMakesWritesNoOpsAndCloseFail) {
    WavWriter writer;
    EXPECT_FALSE(writer.open(path("missing/dir/x.wav"), 16000, 1, 16));
    writer.write(std::vector<int16_t>{1, 2});
    EXPECT_EQ(writer.close(), (WavCloseResult{-1, 0, 0}));
}

struct WavReaderCase {
    const char* name;
    std::string content;  // the file's bytes
    int64_t durationMs;
};
void PrintTo(const WavReaderCase& c, std::ostream* os) { *os << c.name; }
class WavReaderTest : public WavFileTest, public ::testing::WithParamInterface<WavReaderCase> {};

TEST_P(WavReaderTest, ReadsDurationFromChunks) {
    {
        // The inner scope closes the stream, so the bytes are flushed before the reader opens the
        // file.
        std::ofstream out(path("r.wav"), std::ios::binary);
        out << GetParam().content;
    }
    EXPECT_EQ(getWavDuration(path("r.wav")), GetParam().durationMs);
}

std::string pcm(size_t bytes) { return std::string(bytes, '\x01'); }
// Offset 36 lies after the 12 RIFF bytes and the 24 of the format chunk, right before the data
// chunk.
std::string withChunk(std::string header, const std::string& chunk) { return header.insert(36, chunk); }

// Durations are data bytes over bytes per second: 176000 / 32000 is 5.5 s. A data size of 0 or one
// past the end falls back to the bytes present. The LIST chunk states 3 bytes but occupies 4, as
// RIFF pads odd chunks to an even length. Literals with zero bytes need an explicit length, or the
// string would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Files, WavReaderTest,
    ::testing::Values(WavReaderCase{"FiveAndAHalfSeconds", wavHeader(16000, 1, 16, 176000) + pcm(176000), 5500},
                      WavReaderCase{"StereoFortyEightK", wavHeader(48000, 2, 16, 192000) + pcm(192000), 1000},
                      WavReaderCase{"UnclosedRecordingCountsPresentBytes", wavHeader(16000, 1, 16, 0) + pcm(64000), 2000},
                      WavReaderCase{"DataSizeBeyondFileIsClamped", wavHeader(16000, 1, 16, 999999) + pcm(32000), 1000},
                      WavReaderCase{"SkipsOtherChunks",
                                 withChunk(wavHeader(16000, 1, 16, 32000), std::string("LIST\x03\0\0\0abc\0", 12)) +
                                     pcm(32000),
                                 1000},
                      WavReaderCase{"TextFile", "just some words, not audio at all", -1},
                      WavReaderCase{"DataBeforeFormat", std::string("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20), -1},
                      WavReaderCase{"TruncatedFormat", std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22), -1},
                      WavReaderCase{"Empty", "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is -1 as for unreadable content, distinct from the 0 of a valid file without audio.
TEST_F(WavFileTest, MissingFileHasNoDuration) { EXPECT_EQ(getWavDuration(path("nope.wav")), -1); }

}  // namespace
