// The recording back end fed straight through its mixer: the WAV file, the
// PCM and Opus callbacks and the Opus packet file, which must decode back to
// audio of the right length and energy.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <tuple>

#include "runner/audio/audio_factory.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/killed_child.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;

namespace {

// `offset` is the position in the whole signal, so consecutive pieces join without a jump in
// phase: tone(1000, 1000) goes on where tone(1000, 0) ended. The sample rate is fixed at 16 kHz.
std::vector<float> tone(size_t samples, size_t offset, double hz = 440, float amplitude = 0.5f) {
    std::vector<float> out(samples);
    for (size_t i = 0; i < samples; ++i)
        out[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(offset + i) / 16000.0));
    return out;
}

class AudioFactoryTest : public ::testing::Test {
protected:
    // Feeds the speaker side in chunks of `chunk` samples, `total` samples in all.
    void feedSpeaker(AudioFactory& factory, size_t total, size_t chunk) {
        // The last piece is cut to what is left: 32639 samples in chunks of 1000 make 32 full
        // pushes and one of 639. Passing `at` as the offset keeps it one continuous tone, which
        // the frequency check on the decoded audio relies on.
        for (size_t at = 0; at < total; at += chunk) factory.mixer().pushSpeaker(tone(std::min(chunk, total - at), at));
    }

    // Declared before the two paths because their initialisers call it.
    TestDir dir{"sv_factory"};
    std::string wav = dir.file("rec.wav");
    std::string opus = dir.file("rec.opus");
};

TEST_F(AudioFactoryTest, OpusFileHoldsFramedPacketsThatDecodeBack) {
    std::vector<std::vector<uint8_t>> events;
    size_t opusFrames = 0;
    {
        AudioFactory factory(nullptr, nullptr, wav, opus, false);
        factory.setOpusCallback(
            [&](std::span<const uint8_t> framed) { events.emplace_back(framed.begin(), framed.end()); });
        // Two seconds in speaker-sized pieces that do not line up with Opus frames, plus 639 more.
        feedSpeaker(factory, 32000 + 639, 1000);
        const auto closed = factory.stop();
        // The duration counts whole seconds: 32639 samples last about 2040 ms and are reported as
        // 2000. The size is exact, the 44-byte header plus 2 bytes for each sample, including the
        // 639 that fill no Opus frame.
        EXPECT_EQ(closed, (WavCloseResult{0, 2000, int32_t(44 + 2 * (32000 + 639))}));
        opusFrames = 32000 / 640;
    }
    const auto records = opusRecords(opus);
    ASSERT_EQ(records.size(), opusFrames) << "the 639 samples short of a frame are in no packet";
    EXPECT_EQ(records, events) << "each file record is byte for byte one event";

    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<int16_t> decoded;
    for (const auto& record : records) {
        // Each record starts with a two-byte length, high byte first, which does not count itself;
        // hence the 2 added in the next check.
        const size_t length = (size_t(record[0]) << 8) | record[1];
        ASSERT_EQ(length + 2, record.size());
        // The largest Opus frame is 1275 bytes, and the packet's leading TOC byte makes it 1276.
        ASSERT_LE(length, 1276u);
        int16_t pcm[640];
        // A packet must decode to the full 640 samples, 40 ms at 16 kHz, so the 50 records give
        // back exactly the 32000 samples that filled frames.
        const int n = opus_decode(decoder, record.data() + 2, int32_t(length), pcm, 640, 0);
        ASSERT_EQ(n, 640);
        decoded.insert(decoded.end(), pcm, pcm + n);
    }
    opus_decoder_destroy(decoder);
    ASSERT_EQ(decoded.size(), 32000u);
    // 0.5 amplitude sine: RMS 0.354 of full scale; skip the encoder's start-up.
    EXPECT_NEAR(rms(decoded, 3200), 32767 * 0.5 / std::sqrt(2.0), 32767 * 0.05);
    EXPECT_NEAR(strongestFrequency(decoded, 3200, decoded.size(), 16000), 440, 4);

    const auto wavData = wavSamples(wav);
    ASSERT_EQ(wavData.size(), 32000u + 639);
    // The tone starts at zero, which would match under many wrong scalings. The fifth sample is
    // about 0.32, so it does test the conversion to 16 bits.
    EXPECT_EQ(wavData[4], floatToInt16(tone(5, 0)[4]));
}

