// The real player against the test process's private sound server
// (PulseAudio or PipeWire): what the speaker sink's monitor receives is checked for
// its tones, their order, their lengths and their pitch; the reported
// positions for their steps and bounds; seeks, pauses and rate changes for
// what plays after them; bad files and a dead server for their errors.

#include <QTest>

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <numbers>
#include <optional>
#include <thread>

#include "app/services/player/pulse_audio_player.h"
#include "tests/app/services/player/wav_fixture.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/await_task.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_dir.h"

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

namespace {

constexpr std::uint32_t kRate = 16000;

struct ToneRun {
    double hz;
    double seconds;
};

// The stretches of 10 ms windows whose strongest candidate tone is the same,
// loud ones only; stretches shorter than 60 ms are dropped as transitions.
// Short windows keep the error at an edge small: a window that is partly
// tone counts whole, and a loaded machine's brief underrun inside a tone
// makes two more such edges.
std::vector<ToneRun> toneRuns(const std::vector<std::int16_t>& s, const std::vector<double>& candidates) {
    const size_t w = kRate / 100;
    std::vector<ToneRun> runs;
    for (size_t at = 0; at + w <= s.size(); at += w) {
        double hz = 0;
        if (rms(s, at, at + w) > 2000) {
            double best = 0;
            for (double c : candidates)
                if (double p = powerAt(s, at, at + w, c, kRate); p > best) best = p, hz = c;
        }
        if (!runs.empty() && runs.back().hz == hz)
            runs.back().seconds += 0.01;
        else
            runs.push_back({hz, 0.01});
    }
    std::vector<ToneRun> out;
    for (const ToneRun& r : runs)
        if (r.hz != 0 && r.seconds >= 0.06) {
            if (!out.empty() && out.back().hz == r.hz)
                out.back().seconds += r.seconds;
            else
                out.push_back(r);
        }
    return out;
}

class PulseAudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs a private sound server";
        dir = std::make_unique<TestDir>("sv_player");
        tones = dir->file("tones.wav");
        writeWav(tones, toneSamples({{400, 0.6}, {800, 0.6}, {1200, 0.6}}));
        player = std::make_unique<PulseAudioPlayer>();
        QObject::connect(player.get(), &AudioPlayer::positionChanged, [this](Ms p) {
            positions.push_back(p);
            reportedAt.push_back(std::chrono::steady_clock::now());
        });
        QObject::connect(player.get(), &AudioPlayer::completed, [this] { ++completions; });
        QObject::connect(player.get(), &AudioPlayer::stateChanged, [this](PlayerState s) { states.push_back(s); });
    }
    void TearDown() override { player.reset(); }
    bool waitCompleted(int ms = 8000) {
        return QTest::qWaitFor([&] { return completions > 0; }, ms);
    }

    std::unique_ptr<TestDir> dir;
    std::string tones;
    std::unique_ptr<PulseAudioPlayer> player;
    std::vector<Ms> positions;
    std::vector<std::chrono::steady_clock::time_point> reportedAt;  // of each position
    std::vector<PlayerState> states;
    int completions = 0;
};

const std::vector<double> kTones = {400, 800, 1200};

}  // namespace

TEST_F(PulseAudioPlayerTest, PlaysTheTonesInOrderAtEachRateWithThePitchKept) {
    for (const double rate : {1.0, 2.0, 0.75}) {
        SCOPED_TRACE(rate);
        completions = 0;
        positions.clear();
        reportedAt.clear();
        MonitorRecorder monitor;
        ASSERT_TRUE(monitor.ok());
        QTest::qWait(150);
        awaitTask(player->setRate(rate));
        awaitTask(player->play(QString::fromStdString(tones), 0ms));
        EXPECT_EQ(player->state(), PlayerState::playing);
        ASSERT_TRUE(waitCompleted());
        QTest::qWait(200);
        const auto runs = toneRuns(monitor.stop(), kTones);
        ASSERT_EQ(runs.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(runs[i].hz, kTones[i]);
            EXPECT_NEAR(runs[i].seconds, 0.6 / rate, 0.06 / rate) << "tone " << i;
        }
        // Positions: monotonic, never past the duration, and each step no
        // more sound than played between the two reports: 100 ms for a 50 ms
        // tick at 2x, with a little jitter, or more for a tick that came late
        // (a busy machine holds the window thread back: a report 80 ms after
        // the last carries 160 ms at 2x). Wall time between reports is not
        // checked on its own: on a loaded machine the server's clock itself
        // may stall, and the position follows it.
        ASSERT_GE(positions.size(), 5u);
        const auto wallMs = [&](size_t from, size_t to) {
            return std::chrono::duration<double, std::milli>(reportedAt[to] - reportedAt[from]).count();
        };
        std::string steps;  // step/wall ms of each report
        for (size_t i = 1; i < positions.size(); ++i)
            steps += std::to_string((positions[i] - positions[i - 1]).count()) + "/" +
                     std::to_string(std::lround(wallMs(i - 1, i))) + " ";
        for (size_t i = 1; i < positions.size(); ++i) {
            EXPECT_GE(positions[i], positions[i - 1]);
            const double played = rate * wallMs(i - 1, i) + 30;
            EXPECT_LE(double((positions[i] - positions[i - 1]).count()), std::max(130.0, played))
                << "between reports " << i - 1 << " and " << i << "; step/wall ms: " << steps;
            EXPECT_LE(double((positions[i] - positions[0]).count()), rate * wallMs(0, i) + 30)
                << "never ahead of the time played, report " << i << "; step/wall ms: " << steps;
        }
        EXPECT_EQ(positions.back(), 1800ms);
        for (Ms p : positions) EXPECT_LE(p, 1800ms);
        QTest::qWait(150);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(player->state(), PlayerState::completed);
    }
}

