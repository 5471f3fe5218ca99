#pragma once
// The host's memory and processor usage for "getResourceUsage". The text and
// the percentage are pure functions; ResourceSampler reads /proc/self/statm
// and the process CPU clock, which never blocks. Not thread-safe: one sampler
// per caller thread (the window thread).

#include <optional>
#include <string>

struct UsageSample {
    double wallSeconds = 0;  // a steady clock
    double cpuSeconds = 0;   // user + system time of the whole process
};

// Processor share since the previous sample, in percent of one processor (so
// it exceeds 100 when several are busy); 0 without a previous sample or when
// no time has passed.
double cpuPercent(const std::optional<UsageSample>& previous, const UsageSample& now);

// "Memory: <MiB> MB | CPU: <percent> %", each number with six significant
// digits; "Memory: N/A | CPU: N/A" without a memory reading.
std::string formatUsageText(std::optional<double> memoryMiB, double cpuPercent);

class ResourceSampler {
public:
    // Takes a sample, remembers it for the next call and answers the text.
    std::string usageText();

private:
    std::optional<UsageSample> m_previous;
};

// Resident memory of this process in MiB, or none when /proc cannot be read.
std::optional<double> residentMemoryMiB();