TEST_F(AudioFactoryTest, PcmOfAChunkComesBeforeItsOpusPackets) {
    AudioFactory factory(nullptr, nullptr, wav, opus, true);
    std::vector<std::pair<char, size_t>> seen;  // kind and bytes or samples
    factory.setPcmCallback([&](std::span<const int16_t> pcm) { seen.emplace_back('P', pcm.size()); });
    factory.setOpusCallback([&](std::span<const uint8_t> framed) {
        ASSERT_GE(framed.size(), 3u);
        // The parentheses are needed because + binds tighter than | in C++; without them the 2
        // would be added to the low byte before the bytes are joined.
        EXPECT_EQ((size_t(framed[0]) << 8 | framed[1]) + 2, framed.size());
        seen.emplace_back('O', framed.size());
    });
    factory.mixer().pushMic(tone(1920, 0, 1000));
    factory.mixer().pushSpeaker(tone(3200 + 1920, 0));
    // Of the 5120 speaker samples pushed, 2560 come out here, in four chunks of 640. Each chunk
    // fills one Opus frame exactly, so PCM and packet events must alternate strictly, eight in
    // all.
    ASSERT_EQ(seen.size(), 8u) << "the speaker after the lead, in four chunks";
    for (size_t i = 0; i < seen.size(); i += 2) {
        EXPECT_EQ(seen[i], (std::pair<char, size_t>('P', 640))) << "with the microphone on, chunks are 640 samples";
        // The size of a packet depends on the encoder, so just its kind is compared.
        EXPECT_EQ(seen[i + 1].first, 'O');
    }
}

// The speaker samples that do not fill a chunk yet belong to the recording too.
TEST_F(AudioFactoryTest, StopWritesWhatTheMixerHolds) {
    AudioFactory factory(nullptr, nullptr, wav, opus, true);
    factory.mixer().pushMic(tone(3200, 0, 1000));
    // The first 2560 samples are the lead and are not written, the next 640 fill a chunk, and the
    // last 300 stay in the mixer until stop() flushes them. The file therefore ends with 940
    // samples, 1924 bytes with its header.
    factory.mixer().pushSpeaker(tone(2560 + 640 + 300, 0));
    EXPECT_EQ(factory.stop().success, 0);
    EXPECT_EQ(fs::file_size(wav), 44u + 2 * (640 + 300));
}

TEST_F(AudioFactoryTest, StopEndsOutputAndASecondStopFindsNothing) {
    AudioFactory factory(nullptr, nullptr, wav, opus, false);
    int pcm = 0;
    factory.setPcmCallback([&](std::span<const int16_t>) { ++pcm; });
    feedSpeaker(factory, 640, 640);
    EXPECT_EQ(factory.stop().success, 0);
    // Fed after the stop, so these samples must reach neither the callback nor the file, whose
    // size below still covers the first 640 alone.
    feedSpeaker(factory, 640, 640);
    EXPECT_EQ(pcm, 1) << "nothing is emitted after stop";
    EXPECT_EQ(factory.stop(), (WavCloseResult{-1, 0, 0}));
    EXPECT_EQ(fs::file_size(wav), 44u + 1280);
}

