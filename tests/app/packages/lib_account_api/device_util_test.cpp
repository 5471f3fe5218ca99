/*
 * Checks the device facts DeviceUtil derives from Linux text files, first through parsing
 * functions that take their input as arguments, then through getters that read an installed probe.
 * The fake probe serves files from a map and counts the reads, and a fixture installs a new one
 * for each of its tests. Some getters keep their first result, so a test fills the probe before
 * the first call and changes it later to show what is kept. The last test uses the real probe on
 * temporary files and one kernel file.
 */
#include "app/packages/lib_account_api/device_util.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

TEST(DeviceUtil, DeviceIdIsAStableKeyedHashShapedLikeAGuid) {
    // The trailing newline is how /etc/machine-id ends; the next line passes the same id without
    // it and must get the same result, so the input is trimmed before hashing.
    const QString id = DeviceUtil::deviceIdFromMachineId("0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(id, DeviceUtil::deviceIdFromMachineId("0123456789abcdef0123456789abcdef"));
    EXPECT_NE(id, DeviceUtil::deviceIdFromMachineId("fedcba9876543210fedcba9876543210"));
    // The shape is 8-4-4-4-12 upper-case hex digits, 32 in all, anchored at both ends so that
    // braces or stray text would fail.
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch())
        << id.toStdString();
    EXPECT_FALSE(id.contains("0123456789", Qt::CaseInsensitive)) << "the raw machine id must not show through";
    // Blank input counts as no machine id and gives an empty string, not the hash of empty text,
    // which would be the same on every such machine.
    EXPECT_EQ(DeviceUtil::deviceIdFromMachineId("  \n"), QString());
}

