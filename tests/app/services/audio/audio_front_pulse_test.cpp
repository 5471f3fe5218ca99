// The capture front through the real host channel and the private
// PulseAudio server (label "audio"): a tone played into the speaker sink
// comes out of pcmStream as 16 kHz PCM of its length and pitch and out of
// opusStream as 40 ms packets, which the speech socket carries to the
// simulator's speech service without a breach and with results coming back;
// pause, resume, the microphone switch and probe; and the stop's answer
// matching the WAV file, then silence.
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/services/audio/audio_service.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/host/host_channel.h"
#include "app/services/trans/web_socket_util.h"
#include "tests/support/audio_channel_harness.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/await_task.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_home.h"
#include "tools/cloud-sim/cloud_sim.h"

namespace {

// Reads the bytes as 16-bit samples in the machine's own byte order. An odd last byte is dropped:
// 5 bytes give 2 samples. Copying avoids reading the byte buffer through a pointer of another
// type.
std::vector<int16_t> samplesOf(const QByteArray& pcm) {
    std::vector<int16_t> s(size_t(pcm.size() / 2));
    std::memcpy(s.data(), pcm.constData(), s.size() * 2);
    return s;
}

class AudioFrontPulse : public TempSupport {
protected:
    void SetUp() override {
        // A skip leaves SetUp here, before the harness exists, but TearDown still runs; that is
        // why TearDown begins by testing harness.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs a private sound server";
        TempSupport::SetUp();
        harness = std::make_unique<AudioChannelHarness>();
        ASSERT_TRUE(harness->started());
        // The channel must be bound before init(), which is the first call to go over it.
        HostChannel::bind(harness->component());
        const auto inited = awaitTask(NativeAudioUtil::init());
        ASSERT_TRUE(inited.isOk() && inited.value()) << inited.error();
        project.path = m_tmp.filePath("rec");
        project.fileName = "rec";
        QDir().mkpath(project.path);
    }
    // The order matters: the service is closed while the channel still works, then callbacks and
    // binding are removed, and only then is the harness that owns the bound component destroyed.
    void TearDown() override {
        if (!harness) return;
        awaitTask(AudioService::instance().close());
        NativeAudioUtil::removeCallbacks();
        HostChannel::bind(nullptr);
        harness.reset();
        // The probe test mutes this source, and a failed ASSERT there would leave it muted on a
        // server that later tests use too.
        pactl({"set-source-mute", "sv_mic", "0"});
        TempSupport::TearDown();
    }

    // Starts, subscribing in the same turn, as the sessions do.
    void start(bool mic) {
        // The task is kept and awaited only after both streams have listeners. Awaiting it first
        // would run the event loop, and early buffers could arrive with nobody listening.
        auto starting = AudioService::instance().startRecording(project, mic);
        pcmSub = AudioService::instance().pcmStream()->listen([this](const QByteArray& b) { pcm += b; });
        opusSub = AudioService::instance().opusStream()->listen([this](const QByteArray& p) {
            packets.push_back(p);
            // Only the speech test sets a socket; the others just collect the packets.
            if (socket) socket->sendOpus(p);
        });
        const auto started = awaitTask(std::move(starting));
        ASSERT_TRUE(started.isOk() && started.value()) << started.error();
    }
    bool play(double hz, double seconds) {
        // -1 means still playing, 0 failed, 1 played. It is atomic because the player thread
        // writes it while this thread polls.
        std::atomic<int> played{-1};
        // The tone blocks its own thread, so this one can keep the event loop running and the
        // buffers flowing. join() also waits after a timeout, as the thread uses locals of this
        // function.
        std::thread player([&] { played = playTone("sv_speaker", hz, seconds) ? 1 : 0; });
        const bool finished = QTest::qWaitFor([&] { return played.load() >= 0; }, 15000);
        player.join();
        return finished && played == 1;
    }
    // A missing answer is recorded as a failure, and the default tuple lets the test go on without
    // reading an empty optional.
    std::tuple<bool, qint64, qint64> stop() {
        std::optional<std::tuple<bool, qint64, qint64>> answer;
        awaitTask(AudioService::instance().stopRecording(
            [&](bool saved, qint64 ms, qint64 size) { answer.emplace(saved, ms, size); }));
        EXPECT_TRUE(answer);
        return answer.value_or(std::make_tuple(false, 0, 0));
    }
    QString wavPath() const { return project.path + "/rec.wav"; }