TEST_F(AudioFactoryTest, FilesThatCannotBeCreatedLeaveTheLiveOutputsWorking) {
    // The directory `missing` is not created by the test, so opening either file in it fails.
    const std::string nowhere = dir.file("missing/x");
    AudioFactory factory(nullptr, nullptr, nowhere + ".wav", nowhere + ".opus", false);
    size_t pcm = 0, packets = 0;
    factory.setPcmCallback([&](std::span<const int16_t> s) { pcm += s.size(); });
    factory.setOpusCallback([&](std::span<const uint8_t>) { ++packets; });
    feedSpeaker(factory, 6400, 640);
    EXPECT_EQ(pcm, 6400u);
    EXPECT_EQ(packets, 10u);
    // No WAV file was opened, so stop() reports failure with no duration and no size, although the
    // callbacks received all 6400 samples and 10 packets.
    EXPECT_EQ(factory.stop(), (WavCloseResult{-1, 0, 0}));
}

// Writes to the packet file fail with EIO once it holds `room` bytes; the
// WAV file's writes pass.
FileWriteCalls failingPacketFile(size_t room) {
    FileWriteCalls calls;
    calls.write = [room](int fd, const void* data, size_t size) -> ssize_t {
        std::error_code ec;
        // A write call gets nothing but a descriptor, so the Linux link under /proc/self/fd is
        // read to learn which file it belongs to. The error_code overload keeps a failed lookup
        // from throwing inside the writer.
        const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        // A write that would pass the limit is refused whole, so the file never grows beyond
        // `room` and ends after the last write that fitted.
        if (target.extension() == ".opus" && fs::file_size(target, ec) + size > room) {
            // Follows the contract of POSIX write: -1 is returned and errno names the reason,
            // which becomes the "Input/output error" message in the test that uses this.
            errno = EIO;
            return -1;
        }
        return ::write(fd, data, size);
    };
    return calls;
}

TEST_F(AudioFactoryTest, AFailedPacketWriteStopsBothFilesAndIsReportedOnce) {
    AudioFactory factory(nullptr, nullptr, wav, opus, false, failingPacketFile(3000));
    std::vector<std::pair<WriteFailure, std::string>> errors;
    size_t pcm = 0, packets = 0, wavAtError = 0;
    factory.setPcmCallback([&](std::span<const int16_t>) { ++pcm; });
    factory.setOpusCallback([&](std::span<const uint8_t>) { ++packets; });
    factory.setErrorCallback([&](WriteFailure failure, const std::string& message) {
        errors.emplace_back(failure, message);
        // Notes how large the WAV file is at the moment of the failure; the test later compares
        // this with the final size to show that nothing was added.
        wavAtError = fs::file_size(wav);
    });
    feedSpeaker(factory, 32000, 640);
    const WavCloseResult closed = factory.stop();

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (std::pair<WriteFailure, std::string>(WriteFailure::IoError, "Input/output error")));
    // 32000 samples in pushes of 640 make 50 chunks and 50 packets. The callbacks must see all of
    // them, while the packet file stops short of 50 records.
    EXPECT_EQ(pcm, 50u) << "the live outputs go on";
    EXPECT_EQ(packets, 50u);
    const auto records = opusRecords(opus);
    ASSERT_FALSE(records.empty());
    EXPECT_LT(records.size(), 50u);
    EXPECT_LE(fs::file_size(opus), 3000u);

    const auto bytes = readFileBytes(wav);
    EXPECT_EQ(bytes.size(), wavAtError) << "the WAV file took nothing after the failure";
    // The size field in the header must match what the file holds, so closing after a failure
    // still completes the header.
    EXPECT_EQ(readU32le(bytes, 40), bytes.size() - 44);
    // 16 kHz mono at 2 bytes a sample is 32000 bytes a second. The integer division comes first
    // and drops the part second: 50000 bytes of data would give 1000 ms.
    EXPECT_EQ(closed, (WavCloseResult{0, int32_t((bytes.size() - 44) / 32000 * 1000), int32_t(bytes.size()),
                                      WriteFailure::IoError}));
    EXPECT_EQ(factory.stop(), WavCloseResult{}) << "a second stop reports nothing";
}

