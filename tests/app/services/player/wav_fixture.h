#pragma once
// WAV files for the player tests, written byte by byte so a test can give
// any header: tones in sequence, an extra chunk before "data", a data size
// that claims more than the file holds, another format tag.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

struct Tone {
    double hz = 0;
    double seconds = 0;
};

struct WavSpec {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    bool extraChunk = true;         // a "LIST" chunk between "fmt " and "data"
    std::int64_t claimedExtra = 0;  // bytes the data header claims beyond what is written
};

inline std::vector<std::int16_t> toneSamples(const std::vector<Tone>& tones, std::uint32_t rate = 16000) {
    std::vector<std::int16_t> out;
    for (const Tone& t : tones)
        for (size_t i = 0; i < size_t(t.seconds * rate); ++i)
            out.push_back(std::int16_t(12000 * std::sin(2 * std::numbers::pi * t.hz * double(i) / rate)));
    return out;
}

inline void writeWav(const std::string& path, const std::vector<std::int16_t>& mono, const WavSpec& spec = {}) {
    std::vector<unsigned char> data;
    for (std::int16_t s : mono)
        for (int c = 0; c < spec.channels; ++c) {
            if (spec.bits == 8) {
                data.push_back(static_cast<unsigned char>((s >> 8) + 128));
            } else if (spec.bits == 24) {
                data.push_back(0);
                data.push_back(static_cast<unsigned char>(s & 0xFF));
                data.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
            } else {
                data.push_back(static_cast<unsigned char>(s & 0xFF));
                data.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
            }
        }
    std::string out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    const std::string list("INFOISFT\x06\0\0\0ostra\0", 18);
    out += "RIFF";
    u32(0);  // patched below
    out += "WAVEfmt ";
    u32(16);
    u16(spec.formatTag);
    u16(spec.channels);
    u32(spec.rate);
    const std::uint16_t align = std::uint16_t(spec.channels * spec.bits / 8);
    u32(spec.rate * align);
    u16(align);
    u16(spec.bits);
    if (spec.extraChunk) {
        out += "LIST";
        u32(std::uint32_t(list.size()));
        out += list;
    }
    out += "data";
    u32(std::uint32_t(std::int64_t(data.size()) + spec.claimedExtra));
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    const std::uint32_t riff = std::uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = char((riff >> (8 * i)) & 0xFF);
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}
