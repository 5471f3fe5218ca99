/*
 * Walks the chunks of a RIFF file from offset 12, seeking from one chunk header to the next, so
 * the samples themselves are not read. The byte rate comes from "fmt " and the length from "data",
 * so "fmt " has to come first. Failures give -1, and the unique_ptr closes an opened file on every
 * way out.
 */
#include "runner/audio/wav_reader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// The top byte is widened before its shift: as an int, 0x80 or more would be shifted into the sign
// bit.
uint32_t u32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int64_t getWavDuration(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return -1;
    std::FILE* f = file.get();
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long fileSize = std::ftell(f);
    if (fileSize < 12 || std::fseek(f, 0, SEEK_SET) != 0) return -1;

    std::array<unsigned char, 12> riff{};
    if (std::fread(riff.data(), 1, riff.size(), f) != riff.size()) return -1;
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) return -1;

    std::optional<uint32_t> byteRate;
    int64_t offset = 12;
    while (offset + 8 <= fileSize) {
        std::array<unsigned char, 8> chunk{};
        if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return -1;
        if (std::fread(chunk.data(), 1, chunk.size(), f) != chunk.size()) return -1;
        const uint32_t size = u32(chunk.data() + 4);
        const int64_t body = offset + 8;
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 16> fmt{};
            if (size < fmt.size() || std::fread(fmt.data(), 1, fmt.size(), f) != fmt.size()) return -1;
            byteRate = u32(fmt.data() + 8);
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!byteRate || *byteRate == 0) return -1;
            const int64_t present = fileSize - body;
            const int64_t bytes = (size == 0 || size > present) ? present : size;
            // The product is 64-bit, so it cannot overflow for a 32-bit size: 48000 bytes at 32000
            // a second give 1500 ms.
            return bytes * 1000 / *byteRate;
        }
        offset = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return -1;
}