// Writes to the file with `extension` stop once it holds `room` bytes, as on
// a full disk: the write that reaches the limit is cut short there, the next
// fails with EIO. Other files pass.
FileWriteCalls fileFullAt(const std::string& extension, size_t room) {
    FileWriteCalls calls;
    calls.write = [extension, room](int fd, const void* data, size_t size) -> ssize_t {
        std::error_code ec;
        const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        if (target.extension() != extension) return ::write(fd, data, size);
        const uintmax_t held = fs::file_size(target, ec);
        // Once the file is full, the write fails outright. Returning 0 instead would be a write
        // that makes no progress and gives no reason.
        if (held >= room) {
            errno = EIO;
            return -1;
        }
        // Cuts the write at the limit: with room for 1501 bytes and 1400 held, a write of 300
        // stores 101 and returns 101. The caller's attempt at the rest then meets the EIO above.
        return ::write(fd, data, std::min<uintmax_t>(size, room - held));
    };
    return calls;
}

struct GatherFaultCase {
    const char* name;
    const char* extension;  // the file that fills up
    // Counted in bytes of the whole file, so for the WAV file it includes the 44-byte header.
    size_t room;
    size_t piece;  // speaker samples per push; with the microphone off, one chunk each
};
void PrintTo(const GatherFaultCase& c, std::ostream* os) { *os << c.name; }

class GatherFaultTest : public ::testing::TestWithParam<GatherFaultCase> {
protected:
    TestDir dir{"sv_gather"};
};

// The files are written in runs of several chunks, yet a failure must leave
// both exactly as writing each chunk and then its packets would have: the
// reference below replays the live outputs that way through the same fault.
TEST_P(GatherFaultTest, BothFilesEndWhereChunkByChunkWritingEnds) {
    const GatherFaultCase& c = GetParam();
    // The fault depends on nothing but a file's extension and current size, so the same calls make
    // the reference files fail at the same byte as the factory's.
    const FileWriteCalls calls = fileFullAt(c.extension, c.room);
    const std::string wav = dir.file("rec.wav"), opus = dir.file("rec.opus");
    std::vector<std::pair<char, std::vector<uint8_t>>> live;  // in order: 'P' chunk bytes, 'O' framed packets
    size_t errors = 0;
    WavCloseResult closed;
    {
        AudioFactory factory(nullptr, nullptr, wav, opus, false, calls);
        // The callback's span is copied as raw bytes, which lets chunks and packets share one list
        // in the order they were emitted. The replay below depends on that order.
        factory.setPcmCallback([&](std::span<const int16_t> pcm) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
            live.emplace_back('P', std::vector<uint8_t>(bytes, bytes + pcm.size_bytes()));
        });
        factory.setOpusCallback(
            [&](std::span<const uint8_t> framed) { live.emplace_back('O', std::vector(framed.begin(), framed.end())); });
        factory.setErrorCallback([&](WriteFailure, const std::string&) { ++errors; });
        // Three seconds of audio, 48 pushes of 1000 samples or 96 of 500, so every limit in the
        // cases is reached well before the end.
        for (size_t at = 0; at < 16000 * 3; at += c.piece) factory.mixer().pushSpeaker(tone(c.piece, at));
        closed = factory.stop();
    }

    const std::string refWav = dir.file("ref.wav"), refOpus = dir.file("ref.opus");
    WavCloseResult refClosed;
    {
        WavWriter wavWriter(calls);
        OpusUtil opusFile(calls);
        wavWriter.open(refWav, 16000, 1, 16);
        opusFile.open(refOpus);
        for (const auto& [kind, bytes] : live) {
            const bool taken =
                kind == 'P' ? wavWriter.write(std::span(reinterpret_cast<const int16_t*>(bytes.data()), bytes.size() / 2))
                            : opusFile.write(bytes);
            // The first refused write ends the replay for both files, since the factory too stops
            // both when either one fails. Going on with the other file would make the reference
            // longer.
            if (!taken) break;
        }
        refClosed = wavWriter.close();
    }
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(closed.failure, WriteFailure::IoError);
    const auto wavBytes = readFileBytes(wav);
    EXPECT_EQ(wavBytes, readFileBytes(refWav)) << "WAV of " << wavBytes.size() << " bytes";
    EXPECT_EQ(readFileBytes(opus), readFileBytes(refOpus)) << "Opus of " << fs::file_size(opus) << " bytes";
    // `failure` is left out of this comparison because it is checked on its own above.
    EXPECT_EQ(std::tie(closed.success, closed.duration, closed.size),
              std::tie(refClosed.success, refClosed.duration, refClosed.size));
}

