// The disk fills during a live transcription: RLIMIT_FSIZE on the real
// program (prlimit) makes the recording's files refuse to grow a few
// seconds in. The session stops, the user reads that the file grew too
// large and the recording was kept up to that point, nothing says it was
// saved successfully, and the project holds exactly the audio on disk
// under a header that tells its length.

#include <QDir>
#include <QDirIterator>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
