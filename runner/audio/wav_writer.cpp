#include "runner/audio/wav_writer.h"

#include <limits>

namespace {

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
bool writeU32At(std::FILE* f, long offset, uint32_t v) {
    std::string bytes;
    putU32(bytes, v);
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(bytes.data(), 1, 4, f) == 4;
}

}  // namespace

std::string wavHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, uint32_t dataBytes) {
    std::string h;
    h.reserve(WavWriter::kHeaderSize);
    h += "RIFF";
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

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample) {
    close();
    m_path = path;
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_bitsPerSample = bitsPerSample;
    m_dataBytes = 0;
    m_file = std::fopen(path.c_str(), "wb+");
    if (!m_file) return false;
    const std::string header = wavHeader(sampleRate, channels, bitsPerSample, 0);
    std::fwrite(header.data(), 1, header.size(), m_file);
    std::fflush(m_file);
    return true;
}

void WavWriter::write(std::span<const int16_t> samples) {
    if (!m_file || samples.empty()) return;
    // The RIFF sizes are 32-bit: past 4 GiB the file would lie about itself.
    const uint64_t bytes = samples.size() * sizeof(int16_t);
    if (uint64_t(m_dataBytes) + bytes + 36 > std::numeric_limits<uint32_t>::max()) return;
    std::string le;
    le.reserve(bytes);
    for (int16_t s : samples) {
        le.push_back(static_cast<char>(uint16_t(s) & 0xFF));
        le.push_back(static_cast<char>(uint16_t(s) >> 8));
    }
    const size_t written = std::fwrite(le.data(), 1, le.size(), m_file);
    m_dataBytes += static_cast<uint32_t>(written - written % 2);
    std::fflush(m_file);
}

WavCloseResult WavWriter::close() {
    WavCloseResult result;
    if (!m_file) return result;
    writeU32At(m_file, 4, 36 + m_dataBytes);
    writeU32At(m_file, 40, m_dataBytes);
    std::fflush(m_file);
    std::fseek(m_file, 0, SEEK_END);
    const long size = std::ftell(m_file);
    const uint32_t bytesPerSecond = uint32_t(m_bitsPerSample / 8) * m_channels * m_sampleRate;
    result.success = 0;
    result.duration =
        (bytesPerSecond == 0 || m_dataBytes == 0) ? 0 : static_cast<int32_t>((m_dataBytes / bytesPerSecond) * 1000);
    result.size = static_cast<int32_t>(size < 0 ? 0 : size);
    std::fclose(m_file);
    m_file = nullptr;
    return result;
}
