// The disk fills during a live transcription: RLIMIT_FSIZE on the real
// program (prlimit) makes the recording's files refuse to grow a few
// seconds in. The session stops, the user reads that the file grew too
// large and the recording was kept up to that point, nothing says it was
// saved successfully, and the project holds exactly the audio on disk
// under a header that tells its length. And a real full file system: the
// project tree on a small tmpfs (a mount namespace of the test's main
// thread, which the program inherits) that fills during a recording; the
// user reads that the disk is full and the save waits for room, the next
// start says the recovery must wait, and once there is room again the
// recording comes back whole with its text.

#include <QDir>
#include <QDirIterator>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/statvfs.h>

#include "tests/support/small_disk.h"

#include "tests/e2e/main_road/road_checks.h"
#include "tests/e2e/main_road/road_session.h"

namespace {

using Json = nlohmann::ordered_json;

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        ASSERT_TRUE(speakToFile("en", "The quarterly meeting begins now. We review the budget and the schedule.",
                                m_road.home("speech.wav")));
        m_road.startSonvale();
        ASSERT_TRUE(m_road.signInByPassword()) << m_road.output().right(2000).toStdString();
    }
    void TearDown() override {
        stop(m_player);
        m_road.stopAll();
    }

    RoadSession m_road{"disk_full"};
    QProcess m_player;
};

// The host ignores SIGXFSZ, so the refused write is EFBIG: "file_too_large".
TEST_F(DiskFull, AFileThatCannotGrowStopsTheRecordingKeepingItsAudio) {
    ASSERT_TRUE(m_road.startFromCard("transcribeCard", "recordTranscribePage"));
    ASSERT_TRUE(QTest::qWaitFor([] { return recordsFrom("sv_speaker.monitor", "sonvale speaker"); }, 20000));
    playInto(m_player, m_road.home("speech.wav"));
    QTest::qWait(3000);
    const Json rows = queryRows(m_road.database(), "SELECT * FROM ProjectInfo ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(rows.size(), 1u);
    const std::int64_t id = rows[0]["id"].get<std::int64_t>();
    const QString name = QString::fromStdString(rows[0]["fileName"].get<std::string>());
    const QDir folder(QString::fromStdString(rows[0]["path"].get<std::string>()));
    const QString wav = folder.filePath(name + ".wav");
    // Two more seconds of audio fit, and the limit stays above every other
    // file the program writes (database, its log, the preferences).
    qint64 biggest = 0;
    QDirIterator it(m_road.home(""), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(".wav") && !path.endsWith(".opus")) biggest = std::max(biggest, QFileInfo(path).size());
    }
    const qint64 limit = std::max(QFileInfo(wav).size() + 64000, biggest + 512 * 1024);
    const int waitMs = int((limit - QFileInfo(wav).size()) / 32) + 20000;
    QProcess prlimit;
    prlimit.start("prlimit",
                  {"--pid", QString::number(m_road.sonvale().processId()), QString("--fsize=%1").arg(limit)});
    ASSERT_TRUE(prlimit.waitForFinished(10000) && prlimit.exitCode() == 0)
        << prlimit.readAllStandardError().toStdString();

    const auto toasts = [&] {
        std::string all;
        for (const auto& w : m_road.screen().widgets())
            if (w.name == "toast") all += w.text.toStdString() + "; ";
        return all;
    };
    ASSERT_TRUE(m_road.screen().waitFor(
        "toast", waitMs, "The recording file is too large: the recording stopped and was saved up to this point"))
        << "limit " << limit << ", toasts: " << toasts() << m_road.output().right(1500).toStdString();
    ASSERT_TRUE(m_road.screen().waitFor("homePage", 20000));
    EXPECT_FALSE(m_road.screen().find("toast", "保存成功"));
    EXPECT_NE(m_road.sonvale().state(), QProcess::NotRunning) << "the program goes on";

    Json row;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Json found = queryRows(m_road.database(), QString("SELECT * FROM ProjectInfo WHERE id = %1").arg(id));
            if (found.size() != 1 || found[0].value("complete", 0) != 1) return false;
            row = found[0];
            return true;
        },
        20000));
    const qint64 onDisk = QFileInfo(wav).size();
    EXPECT_LE(onDisk, limit);
    const auto length = wavLength(wav);
    ASSERT_TRUE(length);
    EXPECT_EQ(length->frames * 2, onDisk - 44) << "the header tells exactly the audio on disk";
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(44);
    std::uint32_t dataBytes = 0;
    std::memcpy(&dataBytes, head.constData() + 40, 4);
    EXPECT_EQ(qint64(dataBytes), onDisk - 44);
    EXPECT_EQ(row["size"].get<std::int64_t>(), onDisk);
    EXPECT_EQ(row["duration"].get<std::int64_t>(), (onDisk - 44) / 32000 * 1000);
    const Json files = queryRows(m_road.database(), QString("SELECT * FROM FileInfo WHERE projectInfoId = %1").arg(id));
    EXPECT_EQ(files.size(), 3u) << files.dump();
}

