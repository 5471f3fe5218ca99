/*
 * Turns the data chunk of a RIFF/WAVE file into interleaved floats, one block at a time. open()
 * walks the chunks once and settles the format, the data offset and the frame count; a reader is
 * handed out only when all three hold, so the other methods don't check them again. seekFrame()
 * and read() move the stdio file position and m_position together, so a read goes on where the
 * last read or seek ended.
 */
#include "app/services/player/wav_stream_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kBlockFrames = 4096;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Joins the bytes as little-endian whatever the host's own order. The top byte is cast first
// because 0x80 or more shifted by 24 does not fit an int.
std::uint32_t u32(const unsigned char* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24); }
std::uint16_t u16(const unsigned char* b) { return std::uint16_t(b[0] | (b[1] << 8)); }

float sampleAt(const unsigned char* p, int bits, bool isFloat) {
    switch (bits) {
        case 8:
            // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives
            // 127/128.
            return (int(p[0]) - 128) / 128.0f;
        case 16:
            return std::int16_t(u16(p)) / 32768.0f;
        case 24: {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            // Extends the sign by hand: FF FF FF reads as 16777215, and minus 16777216 that is -1.
            if (v & 0x800000) v -= 0x1000000;
            return v / 8388608.0f;
        }
        default:
            if (isFloat) {
                float f;
                // Copied rather than cast, since a sample in the byte block need not be aligned
                // for a float.
                std::memcpy(&f, p, 4);
                // A NaN is no level at all: it would pass the clamp and
                // spoil the tempo filter and the sound server's mix.
                if (std::isnan(f)) return 0.0f;
                return std::clamp(f, -1.0f, 1.0f);
            }
            return float(std::int32_t(u32(p)) / 2147483648.0);
    }
}

}  // namespace

WavStreamReader::~WavStreamReader() {
    if (m_file) std::fclose(m_file);
}

engine::Result<std::unique_ptr<WavStreamReader>> WavStreamReader::open(const std::string& path) {
    using R = engine::Result<std::unique_ptr<WavStreamReader>>;
    // Owned from here on, so each early return below closes the file through the destructor.
    std::unique_ptr<WavStreamReader> reader(new WavStreamReader);
    reader->m_file = std::fopen(path.c_str(), "rb");
    if (!reader->m_file) return R::fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat facts {};
    if (::fstat(::fileno(reader->m_file), &facts) != 0) return R::fail("cannot stat " + path);
    const std::int64_t fileSize = facts.st_size;

    unsigned char head[12];
    if (std::fread(head, 1, 12, reader->m_file) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return R::fail("not a RIFF/WAVE file");

    bool haveFormat = false;
    std::int64_t at = 12;
    for (;;) {
        unsigned char chunk[8];
        if (std::fseek(reader->m_file, long(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, reader->m_file) != 8)
            return R::fail(haveFormat ? "no data chunk" : "no fmt chunk");
        // Held in 64 bits, so adding a size near 4 GB to the offset cannot wrap.
        const std::int64_t size = u32(chunk + 4);
        const std::int64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            const size_t want = size_t(std::min<std::int64_t>(size, sizeof fmt));
            if (size < 16 || std::fread(fmt, 1, want, reader->m_file) != want) return R::fail("short fmt chunk");
            std::uint16_t tag = u16(fmt);
            if (tag == kFormatExtensible && size >= 40) tag = u16(fmt + 24);  // the sub-format's first two bytes
            WavFormat& f = reader->m_format;
            f.channels = u16(fmt + 2);
            f.sampleRate = int(u32(fmt + 4));
            f.blockAlign = u16(fmt + 12);
            f.bitsPerSample = u16(fmt + 14);
            f.isFloat = tag == kFormatFloat;
            const bool pcmBits =
                f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
            if (tag != kFormatPcm && tag != kFormatFloat)
                return R::fail("not PCM (format " + std::to_string(tag) + ")");
            if (f.isFloat ? f.bitsPerSample != 32 : !pcmBits)
                return R::fail("unsupported sample size " + std::to_string(f.bitsPerSample));
            // Also keeps the later divisors above zero: blockAlign for the frame count, sampleRate
            // for duration(). Stereo 16-bit must have a blockAlign of 4, the stride read() relies
            // on.
            if (f.channels < 1 || f.channels > 8 || f.sampleRate < 1000 || f.sampleRate > 384000 ||
                f.blockAlign != f.channels * f.bitsPerSample / 8)
                return R::fail("unsupported PCM layout");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return R::fail("data before fmt");
            // A recording that never closed has 0 or a stale size: what the file holds counts.
            std::int64_t bytes = std::max<std::int64_t>(0, fileSize - body);
            if (size > 0) bytes = std::min(bytes, size);
            reader->m_dataOffset = body;
            // Whole frames only: 10 bytes at a blockAlign of 4 give 2 frames, and the odd 2 bytes
            // are never played.
            reader->m_frames = bytes / reader->m_format.blockAlign;
            break;
        }
        // A 5-byte chunk at 12 has its body at 20, so the next one starts at 26.
        at = body + size + (size & 1);  // chunks are padded to even sizes
        if (at >= fileSize) return R::fail(haveFormat ? "no data chunk" : "no fmt chunk");
    }
    reader->m_blockBytes = kBlockFrames * size_t(reader->m_format.blockAlign);
    reader->m_block = std::make_unique<unsigned char[]>(reader->m_blockBytes);
    reader->seekFrame(0);
    return R::ok(std::move(reader));
}

std::chrono::milliseconds WavStreamReader::duration() const {
    // Multiplied first to keep the fraction: 22050 frames at 44100 Hz give 500 ms, not 0.
    return std::chrono::milliseconds(m_frames * 1000 / m_format.sampleRate);
}

void WavStreamReader::seekFrame(std::int64_t frame) {
    // The end itself is a valid position; the next read there returns 0.
    m_position = std::clamp<std::int64_t>(frame, 0, m_frames);
    std::fseek(m_file, long(m_dataOffset + m_position * m_format.blockAlign), SEEK_SET);
}

size_t WavStreamReader::read(float* out, size_t maxFrames) {
    const auto left = size_t(m_frames - m_position);
    // Capped by the block, so a caller wanting more than 4096 frames has to call again, and by
    // what is left, so chunks after the data are not decoded as sound.
    const size_t want = std::min({maxFrames, left, kBlockFrames});
    if (want == 0) return 0;
    const size_t align = size_t(m_format.blockAlign);
    const size_t got = std::fread(m_block.get(), align, want, m_file);
    const int bytesPerSample = m_format.bitsPerSample / 8;
    const size_t samples = got * size_t(m_format.channels);
    for (size_t i = 0; i < samples; ++i)
        out[i] = sampleAt(m_block.get() + i * size_t(bytesPerSample), m_format.bitsPerSample, m_format.isFloat);
    // Counts the frames that arrived, not those asked for, so a short read does not skip ahead.
    m_position += std::int64_t(got);
    return got;
}
