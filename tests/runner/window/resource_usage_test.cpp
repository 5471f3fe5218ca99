// The usage text and processor share, and one real reading of this process.

#include <gtest/gtest.h>

#include <regex>

#include "runner/window/resource_usage.h"

namespace {

// Checks the usage text and the processor share against tables of cases, then takes real readings
// through ResourceSampler. Each row passes through INSTANTIATE_TEST_SUITE_P to a TEST_P body,
// which reads it back with GetParam(), and its name becomes part of the test's name. The sampler
// test needs two calls on one object, since the first has no earlier sample to compare with.
struct TextCase {
    const char* name;
    std::optional<double> memory;
    double cpu;
    const char* text;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TextCase; failures then show the row's name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class UsageText : public ::testing::TestWithParam<TextCase> {};

// A sample holds elapsed time, then processor time: from {10, 5} to {14, 6} is 1 of 4, so 25
// percent.
struct ShareCase {
    const char* name;
    std::optional<UsageSample> previous;
    UsageSample now;
    double percent;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class CpuShare : public ::testing::TestWithParam<ShareCase> {};

}  // namespace

// Without a memory reading the processor figure becomes N/A too, although the row passes 5.
TEST_P(UsageText, PrintsSixSignificantDigits) {
    EXPECT_EQ(formatUsageText(GetParam().memory, GetParam().cpu), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, UsageText,
                         ::testing::Values(TextCase{"typical", 154.32, 3.75, "Memory: 154.32 MB | CPU: 3.75 %"},
                                           TextCase{"first_sample", 80.5, 0, "Memory: 80.5 MB | CPU: 0 %"},
                                           TextCase{"rounded_to_six_digits", 154.3216875, 12.3456789,
                                                    "Memory: 154.322 MB | CPU: 12.3457 %"},
                                           TextCase{"several_processors", 1024, 400, "Memory: 1024 MB | CPU: 400 %"},
                                           TextCase{"no_memory_reading", std::nullopt, 5, "Memory: N/A | CPU: N/A"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The share is not capped at 100: 20 over 5 gives 400. When no time has passed the result is 0,
// not a division by zero.
TEST_P(CpuShare, IsAShareOfOneProcessor) {
    EXPECT_DOUBLE_EQ(cpuPercent(GetParam().previous, GetParam().now), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(Samples, CpuShare,
                         ::testing::Values(ShareCase{"no_previous_sample", std::nullopt, {10, 5}, 0},
                                           ShareCase{"idle", UsageSample{10, 5}, {15, 5}, 0},
                                           ShareCase{"quarter", UsageSample{10, 5}, {14, 6}, 25},
                                           ShareCase{"four_busy_processors", UsageSample{0, 0}, {5, 20}, 400},
                                           ShareCase{"no_time_passed", UsageSample{10, 5}, {10, 6}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceSampler, FirstReadingOfAProcessHasNoProcessorShare) {
    ResourceSampler sampler;
    const std::regex first(R"(Memory: [0-9.]+(e[+-]?[0-9]+)? MB \| CPU: 0 %)");
    const std::string text = sampler.usageText();
    EXPECT_TRUE(std::regex_match(text, first)) << text;
    const auto memory = residentMemoryMiB();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(*memory, 1.0);  // a test program holds more than a MiB
    // A tiny share may print with an exponent, such as 5e-05, so the pattern accepts one.
    const std::regex later(R"(Memory: [0-9.]+ MB \| CPU: [0-9.]+(e[+-]?[0-9]+)? %)");
    const std::string second = sampler.usageText();
    EXPECT_TRUE(std::regex_match(second, later)) << second;
}
