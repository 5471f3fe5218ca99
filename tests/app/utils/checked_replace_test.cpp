// Every writer of the component on a real full disk (a small tmpfs): the
// write reports the failure and the file keeps what it held; with room
// again the same write goes through. And the replacement's own promises:
// no temporary file left, the permissions kept or made private.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <QTest>

#include "app/l10n/app_localizations.h"
#include "app/models/project_file/project_file_util.h"
#include "app/models/tovmar/segment.h"
#include "app/pages/project_actions/download/project_export.h"
#include "app/preferences/pref_store.h"
#include "app/services/recording/live_recording.h"
#include "app/services/recording/transcript_journal.h"
#include "app/utils/background_replace.h"
#include "app/utils/checked_replace.h"
#include "app/utils/file_util.h"
#include "tests/app/models/project_file/project_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/small_disk.h"

namespace checked_replace_test {
namespace {

using project_test::finished;
using project_test::readAll;
using project_test::writeAll;

tovmar::Segment replacedPiece(const QString& text) {
    tovmar::Segment s;
    s.insert = text;
    s.attributes.isFinal = true;
    return s;
}

class CheckedReplaceDisk;

enum class PrefWrites { atOnce, inBackground };

// One writer: `write` replaces the file at `target` with content of the
// given generation and answers whether it reported success.
struct CheckedReplaceCase {
    const char* name;
    std::function<QString(CheckedReplaceDisk&)> target;
    std::function<bool(CheckedReplaceDisk&, int generation)> write;
};
void PrintTo(const CheckedReplaceCase& c, std::ostream* os) { *os << c.name; }

// The support folder's "file" tree (the projects) and a folder for the
// rest on one small tmpfs; the database stays beside it on the real disk.
class CheckedReplaceDisk : public project_test::ProjectFixture,
                           public ::testing::WithParamInterface<CheckedReplaceCase> {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        disk = support() + "/file";
        ASSERT_TRUE(QDir().mkpath(disk));
        if (!m_small.mount(QFile::encodeName(disk).toStdString(), 512)) GTEST_SKIP() << "no private mount here";
        // The flag file lives in the platform's data folder: put it on the disk too.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (disk + "/data").toUtf8());
        auto created = finished(ProjectFileUtil::initProjectInfo("transcribe", "meeting", "cn"));
        ASSERT_TRUE(created.isOk()) << created.error();
        project = created.value();
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        ProjectFixture::TearDown();
    }

public:
    // Beside the small disk, on the real one.
    QString realDisk() const { return support(); }
    // The files in the target's folder besides the target and the filler.
    QStringList strays(const QString& target) const {
        QStringList out;
        for (const QString& name :
             QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name != QFileInfo(target).fileName() && name != ".filler") out << name;
        }
        return out;
    }
    QString transcriptPath(const QString& jsonType) const {
        return QDir(project.path)
            .filePath(ProjectFileUtil::getFileNameByProjectInfo(project, "json", std::nullopt, jsonType));
    }
    bool writeTranscript(const QString& jsonType, int generation) {
        std::vector<tovmar::Segment> segments;
        for (int i = 0; i <= generation; ++i) segments.push_back(replacedPiece(QStringLiteral("第%1句。").arg(i)));
        return awaitTask(ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, jsonType, segments)).isOk();
    }

    bool writePreference(int generation, PrefWrites writes) {
        if (!prefs) {
            prefs = std::make_unique<PrefStore>(disk + "/shared_preferences.json",
                                                std::vector<QString>{"sortDescending"});
            prefs->load();
            if (writes == PrefWrites::inBackground) prefs->writeInBackground({});
        }
        bool written = prefs->set<int>("sortDescending", generation);
        if (writes == PrefWrites::inBackground) written = written && prefs->flush();
        if (!written) {
            EXPECT_TRUE(prefs->lastError().contains("No space")) << prefs->lastError().toStdString();
        }
        return written;
    }

    QString disk;
    quarn::ProjectInfo project;
    std::unique_ptr<PrefStore> prefs;

private:
    SmallDisk m_small;
    QByteArray m_oldDataHome;

protected:
    SmallDisk& small() { return m_small; }
};

