// The live stream's cutting of PCM into chunks, its limit of 512 waiting
// chunks, and the figures of its summary.

#include <gtest/gtest.h>

#include "app/services/usb/pcm_stream_buffer.h"

namespace {

// The table below writes many expected sizes as the literal 2560, so those cases have to change
// together with kChunkSize.
constexpr size_t kChunk = PcmStreamBuffer::kChunkSize;
constexpr size_t kMax = PcmStreamBuffer::kMaxWaiting;

// One step: add a buffer of `add` bytes, or take `take` chunks out.
struct Step {
    // Zero means that the step adds nothing. When both fields are set, the add comes first: {kMax
    // * kChunk, 1} fills the list and then takes one chunk out.
    size_t add = 0;
    size_t take = 0;
};

struct CutCase {
    const char* name;
    std::vector<Step> steps;
    // The result of the last add, even if chunks were taken out after it.
    PcmStreamBuffer::Added last;
    std::vector<size_t> waitingSizes;  // sizes of the first and last waiting chunk (or all, when few)
    size_t waiting;
    size_t cached;
    // Counts each chunk that was cut, including those then dropped for lack of room.
    int64_t chunks;
    int64_t dropped;
    int64_t notAdded;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PcmCut : public ::testing::TestWithParam<CutCase> {};

// Byte i is (from + i) * 7 cut to 8 bits, so ramp(2, 3) gives 21 and 28. Passing the number of
// bytes already made as `from` lets successive buffers continue one ramp.
std::vector<uint8_t> ramp(size_t size, size_t from) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((from + i) * 7);
    return bytes;
}

TEST_P(PcmCut, CutsCountsAndRefuses) {
    const CutCase& c = GetParam();
    PcmStreamBuffer buffer;
    PcmStreamBuffer::Added last{};
    size_t offset = 0;
    for (const Step& step : c.steps) {
        if (step.add) {
            last = buffer.add(ramp(step.add, offset));
            offset += step.add;
        }
        for (size_t i = 0; i < step.take; ++i) ASSERT_TRUE(buffer.takeFirst());
    }
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(buffer.waiting(), c.waiting);
    EXPECT_EQ(buffer.cached(), c.cached);
    EXPECT_EQ(buffer.chunks(), c.chunks);
    EXPECT_EQ(buffer.droppedChunks(), c.dropped);
    EXPECT_EQ(buffer.bytesNotAdded(), c.notAdded);
    // Empties the list, so the counters have to be read before it.
    const auto all = buffer.takeAll();
    std::vector<size_t> sizes;
    for (const auto& chunk : all) sizes.push_back(chunk.size());
    // Shortens long lists to their two ends, so that a full list needs two sizes in the table and
    // not one for each chunk.
    if (sizes.size() > 4) sizes = {sizes.front(), sizes.back()};
    EXPECT_EQ(sizes, c.waitingSizes);
}

// A cut also hands out the remainder: 3000 bytes give chunks of 2560 and 440 with nothing cached,
// while 1280 bytes wait in the cache until the next 1280 complete a chunk. An add to a full list
// is refused whole and counted in bytes. With one place left, three chunks are still a cut: one
// gets in, two are dropped, and the chunk count becomes kMax + 2.
INSTANTIATE_TEST_SUITE_P(
    Buffers, PcmCut,
    ::testing::Values(
        CutCase{"ShortBufferIsCached", {{1000}}, PcmStreamBuffer::Added::Cached, {}, 0, 1000, 0, 0, 0},
        CutCase{"ThreeThousandMakesTwoChunks", {{3000}}, PcmStreamBuffer::Added::Cut, {2560, 440}, 2, 0, 2, 0, 0},
        CutCase{"TwoHalvesMakeOneChunk", {{1280}, {1280}}, PcmStreamBuffer::Added::Cut, {2560}, 1, 0, 1, 0, 0},
        CutCase{"ExactMultiple", {{2 * kChunk}}, PcmStreamBuffer::Added::Cut, {2560, 2560}, 2, 0, 2, 0, 0},
        CutCase{"FullListRefusesAndCounts",
                {{kMax * kChunk}, {1280}},
                PcmStreamBuffer::Added::Refused,
                {2560, 2560},
                kMax,
                0,
                kMax,
                0,
                1280},
        CutCase{"ChunksBeyondTheLimitAreDropped",
                {{(kMax - 1) * kChunk}, {3 * kChunk}},
                PcmStreamBuffer::Added::Cut,
                {2560, 2560},
                kMax,
                0,
                kMax + 2,
                2,
                0},
        CutCase{"RoomAgainAfterTaking",
                {{kMax * kChunk, 1}, {100}},
                PcmStreamBuffer::Added::Cached,
                {2560, 2560},
                kMax - 1,
                100,
                kMax,
                0,
                0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcmStreamBuffer, KeepsTheBytesInOrderAcrossChunks) {
    PcmStreamBuffer buffer;
    std::vector<uint8_t> sent;
    // 700 bytes are cached and join the next 3000, and these 3700 are cut into 2560 and 1140. The
    // last two parts stay cached as 1910 bytes, which takeAll would miss without the flush.
    for (size_t size : {700u, 3000u, 1900u, 10u}) {
        const auto part = ramp(size, sent.size());
        sent.insert(sent.end(), part.begin(), part.end());
        buffer.add(part);
    }
    buffer.flushCache();
    std::vector<uint8_t> joined;
    for (const auto& chunk : buffer.takeAll()) joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(joined, sent);
}

TEST(PcmStreamBuffer, FlushCutsTheRestAsAShorterChunk) {
    PcmStreamBuffer buffer;
    buffer.add(ramp(2 * kChunk + 300, 0));  // cut: 2560, 2560, 300
    // Below one chunk, so it stays cached until the flush turns it into the fourth chunk.
    buffer.add(ramp(700, 0));
    buffer.flushCache();
    EXPECT_EQ(buffer.cached(), 0u);
    EXPECT_EQ(buffer.chunks(), 4);
    const auto all = buffer.takeAll();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back().size(), 700u);
}

// The 3000 bytes make two chunks and the 100 stay cached. clear() removes both, but the count of 2
// stands until resetCounters(), so the totals survive the loss of the data.
TEST(PcmStreamBuffer, ClearForgetsChunksAndCacheButKeepsCounters) {
    PcmStreamBuffer buffer;
    buffer.add(ramp(3000, 0));
    buffer.add(ramp(100, 0));
    buffer.clear();
    EXPECT_EQ(buffer.waiting(), 0u);
    EXPECT_EQ(buffer.cached(), 0u);
    EXPECT_EQ(buffer.chunks(), 2);
    buffer.resetCounters();
    EXPECT_EQ(buffer.chunks(), 0);
}

struct SummaryCase {
    const char* name;
    PcmStreamFigures figures;
    // Kept as text, so that the two decimals and the rounding are checked along with the value.
    const char* lossRate;
    const char* duration;
    const char* speed;
};
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class PcmSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(PcmSummary, GivesEveryLineWithoutDividingByZero) {
    const SummaryCase& c = GetParam();
    const QStringList lines = pcmStreamSummary(c.figures);
    // Has to be an ASSERT: the lines below index up to 8 and would run past the end of a shorter
    // list.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], "=== Transfer Summary ===");
    EXPECT_EQ(lines[1], QString("[Transfer Summary] Total Chunk: %1").arg(c.figures.chunks));
    EXPECT_EQ(lines[2], QString("[Transfer Summary] Total Drop Chunk: %1").arg(c.figures.droppedChunks));
    EXPECT_EQ(lines[3], QString("[Transfer Summary] Total not add Byte: %1").arg(c.figures.bytesNotAdded));
    EXPECT_EQ(lines[4], QString("[Transfer Summary] Total packets: %1").arg(c.figures.packets));
    EXPECT_EQ(lines[5], QString("[Transfer Summary] Lost packets: %1").arg(c.figures.lostPackets));
    EXPECT_EQ(lines[6], QString("[Transfer Summary] Loss rate: %1 %").arg(c.lossRate));
    EXPECT_EQ(lines[7], QString("[Transfer Summary] Duration: %1 s").arg(c.duration));
    EXPECT_EQ(lines[8], QString("[Transfer Summary] Speed: %1 KB/s").arg(c.speed));
}

// Loss rate is lost over total packets: 1 of 3 gives 33.33 and 5 of 100 gives 5.00. The typical
// speed fits 100 pieces of 2560 bytes, which are 250 KB at 1024 bytes each, over 8 s: 31.25. With
// no packets or no duration the rate concerned is given as 0.00.
INSTANTIATE_TEST_SUITE_P(Figures, PcmSummary,
                         ::testing::Values(SummaryCase{"Nothing", {}, "0.00", "0.00", "0.00"},
                                           SummaryCase{"NoTime", {3, 0, 0, 3, 1, 0}, "33.33", "0.00", "0.00"},
                                           SummaryCase{"Typical", {101, 1, 1280, 100, 5, 8}, "5.00", "8.00", "31.25"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
