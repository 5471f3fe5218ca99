// The real program killed (SIGKILL, as a crash or a power cut ends it) at a
// random moment 10 to 30 s into a live transcription, and again into a live
// translation. After the next start the library lists each project with the
// length of the audio fed before the kill, the WAV's header says that
// length, the Opus file decodes, and the transcripts hold every final piece
// the speech simulator sent more than a second before the kill.
// SV_CRASH_KILL_MS fixes the moment (a failure prints the one it used).

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <csignal>

#include "tests/e2e/main_road/road_checks.h"
#include "tests/e2e/main_road/road_session.h"
#include "tests/support/audio_file_util.h"

namespace {

using Json = nlohmann::ordered_json;

// The final results of one kind ("transcript" or "translate") the simulator
// sent, in order: the texts the program keeps for them.
std::vector<std::string> finalTexts(const std::vector<cloudsim::SpeechConnection>& sessions, const std::string& kind) {
    std::vector<std::string> texts;
    for (const auto& session : sessions) {
        for (const std::string& message : session.sent) {
            const Json m = Json::parse(message, nullptr, false);
            if (!m.is_object() || m.value("type", "") != kind || !m.contains("result")) continue;
            const Json& r = m["result"];
            if (r.value("type", 1) != 0) continue;
            if (kind == "translate") {
                texts.push_back(r.value("dst", ""));
            } else {
                std::string text;
                for (const auto& position : r["ws"])
                    for (const auto& candidate : position["cw"]) text += candidate.value("w", "");
                texts.push_back(text);
            }
        }
    }
    return texts;
}

// Whether every expected text is in the transcript file, in order.
::testing::AssertionResult holdsInOrder(const QString& path, const std::vector<std::string>& expected) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << "no file " << path.toStdString();
    const Json pieces = Json::parse(f.readAll().toStdString(), nullptr, false);
    if (!pieces.is_array()) return ::testing::AssertionFailure() << "not a list: " << path.toStdString();
    size_t at = 0;
    for (const std::string& text : expected) {
        while (at < pieces.size() && pieces[at].value("insert", "").find(text) == std::string::npos) ++at;
        if (at == pieces.size())
            return ::testing::AssertionFailure()
                   << "\"" << text << "\" is missing or out of order in " << pieces.dump();
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// The WAV's length from its header, as soxi reads it, in ms.
double soxiMs(const QString& path) {
    QProcess p;
    p.start("soxi", {"-D", path});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return -1;
    return p.readAllStandardOutput().trimmed().toDouble() * 1000.0;
}

// Decodes every record of the Opus packet file; the samples, or -1 on the first bad packet.
std::int64_t decodedSamples(const QString& path) {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    if (error != OPUS_OK) return -1;
    std::int64_t samples = 0;
    opus_int16 pcm[640 * 3];
    for (const auto& record : opusRecords(path.toStdString())) {
        const int n = opus_decode(decoder, record.data() + 2, opus_int32(record.size() - 2), pcm, 640 * 3, 0);
        if (n < 0) {
            samples = -1;
            break;
        }
        samples += n;
    }
    opus_decoder_destroy(decoder);
    return samples;
}

class CrashRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        ASSERT_TRUE(speakToFile("en", "The quarterly meeting begins now. We review the budget and the schedule.",
                                m_road.home("en.wav")));
        QProcess sox;
        sox.start("sox", {m_road.home("en.wav"), "-r", "16000", "-c", "1", m_road.home("feed.wav"), "repeat", "8"});
        ASSERT_TRUE(sox.waitForFinished(60000) && sox.exitCode() == 0) << sox.readAllStandardError().toStdString();
        m_road.startSonvale();
        ASSERT_TRUE(m_road.signInByPassword()) << m_road.output().right(2000).toStdString();
    }
    void TearDown() override {
        stop(m_player);
        m_road.stopAll();
    }

    int killAfterMs() const {
        const int fixed = qEnvironmentVariableIntValue("SV_CRASH_KILL_MS");
        return fixed > 0 ? fixed : int(QRandomGenerator::global()->bounded(10000, 30001));
    }

