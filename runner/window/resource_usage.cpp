/*
 * Builds the usage text from the resident page count and from processor time spent between two
 * calls. ResourceSampler keeps the last sample, so its first percentage is 0. Later ones cover the
 * time since the last call that had a memory reading.
 */
#include "runner/window/resource_usage.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double seconds(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

double cpuPercent(const std::optional<UsageSample>& previous, const UsageSample& now) {
    if (!previous) return 0;
    const double wall = now.wallSeconds - previous->wallSeconds;
    if (wall <= 0) return 0;
    // 0.5 s of processor time over 2 s gives 25; 3 s over 2 s gives 150.
    return (now.cpuSeconds - previous->cpuSeconds) * 100.0 / wall;
}

std::string formatUsageText(std::optional<double> memoryMiB, double cpu) {
    if (!memoryMiB) return "Memory: N/A | CPU: N/A";
    char text[96];
    std::snprintf(text, sizeof text, "Memory: %g MB | CPU: %g %%", *memoryMiB, cpu);
    return text;
}

std::optional<double> residentMemoryMiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return std::nullopt;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (read != 2) return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    // The file counts pages: 25600 pages of 4096 bytes make 100 MiB.
    return static_cast<double>(resident) * static_cast<double>(page) / 1048576.0;
}

std::string ResourceSampler::usageText() {
    const auto memory = residentMemoryMiB();
    // m_previous stays as it was, so the next percentage spans the longer gap.
    if (!memory) return formatUsageText(std::nullopt, 0);
    const UsageSample now{seconds(CLOCK_MONOTONIC), seconds(CLOCK_PROCESS_CPUTIME_ID)};
    const double cpu = cpuPercent(m_previous, now);
    m_previous = now;
    return formatUsageText(memory, cpu);
}
