/*
 * Writes a PCM WAV file whose header is rewritten as the samples grow. open() puts down a header
 * with data size 0, write() appends samples and refreshes the sizes now and then, and close()
 * measures the file and sets them for good. m_dataBytes counts the bytes taken and m_headerBytes
 * what the header states, so the two may differ between refreshes. settleOnDisk() brings both in
 * line with the file, for a failed write, cutBack() and close() alike.
 */
#include "runner/audio/wav_writer.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

// Shifts instead of copying memory, so the order is little-endian on any machine: 44100 (0xAC44)
// becomes 44 AC 00 00.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
std::span<const uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The RIFF sizes are 32-bit: past this the file would lie about itself.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 36;

}  // namespace

std::string wavHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, uint32_t dataBytes) {
    std::string h;
    h.reserve(WavWriter::kHeaderSize);
    h += "RIFF";
    // The RIFF size leaves out its own field and the tag before it: 44 - 8 = 36 header bytes, plus
    // the samples.
    putU32(h, 36 + dataBytes);
    h += "WAVE";
    h += "fmt ";
    putU32(h, 16);
    putU16(h, 1);
    putU16(h, channels);
    putU32(h, sampleRate);
    putU32(h, (uint32_t(channels) * bitsPerSample * sampleRate) / 8);
    putU16(h, static_cast<uint16_t>((channels * bitsPerSample) / 8));
    putU16(h, bitsPerSample);
    h += "data";
    putU32(h, dataBytes);
    return h;
}

WavWriter::WavWriter(FileWriteCalls calls) : m_file(std::move(calls)) {}

WavWriter::~WavWriter() { close(); }

uint32_t WavWriter::bytesPerSecond() const { return uint32_t(m_bitsPerSample / 8) * m_channels * m_sampleRate; }

// At least 1, because settleOnDisk() takes remainders by it.
uint32_t WavWriter::blockAlign() const { return std::max(1u, uint32_t(m_channels) * m_bitsPerSample / 8); }

bool WavWriter::open(const std::string& path, uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample) {
    // An earlier file is settled first, while the format fields below still describe it.
    close();
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_bitsPerSample = bitsPerSample;
    m_dataBytes = 0;
    m_headerBytes = 0;
    m_headerWritten = false;
    m_stopped = false;
    if (!m_file.create(path)) return false;
    const std::string header = wavHeader(sampleRate, channels, bitsPerSample, 0);
    m_headerWritten = m_file.append(asBytes(header)) == header.size();
    m_stopped = !m_headerWritten;
    return m_headerWritten;
}

bool WavWriter::write(std::span<const int16_t> samples) {
    if (!m_file.isOpen() || m_stopped) return false;
    if (samples.empty()) return true;
    const uint64_t bytes = samples.size() * sizeof(int16_t);
    if (uint64_t(m_dataBytes) + bytes > kMaxDataBytes) return true;
    // On a little-endian machine the samples are already in the file's byte order.
    std::span<const uint8_t> out(reinterpret_cast<const uint8_t*>(samples.data()), bytes);
    if constexpr (std::endian::native != std::endian::little) {
        m_bytes.resize(bytes);
        for (size_t i = 0; i < samples.size(); ++i) {
            m_bytes[2 * i] = static_cast<uint8_t>(uint16_t(samples[i]) & 0xFF);
            m_bytes[2 * i + 1] = static_cast<uint8_t>(uint16_t(samples[i]) >> 8);
        }
        out = m_bytes;
    }
    const size_t written = m_file.append(out);
    // Counts a short append too; settleOnDisk() then replaces the count with the whole frames on
    // disk.
    m_dataBytes += static_cast<uint32_t>(written);
    // At 16 kHz mono, 16 bits, a second is 32000 bytes: below that many new bytes the header is
    // left alone, from there on it is rewritten. A failed rewrite falls through to the stop below,
    // just as a short append does.
    if (written == bytes) {
        // Once a second, so a crash loses at most the last second of the header's count.
        if (m_dataBytes - m_headerBytes < bytesPerSecond() || writeSizes(m_dataBytes)) return true;
    }
    m_stopped = true;
    settleOnDisk();
    return false;
}

bool WavWriter::cutBack(uint32_t dataBytes) {
    if (!m_file.isOpen()) return false;
    // Set before anything here can fail, so that no later write() extends the file past the cut.
    m_stopped = true;
    const int64_t size = m_file.sizeOnDisk();
    if (size > int64_t(kHeaderSize + dataBytes) && !m_file.truncate(kHeaderSize + dataBytes)) return false;
    return settleOnDisk();
}

bool WavWriter::writeSizes(uint32_t dataBytes) {
    if (!m_file.writeAt(0, asBytes(wavHeader(m_sampleRate, m_channels, m_bitsPerSample, dataBytes)))) return false;
    // Moves only after a successful write, so a failed one leaves the count of the last header
    // that went through.
    m_headerBytes = dataBytes;
    return true;
}

// Fixes the header to the whole frames the file holds, cutting off a frame
// that a failed write left in part. False when the file cannot be made to
// agree with its header.
bool WavWriter::settleOnDisk() {
    if (!m_headerWritten) return false;
    const int64_t size = m_file.sizeOnDisk();
    if (size < int64_t(kHeaderSize)) return false;
    const uint64_t present = uint64_t(size) - kHeaderSize;
    // With 16-bit stereo a frame is 4 bytes: 4002 bytes present give 4000 whole ones, and the file
    // is cut to 4044. The second term holds the result to the last whole frame the 32-bit sizes
    // can state.
    const uint64_t whole = std::min(present - present % blockAlign(), kMaxDataBytes - kMaxDataBytes % blockAlign());
    if (whole != present && !m_file.truncate(kHeaderSize + whole)) return false;
    m_dataBytes = static_cast<uint32_t>(whole);
    return writeSizes(m_dataBytes);
}

WavCloseResult WavWriter::close() {
    WavCloseResult result;
    if (!m_file.isOpen()) return result;
    const bool settled = settleOnDisk();
    // Measured after settling, which may shorten the file, and before the file is closed.
    const int64_t size = m_file.sizeOnDisk();
    const bool closed = m_file.close();
    result.failure = m_file.failure();
    result.size = static_cast<int32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max()));
    // A header that does not describe the file is no recording to report as saved.
    if (!settled || !closed) return result;
    const uint32_t perSecond = bytesPerSecond();
    result.success = 0;
    // Divides first, which drops the started second: 80000 bytes at 32000 a second give 2000 ms,
    // not 2500.
    result.duration = perSecond == 0 ? 0 : static_cast<int32_t>((m_dataBytes / perSecond) * 1000);
    return result;
}
