#include "app/packages/lib_account_api/device_util.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(DeviceUtil, DeviceIdIsAStableKeyedHashShapedLikeAGuid) {
    const QString id = DeviceUtil::deviceIdFromMachineId("0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(id, DeviceUtil::deviceIdFromMachineId("0123456789abcdef0123456789abcdef"));
    EXPECT_NE(id, DeviceUtil::deviceIdFromMachineId("fedcba9876543210fedcba9876543210"));
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch())
        << id.toStdString();
    EXPECT_FALSE(id.contains("0123456789", Qt::CaseInsensitive)) << "the raw machine id must not show through";
    EXPECT_EQ(DeviceUtil::deviceIdFromMachineId("  \n"), QString());
}

struct TextCase {
    const char* name;
    QByteArray input;
    QString expected;
};
inline void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class OsVersion : public ::testing::TestWithParam<TextCase> {};
TEST_P(OsVersion, ReadsNameVersionAndKernel) {
    EXPECT_EQ(DeviceUtil::osVersionFrom(GetParam().input, "6.1.0-18-amd64"), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Files, OsVersion,
    ::testing::Values(TextCase{"debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                               "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
                      TextCase{"unquoted", "NAME=Fedora\nVERSION_ID=40\n", "Fedora 40 (6.1.0-18-amd64)"},
                      TextCase{"no_version", "NAME=Arch Linux\n", "Arch Linux (6.1.0-18-amd64)"},
                      TextCase{"missing_file", "", "Linux (6.1.0-18-amd64)"}),
    [](const auto& info) { return std::string(info.param.name); });

class CpuModel : public ::testing::TestWithParam<TextCase> {};
TEST_P(CpuModel, ReadsFirstModelName) { EXPECT_EQ(DeviceUtil::cpuModelFrom(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Files, CpuModel,
    ::testing::Values(TextCase{"x86", "processor\t: 0\nmodel name\t: AMD EPYC 7B13\nprocessor\t: 1\nmodel name\t: other\n",
                               "AMD EPYC 7B13"},
                      TextCase{"no_model", "processor\t: 0\nBogoMIPS\t: 50.00\n", "Unknown CPU"},
                      TextCase{"empty", "", "Unknown CPU"}),
    [](const auto& info) { return std::string(info.param.name); });

class MemoryInfo : public ::testing::TestWithParam<TextCase> {};
TEST_P(MemoryInfo, GivesGigabytesWithTwoDecimals) {
    EXPECT_EQ(DeviceUtil::memoryInfoFrom(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Files, MemoryInfo,
                         ::testing::Values(TextCase{"sixteen", "MemTotal:       16777216 kB\nMemFree: 1 kB\n", "16.00GB"},
                                           TextCase{"odd", "MemTotal: 24596300 kB\n", "23.46GB"},
                                           TextCase{"zero", "MemTotal: 0 kB\n", "0.0GB"},
                                           TextCase{"garbage", "MemTotal: lots\n", "0.0GB"},
                                           TextCase{"missing", "", "0.0GB"}),
                         [](const auto& info) { return std::string(info.param.name); });