TEST_F(PulseAudioPlayerTest, ASpeedChangeMidPlayTakesEffectAtOnce) {
    const std::string long_ = dir->file("long.wav");
    writeWav(long_, toneSamples({{400, 1.0}, {800, 1.0}, {1200, 1.0}}));
    MonitorRecorder monitor;
    QTest::qWait(150);
    awaitTask(player->play(QString::fromStdString(long_), 0ms));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !positions.empty() && positions.back() >= 500ms; }, 3000));
    awaitTask(player->setRate(2.0));
    const Ms changedAt = positions.back();
    ASSERT_TRUE(waitCompleted());
    QTest::qWait(200);
    const auto runs = toneRuns(monitor.stop(), kTones);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].hz, 400);
    // The null sink renders ahead and drops what the replaced stream queued,
    // so of the first tone only the part after the change is sure to arrive.
    EXPECT_GE(runs[0].seconds, (1.0 - changedAt.count() / 1000.0) / 2 - 0.06);
    EXPECT_NEAR(runs[1].seconds, 0.5, 0.06) << "the second tone at 2.0";
    EXPECT_NEAR(runs[2].seconds, 0.5, 0.06);
    for (size_t i = 1; i < positions.size(); ++i) EXPECT_GE(positions[i], positions[i - 1]);
}

TEST_F(PulseAudioPlayerTest, SeeksBothWaysAndPausesAndResumes) {
    MonitorRecorder monitor;
    QTest::qWait(150);
    const QString path = QString::fromStdString(tones);
    awaitTask(player->play(path, 0ms));
    QTest::qWait(300);
    player->seek(1300ms);  // forward into the third tone
    EXPECT_EQ(positions.back(), 1300ms);
    QTest::qWait(250);
    EXPECT_GE(positions.back(), 1300ms);
    player->seek(700ms);  // back into the second
    QTest::qWait(250);
    awaitTask(player->pause());
    EXPECT_EQ(player->state(), PlayerState::paused);
    const Ms pausedAt = positions.back();
    EXPECT_GE(pausedAt, 700ms);
    EXPECT_LT(pausedAt, 1200ms);
    QTest::qWait(400);
    EXPECT_EQ(positions.back(), pausedAt) << "no position moves while paused";
    awaitTask(player->play(path, pausedAt));
    EXPECT_EQ(player->state(), PlayerState::playing);
    ASSERT_TRUE(waitCompleted());
    QTest::qWait(200);
    const auto runs = toneRuns(monitor.stop(), kTones);
    // After the seek back: the second tone from 0.7 s, paused and resumed
    // without a gap in the sound, then the third in full. (What a replaced
    // stream had queued, the null sink may drop.)
    ASSERT_GE(runs.size(), 2u);
    const ToneRun second = runs[runs.size() - 2], third = runs.back();
    EXPECT_EQ(second.hz, 800);
    EXPECT_NEAR(second.seconds, 0.5, 0.08);
    EXPECT_EQ(third.hz, 1200);
    EXPECT_NEAR(third.seconds, 0.6, 0.06);
    EXPECT_EQ(completions, 1);
}