    std::unique_ptr<AudioChannelHarness> harness;
    quarn::ProjectInfo project;
    QByteArray pcm;
    std::vector<QByteArray> packets;
    std::unique_ptr<WebSocketUtil> socket;
    // Declared last and so destroyed first, before the buffers and the socket that the listeners
    // use.
    EventSubscription pcmSub, opusSub;
};

TEST_F(AudioFrontPulse, AToneReachesBothStreamsAndTheSpeechService) {
    cloudsim::CloudSim sim;
    ASSERT_TRUE(sim.start());
    std::vector<QString> downstream;
    socket = std::make_unique<WebSocketUtil>(QString::fromStdString(sim.speech().openSession("{}")),
                                             [&](const WebSocketUtil::Message& m) {
                                                 if (auto t = std::get_if<QString>(&m)) downstream.push_back(*t);
                                             });
    ASSERT_TRUE(awaitTask(socket->connect()).isOk());

    start(false);
    ASSERT_TRUE(play(440, 2.0));
    QTest::qWait(300);
    const auto [saved, durationMs, size] = stop();
    // Taken right after the stop and compared again 300 ms later, so a buffer delivered late would
    // show as growth.
    const QByteArray pcmAtStop = pcm;
    const size_t packetsAtStop = packets.size();
    QTest::qWait(300);
    EXPECT_EQ(pcm.size(), pcmAtStop.size()) << "nothing after the stop";
    EXPECT_EQ(packets.size(), packetsAtStop);

    EXPECT_TRUE(saved);
    const QByteArray wav = readAll(wavPath());
    EXPECT_EQ(size, wav.size());
    // 44 bytes are the WAV header, and 16000 samples of 2 bytes make 32000 bytes a second. The
    // integer division comes first, so part seconds are dropped: 76800 bytes of audio are 2.4 s
    // and give 2000.
    EXPECT_EQ(durationMs, (size - 44) / 32000 * 1000);
    ASSERT_GT(wav.size(), 44);
    EXPECT_TRUE(wav.mid(44).startsWith(pcm)) << "the stream is the file's audio, in order";
    // 2 * 3200 bytes are 200 ms of audio, the most that the stream may lack at the end compared
    // with the file.
    EXPECT_GE(pcm.size(), wav.size() - 44 - 2 * 3200) << "at most a few buffers were still queued at the stop";

    const auto samples = samplesOf(pcm);
    const double toneMs = 2000.0;
    EXPECT_GE(samples.size() / 16.0, toneMs) << "16 kHz: at least as long as the tone";
    EXPECT_NEAR(strongestFrequency(samples, 0, samples.size(), 16000), 440.0, 3.0);

    // 50 packets of 40 ms make up the 2 s of the tone.
    ASSERT_GE(packets.size(), 50u);
    for (const QByteArray& p : packets) {
        ASSERT_GE(p.size(), 3);
        // The first two bytes hold the payload length, high byte first, so the length plus 2 is
        // the whole packet. Bytes 00 01 f8 give 1 + 2 = 3, the smallest size accepted above.
        EXPECT_EQ((uint8_t(p[0]) << 8 | uint8_t(p[1])) + 2, p.size());
    }
    // 40 ms at 16 kHz are 640 samples, so 32000 samples should give about 50 packets.
    EXPECT_NEAR(double(packets.size()), samples.size() / 640.0, 2.0) << "one packet per 40 ms";

    ASSERT_TRUE(QTest::qWaitFor([&] { return downstream.size() >= 3; }, 5000)) << "started and results";
    socket->close();
    // The simulator's records are read once it has seen the connection end, so frames still on
    // their way are counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.speech().openNow() == 0; }, 5000));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(sim.speech().violations().empty()) << sim.speech().violations().front();
    EXPECT_EQ(sim.speech().connections().front().binaryFrames.size(), packetsAtStop);
    EXPECT_EQ(sim.speech().connections().front().samples, packetsAtStop * 640);
}

TEST_F(AudioFrontPulse, PauseResumeAndTheMicrophone) {
    start(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pcm.size() > 3200; }, 5000));
    EXPECT_EQ(awaitTask(NativeAudioUtil::pauseRecorder()).value(), true);
    // Buffers sent before the pause may still be queued. They are let through first, so that the
    // size taken next is a steady base.
    harness->settle();
    QTest::qWait(200);
    const qsizetype paused = pcm.size();
    QTest::qWait(400);
    EXPECT_EQ(pcm.size(), paused) << "a paused recording sends nothing";
    EXPECT_EQ(awaitTask(NativeAudioUtil::resumeRecorder()).value(), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pcm.size() > paused + 3200; }, 5000)) << "and goes on after resume";
    EXPECT_EQ(awaitTask(NativeAudioUtil::switchMicRecorder(true)).value(), true);
    EXPECT_EQ(awaitTask(NativeAudioUtil::switchMicRecorder(false)).value(), true);
    const auto [saved, durationMs, size] = stop();
    EXPECT_TRUE(saved);
    EXPECT_EQ(size, QFileInfo(wavPath()).size());
    const auto again = stop();
    EXPECT_EQ(again, std::make_tuple(false, qint64(0), qint64(0))) << "a second stop finds no file open";
}

TEST_F(AudioFrontPulse, TheMicrophoneProbeFollowsItsMute) {
    EXPECT_EQ(awaitTask(NativeAudioUtil::checkMicActive()).value(), true);
    // Fatal, because the next probe means nothing if the mute was not applied.
    ASSERT_TRUE(pactl({"set-source-mute", "sv_mic", "1"}));
    EXPECT_EQ(awaitTask(NativeAudioUtil::checkMicActive()).value(), false);
    ASSERT_TRUE(pactl({"set-source-mute", "sv_mic", "0"}));
    EXPECT_EQ(awaitTask(NativeAudioUtil::checkMicActive()).value(), true);
}

}  // namespace
