#pragma once
// Readers and signal measures for checking what the audio pipeline wrote.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t readU32le(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

inline std::vector<int16_t> int16FromLe(const uint8_t* data, size_t bytes) {
    std::vector<int16_t> out(bytes / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return out;
}

// The samples after the 44-byte header.
inline std::vector<int16_t> wavSamples(const std::string& path) {
    const auto bytes = readFileBytes(path);
    if (bytes.size() < 44) return {};
    return int16FromLe(bytes.data() + 44, bytes.size() - 44);
}

// The records of an Opus packet file, each with its 2-byte prefix; empty
// when the file does not split cleanly into records.
inline std::vector<std::vector<uint8_t>> opusRecords(const std::string& path) {
    const auto bytes = readFileBytes(path);
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at < bytes.size();) {
        if (at + 2 > bytes.size()) return {};
        const size_t length = (size_t(bytes[at]) << 8) | bytes[at + 1];
        if (length == 0 || at + 2 + length > bytes.size()) return {};
        records.emplace_back(bytes.begin() + at, bytes.begin() + at + 2 + length);
        at += 2 + length;
    }
    return records;
}

inline double rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    if (from >= to) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// Power of one frequency in a stretch of samples (Goertzel).
inline double powerAt(const std::vector<int16_t>& s, size_t from, size_t to, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double q1 = 0, q2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double q0 = coeff * q1 - q2 + s[i];
        q2 = q1;
        q1 = q0;
    }
    return q1 * q1 + q2 * q2 - coeff * q1 * q2;
}

// The strongest frequency between lowHz and highHz, in steps of stepHz.
inline double strongestFrequency(const std::vector<int16_t>& s, size_t from, size_t to, double rate, double lowHz = 50,
                                 double highHz = 4000, double stepHz = 2) {
    double best = 0, bestHz = 0;
    for (double hz = lowHz; hz <= highHz; hz += stepHz) {
        const double p = powerAt(s, from, to, hz, rate);
        if (p > best) best = p, bestHz = hz;
    }
    return bestHz;
}