// The support folder's project tree on 6 MiB of tmpfs, mounted before the
// program starts.
class DiskFullTmpfs : public DiskFull {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(m_road.support("file")));
        if (!m_disk.mount(QFile::encodeName(m_road.support("file")).toStdString(), 6 * 1024))
            GTEST_SKIP() << "no private mount here";
        DiskFull::SetUp();
    }
    // Takes all but `leave` bytes of the tmpfs.
    bool fillLeaving(qint64 leave) {
        struct statvfs info {};
        if (::statvfs(QFile::encodeName(m_road.support("file")).constData(), &info) != 0) return false;
        const qint64 room = qint64(info.f_bavail) * qint64(info.f_frsize);
        QFile filler(m_road.support("file/.filler"));
        if (!filler.open(QIODevice::WriteOnly)) return false;
        const QByteArray block(64 * 1024, 'f');
        for (qint64 written = 0; written + block.size() <= room - leave; written += block.size())
            if (filler.write(block) != block.size()) return false;
        return filler.flush();
    }
    SmallDisk m_disk;
};

TEST_F(DiskFullTmpfs, AFullDiskIsNamedTheTextWaitsAndComesBackOnceThereIsRoom) {
    ASSERT_TRUE(m_road.startFromCard("transcribeCard", "recordTranscribePage"));
    ASSERT_TRUE(QTest::qWaitFor([] { return recordsFrom("sv_speaker.monitor", "sonvale speaker"); }, 20000));
    playInto(m_player, m_road.home("speech.wav"));
    const Json rows = queryRows(m_road.database(), "SELECT * FROM ProjectInfo ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(rows.size(), 1u);
    const std::int64_t id = rows[0]["id"].get<std::int64_t>();
    const QString name = QString::fromStdString(rows[0]["fileName"].get<std::string>());
    const QDir folder(QString::fromStdString(rows[0]["path"].get<std::string>()));
    const QString journal = folder.filePath("live_transcript.journal");
    const QString transcript = folder.filePath(name + "_ast_original.json");
    const auto journalLines = [&] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return journalLines() >= 2; }, 30000)) << "no final piece journaled";
    ASSERT_TRUE(fillLeaving(96 * 1024));

    const QString full =
        "The disk is full: the recording stopped. Saving failed: the recording is kept and will be "
        "recovered at the next start";
    ASSERT_TRUE(m_road.screen().waitFor("toast", 30000, full)) << m_road.output().right(1500).toStdString();
    ASSERT_TRUE(m_road.screen().waitFor("homePage", 20000));
    EXPECT_FALSE(m_road.screen().find("toast", "保存成功"));
    const auto project = [&] {
        const Json found = queryRows(m_road.database(), QString("SELECT * FROM ProjectInfo WHERE id = %1").arg(id));
        return found.size() == 1 ? found[0] : Json();
    };
    EXPECT_EQ(project().value("complete", 1), 0) << "it waits for the recovery";
    EXPECT_TRUE(QFileInfo::exists(journal)) << "the text is still in the journal";
    EXPECT_FALSE(QFileInfo::exists(transcript) && QFileInfo(transcript).size() == 0) << "no emptied transcript";
    const qint64 audio = QFileInfo(folder.filePath(name + ".wav")).size();
    EXPECT_GT(audio, 44 + 32000);

    // The next start, on the disk that is still full.
    ASSERT_EQ(m_road.terminateSonvale(), 0);
    m_road.startSonvale();
    ASSERT_TRUE(m_road.screen().waitFor("toast", 40000,
                                        "1 recording could not be recovered yet: the disk is full. It is kept and "
                                        "recovery will be tried again at the next start"))
        << m_road.output().right(1500).toStdString();
    EXPECT_EQ(project().value("complete", 1), 0);
    EXPECT_EQ(QFileInfo(folder.filePath(name + ".wav")).size(), audio) << "its audio is kept";
    // The library lists it, waiting rather than empty (the row's look is in the shot).
    ASSERT_TRUE(m_road.screen().clickWidget("nav_file"));
    EXPECT_TRUE(m_road.screen().waitForLibraryRow(name));
    m_road.screen().shot("library_waiting_for_recovery");

    // Room again: the start after finishes it.
    ASSERT_TRUE(QFile::remove(m_road.support("file/.filler")));
    ASSERT_EQ(m_road.terminateSonvale(), 0);
    m_road.startSonvale();
    ASSERT_TRUE(m_road.screen().waitFor("toast", 40000, "1 recording that was not saved has been recovered"))
        << m_road.output().right(1500).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return project().value("complete", 0) == 1; }, 20000));
    EXPECT_FALSE(QFileInfo::exists(journal));
    QFile saved(transcript);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const Json pieces = Json::parse(saved.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(pieces.is_array());
    EXPECT_GE(pieces.size(), 1u) << "the journaled text is in the transcript";
    EXPECT_EQ(project()["duration"].get<std::int64_t>(), (audio - 44) / 32000 * 1000);
}

}  // namespace