TEST_P(CheckedReplaceDisk, AFullDiskKeepsTheOldFileAndReportsTheFailure) {
    const CheckedReplaceCase& c = GetParam();
    ASSERT_TRUE(c.write(*this, 1)) << "with room the write goes through";
    const QString target = c.target(*this);
    const QByteArray before = readAll(target);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(small().fill());

    EXPECT_FALSE(c.write(*this, 2)) << "no success for bytes that are not on the disk";
    EXPECT_EQ(readAll(target), before) << "the old content stays";
    EXPECT_TRUE(strays(target).isEmpty()) << strays(target).join(",").toStdString();

    small().free();
    ASSERT_TRUE(c.write(*this, 3)) << "with room again the write goes through";
    EXPECT_NE(readAll(target), before);
}

std::vector<tovmar::Segment> exportedPieces(int generation) {
    std::vector<tovmar::Segment> segments;
    for (int i = 0; i <= generation; ++i) segments.push_back(replacedPiece(QStringLiteral("导出%1。").arg(i)));
    return segments;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, CheckedReplaceDisk,
    ::testing::Values(
        // Live transcripts and the recovery's.
        CheckedReplaceCase{"transcript", [](CheckedReplaceDisk& t) { return t.transcriptPath("ast_original"); },
                           [](CheckedReplaceDisk& t, int g) { return t.writeTranscript("ast_original", g); }},
        // An offline order's result.
        CheckedReplaceCase{"offline_result", [](CheckedReplaceDisk& t) { return t.transcriptPath("smooth"); },
                           [](CheckedReplaceDisk& t, int g) { return t.writeTranscript("smooth", g); }},
        CheckedReplaceCase{"preferences", [](CheckedReplaceDisk& t) { return t.disk + "/shared_preferences.json"; },
                           [](CheckedReplaceDisk& t, int g) { return t.writePreference(g, PrefWrites::atOnce); }},
        // As the program stores them: by the store's own thread, a flush waiting for it.
        CheckedReplaceCase{"preferences_in_background",
                           [](CheckedReplaceDisk& t) { return t.disk + "/shared_preferences.json"; },
                           [](CheckedReplaceDisk& t, int g) { return t.writePreference(g, PrefWrites::inBackground); }},
        CheckedReplaceCase{"log_switch", [](CheckedReplaceDisk&) { return FileUtil::getFlagFilePath(); },
                           [](CheckedReplaceDisk&, int g) {
                               QDir().mkpath(QFileInfo(FileUtil::getFlagFilePath()).absolutePath());
                               return FileUtil::writeFlagJson(g);
                           }},
        CheckedReplaceCase{"export_text",
                           [](CheckedReplaceDisk& t) {
                               return t.disk + "/export/" + FileUtil::sanitizeFileName(t.project.fileName) + "/" +
                                      FileUtil::sanitizeFileName(t.project.fileName) + ".txt";
                           },
                           [](CheckedReplaceDisk& t, int g) {
                               // The transcript is read from the real disk.
                               const QString source = t.realDisk() + "/source.json";
                               writeAll(source, QByteArray::fromStdString(tovmar::encodeTranscript(exportedPieces(g))));
                               quarn::FileInfo file;
                               file.jsonType = QStringLiteral("ast_original");
                               file.filePath = source;
                               const auto result = awaitTask(
                                   ProjectExport::exportProject(t.project, {file}, "download_txt", t.disk + "/export", nullptr));
                               return result.failures.isEmpty();
                           }},
        // A rename onto another file system copies the folder.
        CheckedReplaceCase{"rename_copy", [](CheckedReplaceDisk& t) { return t.disk + "/copy/a.wav"; },
                           [](CheckedReplaceDisk& t, int g) {
                               const QString from = t.realDisk() + "/renamed";
                               writeAll(from + "/a.wav", QByteArray(2000 + g, char('0' + g)));
                               QDir().mkpath(t.disk + "/copy");
                               return FileUtil::copyDirectoryContents(from, t.disk + "/copy").isOk();
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckedReplaceDisk, TheJournalOnAFullDiskSaysItCannotWrite) {
    ASSERT_TRUE(small().fill());
    TranscriptJournal journal;
    EXPECT_FALSE(journal.open(project.path, {"ast_original"}, true));
}

// A change the full disk refused is said once, however often it is tried
// and however many changes follow, and reaches the file without another
// change once the disk has room: a restart then finds it.
TEST_F(CheckedReplaceDisk, APreferenceTheDiskRefusedIsToldOnceAndStoredOnceThereIsRoom) {
    const QString path = disk + "/shared_preferences.json";
    QStringList told;
    auto writer = std::make_unique<BackgroundReplace>(
        path, CheckedReplace::Options{CheckedReplace::Sync::data, CheckedReplace::Mode::owner},
        [&told](const QString& reason) { told << reason; });
    writer->submit(R"({"sortDescending":1})");
    ASSERT_TRUE(writer->flush().isOk());
    ASSERT_TRUE(small().fill());

    writer->submit(R"({"sortDescending":2})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000)) << "the failure is told";
    writer->submit(R"({"sortDescending":2,"language":"en"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer->failedWrites() >= 3; }, 20000)) << "tried again by itself";
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told.value(0).contains("No space")) << told.value(0).toStdString();
    EXPECT_EQ(readAll(path), R"({"sortDescending":1})") << "the old file stays while the disk is full";
    EXPECT_TRUE(strays(path).isEmpty()) << strays(path).join(",").toStdString();

    small().free();
    // No change, no flush: the writer's own retry stores the newest bytes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !writer->failed() && writer->failedWrites() == 0; }, 20000));
    EXPECT_EQ(readAll(path), R"({"sortDescending":2,"language":"en"})");
    EXPECT_EQ(told.size(), 1);
    // The next start reads them.
    writer.reset();
    PrefStore restarted(path, std::vector<QString>{"sortDescending", "language"});
    restarted.load();
    EXPECT_EQ(restarted.get<int>("sortDescending"), 2);
    EXPECT_EQ(restarted.get<QString>("language"), QStringLiteral("en"));
}

// The end of a session on a full disk: the save's failure carries the
// disk's reason, and the notice names it in both languages.
TEST_F(CheckedReplaceDisk, ASaveOnAFullDiskNamesTheFullDisk) {
    ASSERT_TRUE(small().fill());
    live::RecordingStore::Content content;
    content.durationMs = 2000;
    content.enableTrans = true;
    content.transcripts = {{"ast_original", exportedPieces(200)}};
    const auto saved = awaitTask(live::LiveRecording::save("fullDisk", project, content, nullptr));
    ASSERT_FALSE(saved);
    const std::optional<int> reason = FileUtil::writeErrorOf(saved.failure);
    EXPECT_EQ(reason, std::optional<int>(ENOSPC)) << saved.failure;
    EXPECT_EQ(AppLocalizationsZh().recordingSaveFailedAfter({}, reason),
              QStringLiteral("保存失败（磁盘空间已满）：录音已保留，下次启动时将自动恢复"));
    EXPECT_EQ(AppLocalizationsEn().recordingSaveFailedAfter({}, reason),
              QStringLiteral("Saving failed (the disk is full): the recording is kept and will be recovered at the "
                             "next start"));
    // The host's own write failure still comes first.
    EXPECT_EQ(AppLocalizationsZh().recordingSaveFailedAfter("disk_full", reason),
              AppLocalizationsZh().recordingSaveFailedAfter("disk_full"));
}

class CheckedReplaceFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    mode_t modeOf(const QString& path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        return info.st_mode & 07777;
    }
};

TEST_F(CheckedReplaceFile, ReplacesKeepingThePermissionsOrMakingThemPrivate) {
    const QString path = dir.filePath("a.json");
    ASSERT_TRUE(CheckedReplace::write(path, "one").isOk());
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(CheckedReplace::write(path, "two").isOk());
    EXPECT_EQ(readAll(path), "two");
    EXPECT_EQ(modeOf(path), mode_t(0640)) << "the old file's permissions";
    ASSERT_TRUE(
        CheckedReplace::write(path, "three", {CheckedReplace::Sync::kernel, CheckedReplace::Mode::owner}).isOk());
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"})
        << "nothing left beside it";
}

TEST_F(CheckedReplaceFile, AFailureNamesTheFileAndLeavesItAsItWas) {
    const QString path = dir.filePath("kept.txt");
    writeAll(path, "old");
    // A folder the writer may not create files in (root may: a missing one then).
    const auto missing = CheckedReplace::write(dir.filePath("none/kept.txt"), "new");
    ASSERT_FALSE(missing.isOk());
    EXPECT_NE(missing.error().find("none/kept.txt"), std::string::npos) << missing.error();
    const auto unreadable = CheckedReplace::copy(dir.filePath("absent.wav"), path);
    ASSERT_FALSE(unreadable.isOk());
    EXPECT_EQ(readAll(path), "old");
    const auto copied = CheckedReplace::copy(path, dir.filePath("copy.txt"));
    ASSERT_TRUE(copied.isOk()) << copied.error();
    EXPECT_EQ(readAll(dir.filePath("copy.txt")), "old");
}

}  // namespace
}  // namespace checked_replace_test
