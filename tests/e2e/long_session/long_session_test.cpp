// A long live transcription through the real program: speech-like audio
// (espeak-ng's English and Chinese paragraphs, repeated) played into the
// speaker for SV_LONG_SESSION_SECONDS (600 by default: capture runs in real
// time, so the hour is scaled down to ten minutes), with the program's
// resident memory printed every minute. After the first minute it grows by
// less than 16 MB, and the saved WAV holds the speech that was fed, its
// span within 100 ms of the file played. The feed starts once the program
// records the speaker, so the check measures the recording, not the start.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/e2e/main_road/road_checks.h"
#include "tests/e2e/main_road/road_session.h"

namespace {

using Json = nlohmann::ordered_json;

// VmRSS of a process in kB; -1 when it cannot be read.
long residentKb(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The time from the first to the last sample louder than `threshold`, in ms.
double speechSpanMs(const QString& path, int threshold = 600) {
    const auto length = wavLength(path);
    if (!length) return -1;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray all = f.readAll();
    const qsizetype start = all.size() - qsizetype(length->frames * 2 * length->channels);
    const auto* samples = reinterpret_cast<const qint16*>(all.constData() + start);
    const std::int64_t count = length->frames * length->channels;
    std::int64_t first = -1, last = -1;
    for (std::int64_t i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) > threshold) {
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first < 0) return 0;
    return 1000.0 * double((last - first) / length->channels) / length->sampleRate;
}

class LongSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        m_seconds = qEnvironmentVariableIntValue("SV_LONG_SESSION_SECONDS");
        if (m_seconds <= 0) m_seconds = 600;
        ASSERT_TRUE(speakToFile("en", "The quarterly meeting begins now. We review the budget and the schedule.",
                                m_road.home("en.wav")));
        ASSERT_TRUE(speakToFile("cmn", "大家好，今天的会议讨论预算和进度。", m_road.home("zh.wav")));
        // One file of the length wanted, at the program's own rate, so the
        // speaker is fed without a gap. It opens with a second and a half of
        // silence: a monitor that has just been opened may hold back its
        // first few hundred milliseconds (the server's latency settling).
        QProcess sox;
        sox.start("sox", {m_road.home("en.wav"), m_road.home("zh.wav"), "-r", "16000", "-c", "1",
                          m_road.home("feed.wav"), "repeat", QString::number(m_seconds / 4 + 1), "trim", "0",
                          QString::number(m_seconds), "pad", "1.5", "0"});
        ASSERT_TRUE(sox.waitForFinished(60000) && sox.exitCode() == 0) << sox.readAllStandardError().toStdString();
        m_road.startSonvale();
    }
    void TearDown() override {
        stop(m_player);
        m_road.stopAll();
    }

    RoadSession m_road{"long_session"};
    QProcess m_player;
    int m_seconds = 600;
};

}  // namespace

TEST_F(LongSession, MemoryStaysFlatAndTheWavHoldsWhatWasFed) {
    ASSERT_TRUE(m_road.signInByPassword()) << m_road.output().right(2000).toStdString();
    ASSERT_TRUE(m_road.startFromCard("transcribeCard", "recordTranscribePage"));
    auto& speech = m_road.sim().speech();
    ASSERT_TRUE(QTest::qWaitFor([&] { return speech.openNow() > 0; }, 20000)) << "no speech session opened";
    // The session opens its speech socket before it starts the capture; on a
    // loaded machine the host then takes a second or more to open the
    // speaker's monitor, and speech played meanwhile is in no recording.
    ASSERT_TRUE(QTest::qWaitFor([] { return recordsFrom("sv_speaker.monitor", "sonvale speaker"); }, 20000))
        << "the program never recorded the speaker";

    const qint64 pid = m_road.sonvale().processId();
    playInto(m_player, m_road.home("feed.wav"));
    QElapsedTimer clock;
    clock.start();
    std::vector<long> samples;  // kB, one a minute
    const auto sample = [&] {
        samples.push_back(residentKb(pid));
        std::printf("long session: minute %zu, RSS %.1f MB, %zu speech messages\n", samples.size(),
                    double(samples.back()) / 1024,
                    speech.connections().empty() ? 0 : speech.connections().back().sent.size());
        std::fflush(stdout);
    };
    // The player ends with the file; a minute's sample is taken on the way.
    const qint64 limitMs = qint64(m_seconds) * 1000 + 30000;
    while (m_player.state() != QProcess::NotRunning && clock.elapsed() < limitMs) {
        if (m_road.sonvale().state() == QProcess::NotRunning) break;
        if (clock.elapsed() >= qint64(samples.size() + 1) * 60000) sample();
        QTest::qWait(200);
    }
    ASSERT_EQ(m_player.state(), QProcess::NotRunning) << "the feed did not end in time";
    ASSERT_NE(m_road.sonvale().state(), QProcess::NotRunning) << m_road.output().right(2000).toStdString();
    sample();
    ASSERT_TRUE(m_road.screen().clickWidget("endButton"));
    ASSERT_TRUE(m_road.screen().waitFor("homePage", 60000));

    ASSERT_GE(samples.size(), 2u);
    const long base = samples.front();
    const long peak = *std::max_element(samples.begin(), samples.end());
    EXPECT_LT(peak - base, 16 * 1024) << "RSS grew by " << (peak - base) / 1024 << " MB after the first minute";
    EXPECT_TRUE(speech.violations().empty()) << speech.violations().front();

    Json rows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            rows = queryRows(m_road.database(), "SELECT * FROM ProjectInfo");
            return rows.size() == 1 && rows[0].value("complete", 0) == 1;
        },
        30000))
        << rows.dump();
    const QString name = QString::fromStdString(rows[0]["fileName"].get<std::string>());
    const QString wav = QDir(QString::fromStdString(rows[0]["path"].get<std::string>())).filePath(name + ".wav");
    const double fed = speechSpanMs(m_road.home("feed.wav"));
    const double saved = speechSpanMs(wav);
    std::printf("long session: speech fed %.0f ms, saved %.0f ms, WAV %.0f ms, wall %.0f s\n", fed, saved,
                wavLength(wav) ? wavLength(wav)->ms() : -1.0, clock.elapsed() / 1000.0);
    EXPECT_GT(fed, (m_seconds - 10) * 1000.0);
    EXPECT_NEAR(saved, fed, 100.0);
}
