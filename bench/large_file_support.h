#pragma once
// Shared by the benchmarks that move large files: the process's memory
// figures from /proc and a file body of seeded noise.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace bench {

// A "Vm…:" figure of /proc/self/status in kB (0 when absent).
inline long long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return 0;
}

// Resets the peak (VmHWM), so each run's growth is its own.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Appends `bytes` of noise (the same for the same seed), written a MiB at a time.
inline void writeNoise(std::ostream& out, long long bytes, std::uint64_t seed = 42) {
    std::mt19937_64 random(seed);
    std::string piece(1 << 20, '\0');
    for (long long written = 0; written < bytes; written += static_cast<long long>(piece.size())) {
        for (size_t i = 0; i < piece.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(piece.data() + i, &v, 8);
        }
        out.write(piece.data(), static_cast<std::streamsize>(std::min<long long>(piece.size(), bytes - written)));
    }
}

}  // namespace bench