// One input text and the result expected from it, shared by the OsVersion and CpuModel suites. The
// name becomes part of the test's name, so it must be unique within a suite and use only letters,
// digits and underscores.
struct OsVersionCase {
    const char* name;
    QByteArray input;
    QString expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct's bytes.
inline void PrintTo(const OsVersionCase& c, std::ostream* os) { *os << c.name; }

class OsVersion : public ::testing::TestWithParam<OsVersionCase> {};
TEST_P(OsVersion, ReadsNameVersionAndKernel) {
    // The kernel release goes in as an argument and comes out in parentheses. The debian case
    // shows that NAME and VERSION_ID win over PRETTY_NAME, so "(bookworm)" is absent; without
    // VERSION_ID the version and its space are dropped, and empty input becomes "Linux".
    EXPECT_EQ(DeviceUtil::osVersionFrom(GetParam().input, "6.1.0-18-amd64"), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Files, OsVersion,
    ::testing::Values(
        OsVersionCase{"debian",
                 "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                 "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
        OsVersionCase{"unquoted", "NAME=Fedora\nVERSION_ID=40\n", "Fedora 40 (6.1.0-18-amd64)"},
        OsVersionCase{"no_version", "NAME=Arch Linux\n", "Arch Linux (6.1.0-18-amd64)"},
        OsVersionCase{"missing_file", "", "Linux (6.1.0-18-amd64)"}),
    [](const auto& info) { return std::string(info.param.name); });

class CpuModel : public ::testing::TestWithParam<OsVersionCase> {};
// The x86 case has two "model name" lines and expects the first; input without such a line, or
// with no text, gives "Unknown CPU".
TEST_P(CpuModel, ReadsFirstModelName) { EXPECT_EQ(DeviceUtil::cpuModelFrom(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Files, CpuModel,
    ::testing::Values(OsVersionCase{"x86",
                               "processor\t: 0\nmodel name\t: AMD EPYC 7B13\nprocessor\t: 1\nmodel name\t: other\n",
                               "AMD EPYC 7B13"},
                      OsVersionCase{"no_model", "processor\t: 0\nBogoMIPS\t: 50.00\n", "Unknown CPU"},
                      OsVersionCase{"empty", "", "Unknown CPU"}),
    [](const auto& info) { return std::string(info.param.name); });

// A machine made of fixture files; every read is counted.
class FixtureProbe : public DeviceProbe {
public:
    // A path that is not in the map reads as nullopt, a missing file, which differs from a path
    // mapped to empty bytes.
    std::map<QString, QByteArray> files;
    std::map<QString, int> reads;
    std::optional<quint64> totalMemory;
    std::optional<WindowMetrics> metrics;
    QString version = "1.0.1170+101170";

    std::optional<QByteArray> readFile(const QString& path) override {
        // Counted before the lookup, so a failed read counts too; the test of the kept empty id
        // relies on this, as its file does not exist at first.
        ++reads[path];
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::optional<quint64> sysinfoTotalMemory() override { return totalMemory; }
    std::optional<WindowMetrics> windowMetrics() override { return metrics; }
    QString productVersion() override { return version; }
};

class DeviceFacts : public ::testing::Test {
protected:
    // The test keeps its own shared pointer to the installed probe, so it can add files or change
    // metrics between calls to DeviceUtil.
    void SetUp() override {
        probe = std::make_shared<FixtureProbe>();
        DeviceUtil::setProbe(probe);
    }
    void TearDown() override { DeviceUtil::setProbe(nullptr); }
    std::shared_ptr<FixtureProbe> probe;
};

TEST_F(DeviceFacts, AnEmptyDeviceIdIsReadOnceAndKept) {
    EXPECT_EQ(DeviceUtil::getDeviceId(), QString());
    EXPECT_EQ(DeviceUtil::getDeviceId(), QString());
    EXPECT_EQ(probe->reads["/etc/machine-id"], 1);
    // The file appears after the first computation and must make no difference: an empty id is a
    // finished result, not a sign that none was computed yet.
    probe->files["/etc/machine-id"] = "0123456789abcdef0123456789abcdef\n";
    EXPECT_EQ(DeviceUtil::getDeviceId(), QString()) << "a computed empty id stays";
}

TEST_F(DeviceFacts, DeviceIdIsTheKeyedHashOfTheMachineId) {
    probe->files["/etc/machine-id"] = "0123456789abcdef0123456789abcdef\n";
    EXPECT_EQ(DeviceUtil::getDeviceId(), DeviceUtil::deviceIdFromMachineId("0123456789abcdef0123456789abcdef"));
    // QUuid's default text form has braces; the id must be without them.
    EXPECT_FALSE(DeviceUtil::getDeviceId().contains('{'));
    // The account client asks for it during start-up, before the first
    // frame: the id needs the machine id only, not every platform fact.
    EXPECT_EQ(probe->reads, (std::map<QString, int>{{"/etc/machine-id", 1}}));
    // The full set of facts is asked for only now, since gathering it reads more files and would
    // upset the read count just checked.
    std::map<QString, QString> facts;
    for (const auto& [key, value] : DeviceUtil::initPlatformState()) facts[key] = value;
    EXPECT_EQ(facts["deviceId"], DeviceUtil::getDeviceId()) << "the same id as the platform facts give";
}

// In both optional fields nullopt means the source failed, which is a different case from a source
// that answers zero.
struct MemoryCase {
    const char* name;
    std::optional<QByteArray> meminfo;
    std::optional<quint64> sysinfoBytes;
    QString expected;
};
inline void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryProbes : public DeviceFacts, public ::testing::WithParamInterface<MemoryCase> {};
// The sources are tried in order: a usable MemTotal, then the sysinfo bytes, then the fixed text
// "0.0GB". The meminfo case sets sysinfo to 1 byte to show that it is not consulted when MemTotal
// parses.
TEST_P(MemoryProbes, MeminfoThenSysinfoThenZero) {
    const MemoryCase& c = GetParam();
    if (c.meminfo) probe->files["/proc/meminfo"] = *c.meminfo;
    probe->totalMemory = c.sysinfoBytes;
    EXPECT_EQ(DeviceUtil::getMemoryInfo(), c.expected);
}
// MemTotal is in kB: 16625664 / 1048576 = 15.855, shown as "15.86GB". Sysinfo is in bytes:
// 17179869184 / 2^30 gives "16.00GB". The fallback has one decimal where computed sizes have two.
INSTANTIATE_TEST_SUITE_P(
    Machines, MemoryProbes,
    ::testing::Values(MemoryCase{"meminfo", "MemTotal:       16625664 kB\nMemFree: 1 kB\n", 1, "15.86GB"},
                      MemoryCase{"sixteen", "MemTotal: 16777216 kB\n", std::nullopt, "16.00GB"},
                      MemoryCase{"garbage_then_sysinfo", "MemTotal: lots\n", 17179869184ull, "16.00GB"},
                      MemoryCase{"no_file_then_sysinfo", std::nullopt, 8589934592ull, "8.00GB"},
                      MemoryCase{"zero_everywhere", "MemTotal: 0 kB\n", 0, "0.0GB"},
                      MemoryCase{"all_fail", std::nullopt, std::nullopt, "0.0GB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFacts, BrandAndModelComeFromDmiOrAreUnknown) {
    auto info = DeviceUtil::getDeviceInfo();
    EXPECT_EQ(info.value("brand"), "未知");
    EXPECT_EQ(info.value("model"), "未知");
    EXPECT_EQ(info.value("subModel"), "");
    EXPECT_EQ(info.size(), 3);
    probe->files["/sys/class/dmi/id/sys_vendor"] = "LENOVO\n";
    probe->files["/sys/class/dmi/id/product_name"] = "  20XW  \n";
    // Asked again after the files appeared, the getter returns the new values, so this result is
    // not kept between calls. Surrounding blanks go: "  20XW  \n" becomes "20XW".
    info = DeviceUtil::getDeviceInfo();
    EXPECT_EQ(info.value("brand"), "LENOVO");
    EXPECT_EQ(info.value("model"), "20XW");
}

TEST_F(DeviceFacts, UserAgentJoinsSixFieldsWithTheLogicalWindowSize) {
    probe->files["/sys/class/dmi/id/sys_vendor"] = "B";
    probe->files["/sys/class/dmi/id/product_name"] = "M";
    probe->files["/etc/os-release"] = "NAME=T\n";
    // A missing window gives nullopt, and that is not kept: the call below succeeds once metrics
    // exist.
    EXPECT_EQ(DeviceUtil::getUserAgent(), std::nullopt) << "no window yet";
    // Physical pixels are divided by the ratio: 2732 / 2.0 = 1366 and 1536 / 2.0 = 768, written
    // with the short side first. In the agent string the empty third field is the subModel, and T
    // stands without parentheses because no kernel release file exists.
    probe->metrics = WindowMetrics{2732, 1536, 2.0};
    EXPECT_EQ(DeviceUtil::deviceResolution(), QString("768*1366"));
    EXPECT_EQ(DeviceUtil::getUserAgent(), QString("B|M||WINDOWS|T|768*1366"));
    probe->metrics = WindowMetrics{1100, 668, 1.0};
    probe->files["/sys/class/dmi/id/sys_vendor"] = "other";
    EXPECT_EQ(DeviceUtil::getUserAgent(), QString("B|M||WINDOWS|T|768*1366")) << "kept from its first computation";
}

TEST_F(DeviceFacts, ResolutionTruncatesAndPutsTheShortSideFirst) {
    EXPECT_EQ(DeviceUtil::resolutionFrom({1100, 668, 1.0}), "668*1100");
    // 1651 / 1.5 = 1100.67 and 1003 / 1.5 = 668.67; both are cut, not rounded, to 1100 and 668.
    EXPECT_EQ(DeviceUtil::resolutionFrom({1651, 1003, 1.5}), "668*1100");
    EXPECT_EQ(DeviceUtil::resolutionFrom({668, 1100, 0}), "668*1100") << "a missing ratio counts as 1";
}

TEST_F(DeviceFacts, VersionNameIsTheProductVersionBeforeThePlus) {
    EXPECT_EQ(DeviceUtil::getVersionName(), "1.0.1170");
    probe->version = "2.0.0+1";
    EXPECT_EQ(DeviceUtil::getVersionName(), "1.0.1170") << "kept";
    // Without a plus sign the whole text is the version name, and empty text stays empty.
    EXPECT_EQ(DeviceUtil::versionNameFrom("3.1.0"), "3.1.0");
    EXPECT_EQ(DeviceUtil::versionNameFrom(""), "");
}

TEST_F(DeviceFacts, PlatformFactsHaveTheTwentyFiveKeysInOrder) {
    probe->files["/proc/sys/kernel/osrelease"] = "6.1.0-18-amd64\n";
    probe->files["/proc/sys/kernel/hostname"] = "pc1\n";
    probe->files["/proc/cpuinfo"] = "processor\t: 0\nprocessor\t: 1\n";
    probe->files["/etc/os-release"] = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n";
    const PlatformFacts facts = DeviceUtil::initPlatformState();
    const QStringList keys{"numberOfCores",    "computerName",     "systemMemoryInMegabytes",
                           "userName",         "majorVersion",     "minorVersion",
                           "buildNumber",      "platformId",       "csdVersion",
                           "servicePackMajor", "servicePackMinor", "suitMask",
                           "productType",      "reserved",         "buildLab",
                           "buildLabEx",       "digitalProductId", "displayVersion",
                           "editionId",        "installDate",      "productId",
                           "productName",      "registeredOwner",  "releaseId",
                           "deviceId"};
    // Must stop the test on a mismatch, because the loop below indexes keys with the position in
    // facts.
    ASSERT_EQ(facts.size(), 25u);
    std::map<QString, QString> byKey;
    for (size_t i = 0; i < facts.size(); ++i) {
        EXPECT_EQ(facts[i].first, keys[static_cast<int>(i)]);
        byKey[facts[i].first] = facts[i].second;
    }
    // The core count is the number of "processor" lines, here two. Major 6 and minor 1 come from
    // the kernel release 6.1.0, and the product name from PRETTY_NAME. Memory and device id stay
    // empty, as their sources are absent.
    EXPECT_EQ(byKey["numberOfCores"], "2");
    EXPECT_EQ(byKey["computerName"], "pc1");
    EXPECT_EQ(byKey["majorVersion"], "6");
    EXPECT_EQ(byKey["minorVersion"], "1");
    EXPECT_EQ(byKey["displayVersion"], "12");
    EXPECT_EQ(byKey["productName"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(byKey["systemMemoryInMegabytes"], "");
    EXPECT_EQ(byKey["deviceId"], "");
}

TEST_F(DeviceFacts, OsVersionAndCpuReadTheirFiles) {
    // Only the /usr/lib copy exists here, so this covers the fallback used when /etc/os-release is
    // missing.
    probe->files["/usr/lib/os-release"] = "NAME=Fedora\nVERSION_ID=40\n";
    probe->files["/proc/sys/kernel/osrelease"] = "6.8.0\n";
    probe->files["/proc/cpuinfo"] = "model name\t: AMD EPYC 7B13\n";
    EXPECT_EQ(DeviceUtil::getOSVersion(), "Fedora 40 (6.8.0)");
    EXPECT_EQ(DeviceUtil::getCpuModel(), "AMD EPYC 7B13");
}

// The real probe reads whole files in small steps, up to 1 MiB: a file of
// a few bytes, one of several steps, one past the limit, a kernel file that
// reports no size, and files that cannot be read.
TEST(SystemProbe, ReadsWholeFilesUpToTheLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The local QFile closes on return, which flushes the bytes before the probe opens the path.
    auto fixture = [&](const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    };
    QByteArray pattern;
    // The text is 5000 bytes longer than the 1 MiB limit. Its period of 23 shares no factor with a
    // power of two, so a block of such a size read twice or skipped would show up as a mismatch.
    for (int i = 0; i < (1 << 20) + 5000; ++i) pattern.append(static_cast<char>('a' + i % 23));
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"short", "0123456789abcdef\n", "0123456789abcdef\n"},
        {"several_steps", pattern.left(10000), pattern.left(10000)},
        {"past_the_limit", pattern, pattern.left(1 << 20)},
    };
    SystemDeviceProbe probe;
    for (const Case& c : cases) {
        const auto read = probe.readFile(fixture(c.name, c.bytes));
        // An empty file must still have a value, an empty array; nullopt is kept for files that
        // cannot be read.
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(*read, c.expected) << c.name;
    }
    QFile release(QStringLiteral("/proc/sys/kernel/osrelease"));
    ASSERT_TRUE(release.open(QIODevice::ReadOnly));
    // The expected bytes are read from the same file through QFile, so the test holds on any
    // kernel release.
    EXPECT_EQ(probe.readFile(release.fileName()), release.readAll());
    EXPECT_FALSE(probe.readFile(dir.filePath(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(probe.readFile(dir.path()).has_value()) << "a folder is no file";
}