// The limits fall at awkward places. 44 + 2 * 21000 + 1 takes 21 whole chunks and then half of the
// next sample, 20 lies inside the WAV header, and 1 splits the length prefix of the first packet.
// With pushes of 500, the first chunk fills no 640-sample frame, so some chunks have no packet.
INSTANTIATE_TEST_SUITE_P(
    Gathered, GatherFaultTest,
    ::testing::Values(GatherFaultCase{"WavFullInsideARunAndASample", ".wav", 44 + 2 * 21000 + 1, 1000},
                      GatherFaultCase{"WavFullAtItsHeader", ".wav", 20, 1000},
                      GatherFaultCase{"OpusFullInsideARun", ".opus", 1501, 1000},
                      GatherFaultCase{"OpusFullAtTheFirstPacket", ".opus", 1, 1000},
                      GatherFaultCase{"OpusFullWithChunksShorterThanAPacket", ".opus", 1201, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// Signals `ready` after `chunks` chunks have gone through a factory, then waits to be killed.
[[noreturn]] void gatherKilledChild(const std::string& wav, const std::string& opus, size_t chunks, int ready) {
    AudioFactory factory(nullptr, nullptr, wav, opus, false);
    for (size_t n = 0; n < chunks; ++n) factory.mixer().pushSpeaker(tone(640, n * 640));
    const char c = 1;
    // Tells the parent that all chunks have been pushed. The result is taken and ignored because
    // the child has nothing else to do if it fails.
    [[maybe_unused]] const auto sent = ::write(ready, &c, 1);
    // pause() returns after a handled signal, so it is called again. Staying here keeps the
    // factory from being stopped or destroyed, so what is on disk is just what it wrote while
    // recording.
    for (;;) ::pause();
}

TEST_F(AudioFactoryTest, AKilledRecordingLosesLessThanOneRunOfItsFiles) {
    // The counts vary so that the kill comes at different points of a gathered run, with different
    // amounts still unwritten.
    for (const size_t chunks : {3, 5, 51, 127}) {
        // An ASSERT inside a called function leaves just that function, so this macro is needed to
        // end the test if the child could not be run and killed.
        ASSERT_NO_FATAL_FAILURE(killWhenReady([&](int ready) { gatherKilledChild(wav, opus, chunks, ready); }));

        const size_t fed = chunks * 640;
        const auto samples = wavSamples(wav);
        EXPECT_LE(samples.size(), fed);
        EXPECT_LT(fed - samples.size(), AudioFactory::kGatherSamples) << chunks << " chunks";
        const auto records = opusRecords(opus);
        size_t recordBytes = 0;
        for (const auto& r : records) recordBytes += r.size();
        // Were the last record cut off, the file would hold bytes that belong to no whole record,
        // and the two sizes would differ.
        EXPECT_EQ(recordBytes, fs::file_size(opus)) << "whole records only";
        // Each push of 640 samples is one chunk and one packet, so equal totals mean that the two
        // files end at the same chunk.
        EXPECT_EQ(records.size() * 640, samples.size()) << "the packets of the same chunks";
    }
}

TEST(RecordingBatchTest, MapsRecordsAndSamplesToTheirChunks) {
    // Chunks of 1000, 300 and 700 samples; records of 10 and 20 bytes cut
    // from the first, none from the second, 30 bytes from the third.
    RecordingBatch batch;
    batch.addChunk(std::vector<int16_t>(1000));
    // A record belongs to the chunk added last, so the order of these calls decides the mapping:
    // both of these go to the first chunk, and the one of 300 samples gets none.
    batch.addRecord(std::vector<uint8_t>(10));
    batch.addRecord(std::vector<uint8_t>(20));
    batch.addChunk(std::vector<int16_t>(300));
    batch.addChunk(std::vector<int16_t>(700));
    batch.addRecord(std::vector<uint8_t>(30));
    ASSERT_EQ(batch.chunks(), 3u);
    ASSERT_EQ(batch.samples().size(), 2000u);
    ASSERT_EQ(batch.records().size(), 60u);

    struct Within {
        size_t samples, chunks;
    };
    // Counts just the chunks that fit completely: 999 samples hold none, 1000 the first, and 1299
    // are one short of the second. A number beyond the 2000 samples held gives all three.
    for (const auto& w : {Within{0, 0}, Within{999, 0}, Within{1000, 1}, Within{1299, 1}, Within{1300, 2},
                          Within{2000, 3}, Within{5000, 3}})
        EXPECT_EQ(batch.chunksWithin(w.samples), w.chunks) << w.samples << " samples";
    // Totals over the first `chunks` chunks. The second adds 300 samples but no record, so the
    // record bytes stay at 30 from one chunk to two, and reach 60 with the third.
    for (const auto& [chunks, samples, recordBytes] :
         {std::tuple<size_t, size_t, size_t>{0, 0, 0}, {1, 1000, 30}, {2, 1300, 30}, {3, 2000, 60}}) {
        EXPECT_EQ(batch.samplesOf(chunks), samples) << chunks << " chunks";
        EXPECT_EQ(batch.recordBytesOf(chunks), recordBytes) << chunks << " chunks";
    }
    // Byte 30 is the first of the third chunk's record, so the answer jumps from 0 to 2 and skips
    // the chunk without records. Byte 60 lies past the end and gives 3, the number of chunks.
    for (const auto& [offset, chunk] : {std::pair<size_t, size_t>{0, 0}, {9, 0}, {10, 0}, {29, 0}, {30, 2}, {59, 2}, {60, 3}})
        EXPECT_EQ(batch.chunkOfRecordByte(offset), chunk) << "byte " << offset;

    batch.clear();
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.records().empty());
}

TEST(OpusFramingTest, LengthIsBigEndian) {
    const std::vector<uint8_t> packet(300, 0xAB);
    const auto framed = framePacket(packet);
    ASSERT_EQ(framed.size(), 302u);
    // 300 is 0x012C, so the high byte 0x01 comes first, then 0x2C, and the packet itself starts at
    // index 2.
    EXPECT_EQ(framed[0], 0x01);
    EXPECT_EQ(framed[1], 0x2C);
    EXPECT_EQ(framed[2], 0xAB);
}

TEST(OpusUtilTest, EncodesOnlyWholeFramesOnAReadyEncoder) {
    OpusUtil opus;
    EXPECT_TRUE(opus.encode(std::vector<int16_t>(640)).empty()) << "not created yet";
    ASSERT_TRUE(opus.create(16000, 1));
    EXPECT_EQ(opus.frameSize(), 640);
    // A short frame is refused, not padded with silence, so the caller has to gather 640 samples
    // before it encodes.
    EXPECT_TRUE(opus.encode(std::vector<int16_t>(639)).empty());
    EXPECT_FALSE(opus.encode(std::vector<int16_t>(640)).empty());
    opus.release();
    // After release() the encoder is back in the state before create() and answers with an empty
    // packet.
    EXPECT_TRUE(opus.encode(std::vector<int16_t>(640)).empty());
    // Opus takes 8, 12, 16, 24 and 48 kHz, so create() must pass the library's refusal of 12345 on
    // as false.
    EXPECT_FALSE(opus.create(12345, 1)) << "libopus refuses the rate";
}

}  // namespace