// A chirp: the pitch says the place in the file (300 Hz at the start, 200 Hz
// more each second), and the tempo change keeps the pitch, so what the sink
// plays at a moment tells the position heard.
constexpr double kChirpStartHz = 300, kChirpHzPerSecond = 200;
std::vector<std::int16_t> chirp(double seconds) {
    std::vector<std::int16_t> out(size_t(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        const double phase = 2 * std::numbers::pi * (kChirpStartHz * t + kChirpHzPerSecond / 2 * t * t);
        out[i] = std::int16_t(12000 * std::sin(phase));
    }
    return out;
}
// The file position of the chirp in the 40 ms before sample `end`, by its
// zero crossings. A window that holds a drop-out of the sound (a few ms of
// silence, where the resampler's ringing crosses zero at random) is no
// measure: the loud chirp is near zero for well under a sample at a time.
std::optional<double> chirpPosition(const std::vector<std::int16_t>& s, size_t end) {
    constexpr size_t w = kRate / 25, dropOut = 8;
    if (end < w || end > s.size() || rms(s, end - w, end) < 2000) return std::nullopt;
    size_t quiet = 0;
    for (size_t i = end - w; i < end; ++i)
        if ((quiet = std::abs(int(s[i])) < 300 ? quiet + 1 : 0) >= dropOut) return std::nullopt;
    int crossings = 0;
    for (size_t i = end - w + 1; i < end; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    const double hz = crossings / 2.0 / (double(w) / kRate);
    return (hz - kChirpStartHz) / kChirpHzPerSecond;
}

// From a second after a play or a seek on, the position shown is the one
// being heard, at every rate: the clock does not stand still while the
// sound goes on.
TEST_F(PulseAudioPlayerTest, ThePositionFollowsWhatIsHeardAtEveryRate) {
    const std::string path = dir->file("chirp.wav");
    writeWav(path, chirp(12));
    using Clock = std::chrono::steady_clock;
    for (const double rate : {0.75, 1.0, 1.5, 2.0}) {
        SCOPED_TRACE(rate);
        MonitorRecorder monitor;
        ASSERT_TRUE(monitor.ok());
        std::vector<std::pair<Clock::time_point, Ms>> reports;
        const auto conn = QObject::connect(player.get(), &AudioPlayer::positionChanged, [&](Ms p) {
            reports.push_back({Clock::now(), p});
        });
        QTest::qWait(150);
        awaitTask(player->setRate(rate));
        awaitTask(player->play(QString::fromStdString(path), 0ms));
        const auto played = Clock::now();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !reports.empty() && reports.back().first - played >= 2500ms; }, 10000));
        const auto sought = Clock::now();
        player->seek(2000ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reports.back().first - sought >= 2500ms; }, 10000));
        awaitTask(player->stop());
        QObject::disconnect(conn);
        QTest::qWait(100);
        const auto heardSamples = monitor.stop();
        // A clock that stands still or lags is off for a stretch of reports;
        // one report off alone is the measure's own error (a monitor block
        // that came late), so two in a row fail.
        size_t checked = 0;
        bool offBefore = false;
        for (const auto& [when, shown] : reports) {
            const auto since = when >= sought ? when - sought : when - played;
            if (since < 1000ms) continue;
            const auto heard = chirpPosition(heardSamples, monitor.arrivedBy(when));
            if (!heard) continue;
            ++checked;
            const double error = std::abs(double(shown.count()) / 1000 - *heard);
            EXPECT_FALSE(offBefore && error > 0.3) << "shown " << shown.count() << " ms, heard " << *heard << " s, "
                                                   << (when >= sought ? "after the seek, " : "after the play, ")
                                                   << std::chrono::duration<double>(since).count() << " s in";
            offBefore = error > 0.3;
        }
        EXPECT_GE(checked, 20u) << "positions reported while the sound was heard";
    }
}

TEST_F(PulseAudioPlayerTest, BadFilesFailOrPlayWhatTheyHold) {
    const std::string cut = dir->file("cut.wav");
    writeWav(cut, toneSamples({{800, 0.5}}), WavSpec{.claimedExtra = 1'000'000});
    const std::string adpcm = dir->file("adpcm.wav");
    writeWav(adpcm, toneSamples({{800, 0.5}}), WavSpec{.formatTag = 2});
    for (const std::string& bad : {dir->file("missing.wav"), adpcm}) {
        states.clear();
        awaitTask(player->play(QString::fromStdString(bad), 0ms));
        EXPECT_EQ(player->state(), PlayerState::failed) << bad;
        awaitTask(player->pause());
        awaitTask(player->setRate(1.5));
        awaitTask(player->stop());
    }
    awaitTask(player->setRate(1.0));
    Ms duration{0};
    QObject::connect(player.get(), &AudioPlayer::durationChanged, [&](Ms d) { duration = d; });
    MonitorRecorder monitor;
    QTest::qWait(150);
    awaitTask(player->play(QString::fromStdString(cut), 0ms));
    EXPECT_EQ(duration, 500ms) << "the data the file holds";
    ASSERT_TRUE(waitCompleted());
    QTest::qWait(200);
    const auto runs = toneRuns(monitor.stop(), kTones);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].seconds, 0.5, 0.06);
    EXPECT_EQ(positions.back(), 500ms);
}

// Needs no server: PULSE_SERVER names a socket nobody listens on.
TEST(AudioPlayerNoServerTest, PlayFailsWithinItsTimeOutAndEveryWaitEnds) {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/tmp/sv-no-such-pulse-socket");
    TestDir dir("sv_player_dead");
    const std::string path = dir.file("t.wav");
    writeWav(path, toneSamples({{400, 0.5}}));
    {
        PulseAudioPlayer player(1000);
        for (int attempt = 0; attempt < 2; ++attempt) {  // a later play tries again
            const auto began = std::chrono::steady_clock::now();
            awaitTask(player.play(QString::fromStdString(path), 0ms));
            EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
            EXPECT_EQ(player.state(), PlayerState::failed);
            awaitTask(player.pause());
            awaitTask(player.setRate(2.0));
            player.seek(100ms);
            awaitTask(player.stop());
        }
        // Released while a connect would be waiting: the awaited play ends.
        player.release();
        awaitTask(player.play(QString::fromStdString(path), 0ms));
    }
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}