    // Records from the card, feeds speech, and kills the program; the row of
    // the project after the next start, once it is complete.
    void killAndRestart(const QString& card, const QString& page, const std::vector<std::string>& kinds) {
        auto& speech = m_road.sim().speech();
        const size_t before = speech.connections().size();
        const Json rowsBefore = queryRows(m_road.database(), "SELECT id FROM ProjectInfo");
        ASSERT_TRUE(m_road.screen().waitFor("homePage", 30000));
        ASSERT_TRUE(m_road.startFromCard(card, page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return speech.openNow() > 0; }, 20000)) << "no speech session opened";
        ASSERT_TRUE(QTest::qWaitFor([] { return recordsFrom("sv_speaker.monitor", "sonvale speaker"); }, 20000));
        QElapsedTimer fed;
        fed.start();
        playInto(m_player, m_road.home("feed.wav"));
        const int killMs = killAfterMs();
        SCOPED_TRACE("killed after " + std::to_string(killMs) + " ms (SV_CRASH_KILL_MS)");
        while (fed.elapsed() < killMs - 1000) QTest::qWait(50);
        auto sent = speech.connections();
        sent.erase(sent.begin(), sent.begin() + qsizetype(std::min(before, sent.size())));
        while (fed.elapsed() < killMs) QTest::qWait(10);
        const double fedMs = double(fed.elapsed());
        ::kill(pid_t(m_road.sonvale().processId()), SIGKILL);
        ASSERT_TRUE(m_road.sonvale().waitForFinished(10000));
        stop(m_player);

        const Json crashed = queryRows(m_road.database(), "SELECT * FROM ProjectInfo ORDER BY id DESC LIMIT 1");
        ASSERT_EQ(crashed.size(), 1u);
        ASSERT_EQ(queryRows(m_road.database(), "SELECT id FROM ProjectInfo").size(), rowsBefore.size() + 1);
        EXPECT_EQ(crashed[0].value("complete", 1), 0) << "the kill left it incomplete";
        const std::int64_t id = crashed[0]["id"].get<std::int64_t>();

        const qsizetype starts = m_road.startsLogged();
        m_road.startSonvale();
        const QString route = m_road.waitForStart(starts);
        ASSERT_FALSE(route.isEmpty()) << "the start did not end: " << m_road.startDiagnostics();
        ASSERT_TRUE(m_road.screen().waitFor("homePage", 30000))
            << "started at " << route.toStdString() << ", not home: " << m_road.diagnostics();
        Json row;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const Json rows =
                    queryRows(m_road.database(), QString("SELECT * FROM ProjectInfo WHERE id = %1").arg(id));
                if (rows.size() != 1 || rows[0].value("complete", 0) != 1) return false;
                row = rows[0];
                return true;
            },
            30000))
            << "not recovered";
        const QString name = QString::fromStdString(row["fileName"].get<std::string>());
        const QDir folder(QString::fromStdString(row["path"].get<std::string>()));
        const QString wav = folder.filePath(name + ".wav");
        const double wavMs = soxiMs(wav);
        const double durationMs = double(row["duration"].get<std::int64_t>());
        std::printf("crash recovery: fed %.0f ms, WAV %.0f ms, listed %.0f ms\n", fedMs, wavMs, durationMs);
        EXPECT_NEAR(wavMs, fedMs, 1000.0) << "the WAV reads to the audio fed";
        EXPECT_NEAR(durationMs, wavMs, 1000.0) << "the listed length is the WAV's, to the second";
        EXPECT_EQ(row["size"].get<std::int64_t>(), QFileInfo(wav).size());
        const std::int64_t samples = decodedSamples(folder.filePath(name + ".opus"));
        EXPECT_NEAR(double(samples) / 16.0, wavMs, 1000.0) << "the Opus file decodes to the same length";
        const Json files =
            queryRows(m_road.database(), QString("SELECT * FROM FileInfo WHERE projectInfoId = %1").arg(id));
        EXPECT_EQ(files.size(), 2 + kinds.size()) << files.dump();
        for (const std::string& kind : kinds) {
            SCOPED_TRACE(kind);
            const QString transcript = folder.filePath(name + "_" + QString::fromStdString(kind) + ".json");
            const auto expected = finalTexts(sent, kind == "ast_original" ? "transcript" : "translate");
            EXPECT_FALSE(expected.empty()) << "no final piece came before the kill";
            EXPECT_TRUE(holdsInOrder(transcript, expected));
        }
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("live_transcript.journal")));

        ASSERT_TRUE(m_road.screen().clickWidget("nav_file"));
        EXPECT_TRUE(m_road.screen().waitForLibraryRow(name)) << "the library does not list the recovered project";
        ASSERT_TRUE(m_road.screen().clickWidget("nav_home"));
    }

    RoadSession m_road{"crash_recovery"};
    QProcess m_player;
};

}  // namespace

TEST_F(CrashRecovery, KilledLiveSessionsAreRecoveredAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(killAndRestart("transcribeCard", "recordTranscribePage", {"ast_original"}));
    ASSERT_NO_FATAL_FAILURE(
        killAndRestart("translationCard", "recordTranslationPage", {"ast_original", "ast_translation"}));
}
