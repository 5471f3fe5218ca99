/*
 * Checks the formatting and file helpers against fixed inputs and expected results. Tables of
 * cases drive the duration, storage and file name tests, and each row runs through every TEST_P of
 * its suite. Dates use a fixed moment, with the current time taken from an installed fake clock.
 * The file tests work in a temporary folder made anew for each test, and their later steps build
 * on the state left by earlier ones.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/framework/fake_clock.h"
#include "app/utils/date_util.h"
#include "app/utils/file_util.h"
#include "app/utils/package_util.h"

namespace {

// Each length as the library and the review show it, and as the live
// session's clock shows it (always with its hours; none for no length).
struct DurationCase {
    std::optional<qint64> ms;
    const char* expected;
    const char* clock;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.expected; }

class DurationFormatTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationFormatTest, Milliseconds) {
    EXPECT_EQ(DurationUtil::formatMilliseconds(GetParam().ms), GetParam().expected);
}

TEST_P(DurationFormatTest, TheLiveClockAlwaysShowsItsHours) {
    // An empty optional must not be dereferenced, so the case without a length stops here and its
    // null clock text is never compared.
    if (!GetParam().ms) GTEST_SKIP() << "the clock always has a length";
    EXPECT_EQ(DurationUtil::formatHoursMinutesSeconds(std::chrono::milliseconds(*GetParam().ms)), GetParam().clock);
}

// Fractions of a second are cut, not rounded, so 59999 ms gives 00:59, and negative lengths count
// as zero. 3725000 ms is 3725 s, which is 1 h, 2 min and 5 s. Hours are not folded into days:
// 90000000 ms gives 25:00:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, DurationFormatTest,
    ::testing::Values(DurationCase{std::nullopt, "00:00", nullptr}, DurationCase{0, "00:00", "00:00:00"},
                      DurationCase{-5000, "00:00", "00:00:00"}, DurationCase{999, "00:00", "00:00:00"},
                      DurationCase{59999, "00:59", "00:00:59"}, DurationCase{65000, "01:05", "00:01:05"},
                      DurationCase{3599999, "59:59", "00:59:59"}, DurationCase{3600000, "01:00:00", "01:00:00"},
                      DurationCase{3725000, "01:02:05", "01:02:05"}, DurationCase{90000000, "25:00:00", "25:00:00"},
                      DurationCase{360000000, "100:00:00", "100:00:00"}));

struct StorageCase {
    qint64 megabytes;
    const char* expected;
};

void PrintTo(const StorageCase& c, std::ostream* os) { *os << c.megabytes; }

class StorageFormatTest : public ::testing::TestWithParam<StorageCase> {};

TEST_P(StorageFormatTest, Megabytes) {
    EXPECT_EQ(CommonUtils::deviceStorageFormat(GetParam().megabytes), GetParam().expected);
}

// Units step by 1024, so 1023 still reads as MB. 30000 / 1024 is 29.296..., shown as 29.30.
INSTANTIATE_TEST_SUITE_P(Cases, StorageFormatTest,
                         ::testing::Values(StorageCase{0, "0.00 MB"}, StorageCase{1023, "1023.00 MB"},
                                           StorageCase{1024, "1.00 GB"}, StorageCase{1536, "1.50 GB"},
                                           StorageCase{30000, "29.30 GB"}));

TEST(DateFormatTest, FixedPatternsAndTheClock) {
    const QDateTime at({2025, 3, 4}, {5, 6, 7, 8});
    EXPECT_EQ(DateUtil::formatDate(at), "2025-03-04 05:06:07");
    EXPECT_EQ(DateUtil::formatDateWithFormat(at, "yyyy/MM/dd HH:mm:ss.zzz"), "2025/03/04 05:06:07.008");
    // getCurrentDate takes no moment, so the test supplies one through the installed clock. The
    // installation is declared after the clock and is therefore destroyed before it.
    fw::FakeClock clock(at);
    fw::FakeClock::Installed installed(clock);
    EXPECT_EQ(DateUtil::getCurrentDate(), "2025_03_04 05:06");
}

TEST(VersionFormatTest, VersionBuildNumberAndUserAgent) {
    const PackageInfo info = PackageUtil::getPackageInfo();
    EXPECT_FALSE(info.version.isEmpty());
    EXPECT_EQ(PlatformUtil::getAppVersion(), info.version + "+" + info.buildNumber);
    const QString agent = PlatformUtil::userAgent();
    EXPECT_TRUE(agent.startsWith("Qt/" + QString::fromLatin1(qVersion()) + " (linux ")) << agent.toStdString();
    EXPECT_TRUE(agent.endsWith(')'));
}

struct NameCase {
    QString name;
    QString sanitized;
    bool valid;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name.toStdString(); }

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, SanitizeAndCheck) {
    EXPECT_EQ(FileUtil::sanitizeFileName(GetParam().name), GetParam().sanitized);
    EXPECT_EQ(FileUtil::isValidFileName(GetParam().name), GetParam().valid);
}

// Sanitizing and checking are separate rules: the first name is valid although its spaces and
// colon are replaced, while the second needs no replacement and is still refused. U+4E00 and
// U+9FA5 are kept, but their outer neighbours U+4DFF and U+9FA6 become underscores. The emoji
// takes two UTF-16 units yet gives one underscore.
INSTANTIATE_TEST_SUITE_P(Names, FileNameTest,
                         ::testing::Values(NameCase{"2025_03_04 10:30 会议", "2025_03_04_10_30_会议", true},
                                           NameCase{"abc-XYZ_09.中文", "abc-XYZ_09.中文", false},
                                           NameCase{"a*b", "a_b", false}, NameCase{"../x", ".._x", false},
                                           NameCase{"a\\b", "a_b", false}, NameCase{"emoji😀", "emoji_", true},
                                           NameCase{"ＡＢ", "__", true},
                                           NameCase{"\u4E00\u9FA5\u9FA6\u4DFF", "\u4E00\u9FA5__", true},
                                           NameCase{"a/b<c>d:e\"f|g?h", "a_b_c_d_e_f_g_h", false},
                                           NameCase{"Réunion", "R_union", true}));

class FileOpsTest : public ::testing::Test {
protected:
    QString make(const QString& relative, const QByteArray& content = "x") {
        // QFile does not create folders, so the parent path is made before the file is opened. The
        // file closes when f goes out of scope, which puts the content on disk before the caller
        // uses the path.
        const QString p = QDir(m_tmp.path()).filePath(relative);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return p;
    }
    QString at(const QString& relative) const { return QDir(m_tmp.path()).filePath(relative); }
    QTemporaryDir m_tmp;
};

TEST_F(FileOpsTest, RenameKeepsTheExtensionAndRefusesToOverwrite) {
    const QString wav = make("p/a.wav", "audio");
    make("p/taken.wav", "other");
    const auto renamed = FileUtil::renameLocalFile(wav, "b");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed.value(), at("p/b.wav"));
    const auto clash = FileUtil::renameLocalFile(at("p/b.wav"), "taken");
    ASSERT_FALSE(clash);
    EXPECT_NE(clash.error().find("同名文件已存在"), std::string::npos);
    EXPECT_TRUE(QFile::exists(at("p/b.wav")));
    // Five bytes is the length of "other", so the refused rename left the existing file's content
    // in place.
    EXPECT_EQ(FileUtil::getFileSize(at("p/taken.wav")), 5);
    EXPECT_FALSE(FileUtil::renameLocalFile(at("p/none.wav"), "c"));
    // A new name has to stay a single entry of the same folder, so both functions refuse
    // separators and parent steps.
    for (const char* escape : {"../b", "..", "x/y", ""}) {
        EXPECT_FALSE(FileUtil::renameLocalFile(at("p/b.wav"), escape)) << escape;
        EXPECT_FALSE(FileUtil::replaceLastDirName(at("p"), escape)) << escape;
    }
    EXPECT_TRUE(QFile::exists(at("p/b.wav")));
    EXPECT_FALSE(FileUtil::getFileSize(at("p/none.wav")).has_value());
}

TEST_F(FileOpsTest, SiblingPathCopyAndDelete) {
    make("src/one.txt", "1");
    make("src/inner/two.txt", "2");
    QDir().mkpath(at("dst"));
    // This only works out the path: src keeps its name and is copied from below.
    const auto sibling = FileUtil::replaceLastDirName(at("src") + "/", "renamed");
    ASSERT_TRUE(sibling);
    EXPECT_EQ(sibling.value(), at("renamed")) << "a trailing separator must not lead inside the folder";
    EXPECT_FALSE(FileUtil::replaceLastDirName(at("missing"), "x"));

    // The contents land directly in dst, not in dst/src, subfolders included. The target has to
    // exist beforehand, which is why dst was made above.
    ASSERT_TRUE(FileUtil::copyDirectoryContents(at("src"), at("dst")));
    EXPECT_TRUE(QFile::exists(at("dst/one.txt")));
    EXPECT_TRUE(QFile::exists(at("dst/inner/two.txt")));
    const auto noTarget = FileUtil::copyDirectoryContents(at("src"), at("nowhere"));
    ASSERT_FALSE(noTarget);
    EXPECT_NE(noTarget.error().find("targetDir 不存在"), std::string::npos);

    EXPECT_TRUE(FileUtil::deleteDir(at("dst")));
    EXPECT_FALSE(QFileInfo::exists(at("dst")));
    // Deleting a folder that is not there counts as success, so a caller need not check first.
    EXPECT_TRUE(FileUtil::deleteDir(at("never-there")));
    EXPECT_TRUE(FileUtil::writeFile(at("deep/er/f.json"), "{}"));
    EXPECT_TRUE(QFile::exists(at("deep/er/f.json")));
}

}  // namespace
