/*
 * Checks how preferences are defaulted, typed, filtered and persisted, against real JSON files in
 * a temporary folder. Most tests drive the process-wide PrefUtil: one may first plant a file, then
 * calls initPref, changes values, and reads them back after a restart or straight from disk. The
 * tests about integer ranges, held writes and background writes build their own PrefStore on a
 * separate path instead. Order matters throughout: a planted file has to exist before the load,
 * and the file is compared only after a flush, a release or the store's destruction.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <nlohmann/json.hpp>

#include <limits>
#include <memory>

#include "app/preferences/pref_store.h"
#include "app/preferences/pref_util.h"
#include "tests/support/temp_home.h"

namespace {

// The base fixture resets PrefUtil but does not start it, so each test calls initPref itself and
// can plant a store file beforehand.
class PrefUtilTest : public TempSupport {
protected:
    // Simulates a new process on the same file. Callers set values and restart without flushing,
    // so they rely on the reset getting waiting changes to disk before initPref loads them again.
    // A failed assertion here leaves only this helper; the calling test runs on.
    void restart() {
        PrefUtil::resetForTesting();
        ASSERT_TRUE(PrefUtil::initPref());
    }
    // The file once the store's thread has written what it was given.
    nlohmann::ordered_json storedFile() const {
        PrefUtil::flush();
        // A missing file reads as empty bytes, which makes the parse below throw and so fails the
        // test.
        const QByteArray bytes = readAll(PrefUtil::storeFilePath());
        return nlohmann::ordered_json::parse(bytes.toStdString());
    }
};

TEST_F(PrefUtilTest, FirstStartWritesTheStartUpDefaultsAndCreatesTheFolders) {
    ASSERT_TRUE(PrefUtil::initPref());
    // getValue returns an optional, and an empty one is unequal to any plain value, so these
    // comparisons also prove that the key is present.
    EXPECT_EQ(PrefUtil::getValue<QString>("language"), "system");
    EXPECT_EQ(PrefUtil::getValue<int>("themeMode"), 1);
    EXPECT_EQ(PrefUtil::getValue<bool>("developerMode"), false);
    EXPECT_EQ(PrefUtil::getValue<bool>("developerByRecorderSkipDeviceChanged"), false);
    EXPECT_EQ(PrefUtil::getValue<QString>("fileTypeFilter"), "all");
    EXPECT_EQ(PrefUtil::getValue<bool>("shouldShowUpdateNotice"), true);
    EXPECT_EQ(PrefUtil::getValue<QString>("supportPath"), support());
    // value_or folds a missing version into an empty one, so a single check rejects both.
    EXPECT_FALSE(PrefUtil::getValue<QString>("appVersion").value_or("").isEmpty());
    // No default is stored for this key: it stays absent until something sets it.
    EXPECT_FALSE(PrefUtil::getValue<QString>("windowScale").has_value());
    for (const char* folder : {"database", "audio", "logs", "file"})
        EXPECT_TRUE(QFileInfo(path(folder)).isDir()) << folder;
    // The file on disk already holds them: a crash now loses nothing.
    EXPECT_EQ(storedFile()["fileTypeFilter"], "all");
    EXPECT_FALSE(PrefUtil::initPref()) << "a second initPref must not replace the store";
}

TEST_F(PrefUtilTest, SecondStartResetsSomeKeysAndKeepsTheOthers) {
    ASSERT_TRUE(PrefUtil::initPref());
    // Each value differs from its start-up default, so after the restart a reset key can be told
    // from a kept one: "transcribe" goes back to "all", while "en" stays "en".
    PrefUtil::setValue<QString>("fileTypeFilter", "transcribe");
    PrefUtil::setValue<QString>("language", "en");
    PrefUtil::setValue<bool>("developerMode", true);
    PrefUtil::setValue<bool>("shouldShowUpdateNotice", false);
    PrefUtil::setValue<QString>("userId", "u-1");
    restart();
    EXPECT_EQ(PrefUtil::getValue<QString>("fileTypeFilter"), "all");
    EXPECT_EQ(PrefUtil::getValue<bool>("shouldShowUpdateNotice"), true);
    EXPECT_EQ(PrefUtil::getValue<QString>("language"), "en");
    EXPECT_EQ(PrefUtil::getValue<bool>("developerMode"), true);
    EXPECT_EQ(PrefUtil::getValue<QString>("userId"), "u-1");
}

struct ThemeModeCase {
    // nullopt means no file is planted at all, so the case runs as a first start.
    std::optional<int> stored;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// output instead of raw bytes.
void PrintTo(const ThemeModeCase& c, std::ostream* os) { *os << (c.stored ? std::to_string(*c.stored) : "unset"); }

class PrefThemeModeTest : public PrefUtilTest, public ::testing::WithParamInterface<ThemeModeCase> {};

TEST_P(PrefThemeModeTest, StartUpRewritesThemeMode) {
    // Must come before initPref, which reads the file. The number is spliced in unquoted, so 3
    // gives {"themeMode": 3}.
    if (GetParam().stored)
        write(PrefUtil::storeFilePath(), "{\"themeMode\": " + QByteArray::number(*GetParam().stored) + "}");
    ASSERT_TRUE(PrefUtil::initPref());
    EXPECT_EQ(PrefUtil::getValue<int>("themeMode"), GetParam().expected);
    EXPECT_EQ(PrefUtil::themeMode(), GetParam().expected);
}

// 0, 1 and 2 are kept. Values just outside that range on either side, 3 and -1, become 1, as does
// an unset one.
INSTANTIATE_TEST_SUITE_P(Values, PrefThemeModeTest,
                         ::testing::Values(ThemeModeCase{std::nullopt, 1}, ThemeModeCase{0, 0}, ThemeModeCase{1, 1},
                                           ThemeModeCase{2, 2}, ThemeModeCase{3, 1}, ThemeModeCase{-1, 1}));

TEST_F(PrefUtilTest, RefusesKeysOutsideTheAllowListAndKeepsForeignKeysInTheFile) {
    write(PrefUtil::storeFilePath(), R"({"downloaded_version": "2.0.0", "language": "zh"})");
    ASSERT_TRUE(PrefUtil::initPref());
    // Pins the size of the list, so adding or removing an allowed key means changing this number
    // too.
    EXPECT_EQ(PrefUtil::allowList().size(), 22u);
    EXPECT_FALSE(PrefUtil::setValue<QString>("notAKey", "x"));
    EXPECT_FALSE(PrefUtil::getValue<QString>("notAKey").has_value());
    // The key is in the loaded file, yet the typed interface hides it because it is not on the
    // allow list.
    EXPECT_FALSE(PrefUtil::getValue<QString>("downloaded_version").has_value());
    EXPECT_FALSE(PrefUtil::removeValue("notAKey"));
    const auto file = storedFile();
    EXPECT_FALSE(file.contains("notAKey"));
    EXPECT_EQ(file["downloaded_version"], "2.0.0") << "a key the store does not own survives its rewrites";
    EXPECT_EQ(PrefUtil::getValue<QString>("language"), "zh");
}

TEST_F(PrefUtilTest, ThePlainInterfaceServesOnlyDownloadedVersionInTheSameFile) {
    write(PrefUtil::storeFilePath(), R"({"downloaded_version": "7", "language": "zh"})");
    ASSERT_TRUE(PrefUtil::initPref());
    EXPECT_EQ(PrefUtil::getPlainText("downloaded_version"), QString("7"));
    EXPECT_FALSE(PrefUtil::setPlainText("language", "en")) << "an allow-listed key is not plain";
    EXPECT_FALSE(PrefUtil::setPlainText("other", "x"));
    ASSERT_TRUE(PrefUtil::setPlainText("downloaded_version", "8"));
    ASSERT_TRUE(PrefUtil::setValue<QString>("language", "en"));  // a write of the other interface keeps it
    // The plain value has to survive both the typed write above and a fresh load.
    restart();
    EXPECT_EQ(PrefUtil::getPlainText("downloaded_version"), QString("8"));
    EXPECT_FALSE(PrefUtil::getValue<QString>("downloaded_version").has_value());
    EXPECT_EQ(PrefUtil::getValue<QString>("language"), "en");
    ASSERT_TRUE(PrefUtil::removePlain("downloaded_version"));
    EXPECT_FALSE(storedFile().contains("downloaded_version"));
}

TEST_F(PrefUtilTest, EveryValueTypePersistsAcrossAReload) {
    ASSERT_TRUE(PrefUtil::initPref());
    ASSERT_TRUE(PrefUtil::setValue<int>("fontSizeMode", 2));
    ASSERT_TRUE(PrefUtil::setValue<bool>("autoUpdate", true));
    ASSERT_TRUE(PrefUtil::setValue<double>("playbackSpeed", 1.5));
    // The non-ASCII letter checks that text keeps its encoding on the way to the file and back.
    ASSERT_TRUE(PrefUtil::setValue<QString>("session", "s-é-1"));
    ASSERT_TRUE(PrefUtil::setValue<QStringList>("isLogin", {"a", "b"}));
    // Set and then removed before the restart, so an earlier write of the value must not bring it
    // back.
    ASSERT_TRUE(PrefUtil::setValue<QString>("phone", "13800000000"));
    ASSERT_TRUE(PrefUtil::removeValue("phone"));
    restart();
    EXPECT_EQ(PrefUtil::getValue<int>("fontSizeMode"), 2);
    EXPECT_EQ(PrefUtil::getValue<bool>("autoUpdate"), true);
    EXPECT_EQ(PrefUtil::getValue<double>("playbackSpeed"), 1.5);
    EXPECT_EQ(PrefUtil::getValue<QString>("session"), QString("s-é-1"));
    EXPECT_EQ(PrefUtil::getValue<QStringList>("isLogin"), QStringList({"a", "b"}));
    EXPECT_FALSE(PrefUtil::getValue<QString>("phone").has_value());
    // Asking for another type than the stored one gives nothing.
    EXPECT_FALSE(PrefUtil::getValue<QString>("fontSizeMode").has_value());
    EXPECT_FALSE(PrefUtil::getValue<int>("session").has_value());
}

TEST_F(PrefUtilTest, AnIntegerPastAnIntIsNoStoredInt) {
    struct Case {
        const char* stored;
        std::optional<int> read;
    };
    // The cases sit on both sides of the int limits. 2147483647 is the largest int and is read;
    // one more has to give nothing rather than wrap to a negative number. The last case is the
    // largest unsigned 64-bit value, which would narrow to -1.
    const Case cases[] = {
        {"2", 2},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483647", std::numeric_limits<int>::max()},
        {"2147483648", std::nullopt},
        {"4294967297", std::nullopt},  // would narrow to 1
        {"-2147483649", std::nullopt},
        {"18446744073709551615", std::nullopt},
    };
    const QString file = path("prefs.json");
    for (const Case& c : cases) {
        write(file, QByteArray("{\"fontSizeMode\": ") + c.stored + "}");
        // A new store per case, so nothing carries over from the previous number; its allow list
        // holds just the key under test.
        PrefStore store(file, {"fontSizeMode"});
        store.load();
        EXPECT_EQ(store.get<int>("fontSizeMode"), c.read) << c.stored;
        EXPECT_TRUE(store.get<double>("fontSizeMode").has_value()) << "still a number: " << c.stored;
    }
}

// The start-up rewrites are one synced write.
TEST_F(PrefUtilTest, AStartThatChangesNothingDoesNotRewriteTheFile) {
    ASSERT_TRUE(PrefUtil::initPref());
    // The same values in another layout: a rewrite would bring back dump(2)'s.
    const QByteArray compact = QByteArray::fromStdString(storedFile().dump());
    // Overwriting the file behind the running store works because storedFile has just flushed it:
    // no change is waiting that the restart could write over this text.
    write(PrefUtil::storeFilePath(), compact);
    restart();
    // Gives a queued rewrite time to reach the disk; without it the comparison could pass too
    // early.
    PrefUtil::flush();
    EXPECT_EQ(readAll(PrefUtil::storeFilePath()), compact);
    // A change is still written, and only the type-exact value counts as the same.
    ASSERT_TRUE(PrefUtil::setValue<QString>("language", "en"));
    EXPECT_EQ(storedFile()["language"], "en");
    // The JSON library compares 2.0 and 2 as equal, so a plain comparison would skip the set below
    // and leave a floating-point number in the file. The integer check catches that.
    write(PrefUtil::storeFilePath(), R"({"fontSizeMode": 2.0})");
    restart();
    ASSERT_TRUE(PrefUtil::setValue<int>("fontSizeMode", 2));
    EXPECT_TRUE(storedFile()["fontSizeMode"].is_number_integer());
    EXPECT_EQ(PrefUtil::getValue<int>("fontSizeMode"), 2);
}

TEST_F(PrefUtilTest, HeldWritesLandTogetherAndAFailedOneIsTriedAgain) {
    // Nothing here creates the "held" folder, so the store has to make it on its first write.
    const QString file = m_tmp.filePath("held/prefs.json");
    PrefStore store(file, {"a", "b"});
    // Holds nest: two of them need two releases, and only the outer release writes, putting both
    // keys into the file at once.
    store.holdWrites();
    store.holdWrites();
    ASSERT_TRUE(store.set<int>("a", 1));
    ASSERT_TRUE(store.set<int>("b", 2));
    ASSERT_TRUE(store.releaseWrites());
    EXPECT_FALSE(QFileInfo::exists(file)) << "an inner release writes nothing";
    ASSERT_TRUE(store.releaseWrites());
    EXPECT_EQ(readAll(file), QByteArray::fromStdString(nlohmann::ordered_json({{"a", 1}, {"b", 2}}).dump(2)));

    // A write that fails leaves the change unsaved: setting the same value
    // again must write it, not take it as unchanged.
    ASSERT_TRUE(QFile::remove(file));
    // A folder at the file's own path makes the write fail.
    ASSERT_TRUE(QDir().mkpath(file));
    store.holdWrites();
    // Succeeds although the disk is blocked, because the write is held; the failure shows up at
    // the release.
    ASSERT_TRUE(store.set<int>("a", 3));
    EXPECT_FALSE(store.releaseWrites());
    EXPECT_TRUE(store.lastError().contains(file));
    ASSERT_TRUE(QDir(file).removeRecursively());
    // With no hold in force the set writes before it returns, so the file can be read right away.
    ASSERT_TRUE(store.set<int>("a", 3));
    EXPECT_EQ(readAll(file), QByteArray::fromStdString(nlohmann::ordered_json({{"a", 3}, {"b", 2}}).dump(2)));
}

// The program's store: a change is read back at once and never waits for
// the disk; the file follows, the newest change last.
TEST_F(PrefUtilTest, BackgroundWritesLandNewestLastAndAFailedOneIsReportedAndTriedAgain) {
    const QString file = m_tmp.filePath("background/prefs.json");
    // Parsing without exceptions turns a missing or broken file into a discarded value, which
    // fails the comparison instead of throwing.
    const auto stored = [&] { return nlohmann::ordered_json::parse(readAll(file).toStdString(), nullptr, false); };
    QStringList failures;
    // Held by pointer so the test can destroy the store midway. The callback refers to failures,
    // which is declared first and therefore outlives the store.
    auto store = std::make_unique<PrefStore>(file, std::vector<QString>{"a", "b"});
    store->writeInBackground([&](const QString& reason) { failures << reason; });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(store->set<int>("a", i));
        ASSERT_EQ(store->get<int>("a"), i) << "read back before any write lands";
    }
    ASSERT_TRUE(store->set<int>("b", 2));
    // Waits for the writer. The loop ended at i = 199, so that is the value the file must hold,
    // whatever was written in between.
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(stored(), nlohmann::ordered_json({{"a", 199}, {"b", 2}}));

    // A folder where the file goes: the write fails, and the loop hears why.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    ASSERT_TRUE(store->set<int>("a", 3));
    // Waiting this way runs the event loop, through which the failure report arrives; a plain
    // sleep would not deliver it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.isEmpty(); }, 5000));
    EXPECT_TRUE(failures.front().contains(file)) << failures.front().toStdString();
    // Unsaved, so the same value again is a change; a flush reports the
    // failure itself, and the loop does not hear it twice.
    ASSERT_TRUE(store->set<int>("a", 3));
    EXPECT_FALSE(store->flush());
    EXPECT_TRUE(store->lastError().contains(file));
    // Runs the loop a little longer, so that a second report would have arrived before the count
    // is checked.
    QTest::qWait(50);
    EXPECT_EQ(failures.size(), 1);

    // With the way clear, the next flush tries again without a new change.
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(stored(), nlohmann::ordered_json({{"a", 3}, {"b", 2}}));

    // What is still waiting when the store goes is written, not dropped.
    ASSERT_TRUE(store->set<int>("b", 5));
    // Destroys the store with b = 5 possibly still queued; the destructor has to finish that write
    // before the file is read.
    store.reset();
    EXPECT_EQ(stored(), nlohmann::ordered_json({{"a", 3}, {"b", 5}}));
}

TEST_F(PrefUtilTest, AnUnreadableStoreFileStartsEmptyAndIsRewritten) {
    // Malformed JSON does not make initPref fail: it starts from the defaults, and those replace
    // the broken text on disk.
    write(PrefUtil::storeFilePath(), "{not json");
    ASSERT_TRUE(PrefUtil::initPref());
    EXPECT_EQ(PrefUtil::getValue<QString>("language"), "system");
    EXPECT_EQ(storedFile()["language"], "system");
}

}  // namespace
