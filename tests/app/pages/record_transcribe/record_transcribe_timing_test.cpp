// Where the stored pieces point in the saved recording: the speech
// simulator hears the tones the PC plays (a pitch each) and names each
// piece by its pitch, so every piece's start can be looked up in the WAV,
// as a click on it in the review would, after mutes and a pause.
#include <gtest/gtest.h>

#include <QFile>

#include <iostream>

#include "tests/app/pages/record_transcribe/session_fixture.h"

namespace record_transcribe {
namespace {

constexpr size_t kWindow = 160;  // 10 ms at 16 kHz
// The service's pitch, from zero crossings of the coded audio, is a little off.
constexpr int kPitchError = 30;

// The pitch a piece names ("f440"), or 0.
int pitchOf(const tovmar::Segment& piece) {
    const QString word = piece.insert.value_or(QString()).trimmed();
    return word.startsWith('f') ? word.mid(1).toInt() : 0;
}

// Where each sound of the recording starts, in samples: a 10 ms window
// louder than `floor` after 150 ms without one.
std::vector<size_t> soundOnsets(const std::vector<int16_t>& samples, double floor = 1000) {
    std::vector<size_t> onsets;
    size_t quiet = 15;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        const bool loud = rms(samples, at, at + kWindow) > floor;
        if (loud && quiet >= 15) onsets.push_back(at);
        quiet = loud ? 0 : quiet + 1;
    }
    return onsets;
}

TEST_F(SessionTest, RecordTranscribePieceStartsPointAtTheirSoundAfterMutesAndAPause) {
    cloudsim::SpeechScript hearing;
    hearing.soundResults = true;
    sim().speech().setDefaultScript(hearing);
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    awaitTask(s->onMuteClick());
    ASSERT_FALSE(s->state.isMute()) << "the microphone is in use";

    std::vector<int> recorded;  // the pitches played while recording, in order
    const auto pieceOf = [&](int hz) {
        return std::count_if(s->state.segments.begin(), s->state.segments.end(), [&](const tovmar::Segment& p) {
            return p.attributes.isFinal && std::abs(pitchOf(p) - hz) <= kPitchError;
        });
    };
    // A tone the service hears as one piece, which has arrived on return.
    const auto say = [&](int hz) {
        playTone(0.5, hz);
        ASSERT_TRUE(waitTone());
        recorded.push_back(hz);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pieceOf(hz) == 1; }, 10000)) << hz << " Hz was heard";
    };
    const auto mute = [&](bool muted) {
        awaitTask(s->onMuteClick());
        ASSERT_EQ(s->state.isMute(), muted);
    };
    say(400);
    mute(true);
    say(700);
    mute(false);
    say(1000);
    mute(true);
    mute(false);
    say(1300);
    mute(true);
    say(1600);
    mute(false);
    say(1900);

    awaitTask(s->onRestoreClick());
    ASSERT_EQ(s->phase(), live::Phase::paused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 0; }, 5000));
    playTone(0.5, 2500);  // while paused: neither recorded nor heard
    ASSERT_TRUE(waitTone());
    awaitTask(s->onRestoreClick());
    ASSERT_TRUE(s->state.isRecording());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 1; }, 10000)) << "a new speech session";
    say(2200);
    mute(true);
    say(850);

    const std::int64_t id = projectId();
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
    const auto list = files(id);
    const QString wav = fileOf(list, ".wav"), json = fileOf(list, "_ast_original.json");
    ASSERT_FALSE(wav.isEmpty());
    ASSERT_FALSE(json.isEmpty());
    QFile jsonFile(json);
    ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
    const auto stored = tovmar::decodeTranscript(jsonFile.readAll().toStdString());
    ASSERT_TRUE(stored.isOk());

    const auto samples = wavSamples(wav.toStdString());
    const auto onsets = soundOnsets(samples);
    ASSERT_EQ(stored.value().size(), recorded.size()) << "every tone recorded is one piece; none of the pause";
    std::vector<long> offsetsMs;  // each piece's start less its sound's, for the log
    for (size_t i = 0; i < recorded.size(); ++i) {
        const tovmar::Segment& piece = stored.value()[i];
        const int hz = pitchOf(piece);
        EXPECT_NEAR(hz, recorded[i], kPitchError) << "the pieces in the order of their tones";
        ASSERT_TRUE(piece.attributes.shorthandStart);
        const long startSample = long(*piece.attributes.shorthandStart) * 16;
        const auto nearest = std::min_element(onsets.begin(), onsets.end(), [&](size_t a, size_t b) {
            return std::abs(long(a) - startSample) < std::abs(long(b) - startSample);
        });
        ASSERT_NE(nearest, onsets.end());
        SCOPED_TRACE(std::to_string(hz) + " Hz stored at " + std::to_string(*piece.attributes.shorthandStart) + " ms");
        offsetsMs.push_back((startSample - long(*nearest)) / 16);
        EXPECT_LE(std::abs(long(*nearest) - startSample), 300 * 16) << "a sound starts where the piece says";
        EXPECT_NEAR(strongestFrequency(samples, *nearest, *nearest + 4000, 16000, 300, 2600), recorded[i], 20)
            << "and it is the piece's own";
    }
    std::cout << "piece start less its sound's start in the WAV, ms: " << ::testing::PrintToString(offsetsMs)
              << std::endl;
}

}  // namespace
}  // namespace record_transcribe
