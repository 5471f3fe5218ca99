// The real pipeline against the test process's private sound server,
// PulseAudio or PipeWire (speaker sink "sv_speaker", microphone "sv_mic"):
// tones played into a sink come back through the channel as a 16 kHz mono
// WAV of the right length and pitch, and the microphone probe follows the
// source's mute state. Everything a test loads it unloads again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <thread>

#include "runner/audio/pulse_probes.h"
#include "tests/support/audio_channel_harness.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_microphone.h"

namespace fs = std::filesystem;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// The first and last 10 ms window whose level is above half the loudest one, in samples.
std::pair<size_t, size_t> loudStretch(const std::vector<int16_t>& s) {
    const size_t w = 160;
    std::vector<double> level;
    for (size_t at = 0; at + w <= s.size(); at += w) level.push_back(rms(s, at, at + w));
    const double top = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
    size_t first = level.size(), last = 0;
    for (size_t i = 0; i < level.size(); ++i)
        if (level[i] > top / 2) first = std::min(first, i), last = i;
    return {first * w, (last + 1) * w};
}

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs a private sound server";
        dir = std::make_unique<TestDir>("sv_pulse");
        harness = std::make_unique<AudioChannelHarness>();
        ASSERT_TRUE(harness->started());
        ASSERT_TRUE(harness->call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    }
    void TearDown() override {
        harness.reset();
        pactl({"set-default-sink", "sv_speaker"});
        pactl({"set-default-source", "sv_mic"});
        pactl({"set-source-mute", "sv_mic", "0"});
    }
    EncodableMap startArgs(bool mic) const {
        return {{"recorderMic", mic},
                {"recorderPath", dir->path.string()},
                {"wavFilePath", wav()},
                {"opusFilePath", dir->file("rec.opus")}};
    }
    std::string wav() const { return dir->file("rec.wav"); }

    // Records while `play` runs on its own thread; the event loop keeps turning.
    engine::MethodReply recordWhile(bool mic, const std::function<bool()>& play) {
        auto started = harness->call("startRecorder", startArgs(mic));
        EXPECT_TRUE(started.isSuccess());
        EXPECT_TRUE(harness->waitFor("onPcmData", 1)) << "the capture runs";
        std::atomic<int> played{-1};
        std::thread player([&] { played = play() ? 1 : 0; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return played.load() >= 0; }, 15000));
        player.join();
        EXPECT_EQ(played.load(), 1) << "the tone was played";
        QTest::qWait(300);
        return harness->call("stopRecorder");
    }

    std::unique_ptr<TestDir> dir;
    std::unique_ptr<AudioChannelHarness> harness;
};

// A microphone of the test's own, made the default source: the voice is
// played into a null sink whose monitor a remapped source records.
struct PulseTestMicrophone {
    LoadedModule sink{{"module-null-sink", "sink_name=sv_test_voice", "rate=44100", "channels=1"}};
    LoadedModule source{
        {"module-remap-source", "master=sv_test_voice.monitor", "source_name=sv_test_mic", "channels=1"}};
    bool ready() const { return sink.ok() && source.ok() && pactl({"set-default-source", "sv_test_mic"}); }
};

struct SpeakerCase {
    const char* name;
    int rate;  // 0: the default speaker sink of the server
};
void PrintTo(const SpeakerCase& c, std::ostream* os) { *os << c.name; }
class PulseSpeakerTest : public PulseAudioTest, public ::testing::WithParamInterface<SpeakerCase> {};

TEST_P(PulseSpeakerTest, ToneThroughTheSpeakerGivesAWavOfItsLengthAndPitch) {
    std::unique_ptr<LoadedModule> sink;
    std::string sinkName = "sv_speaker";
    if (GetParam().rate) {
        sinkName = "sv_test_speaker_" + std::to_string(GetParam().rate);
        sink = std::make_unique<LoadedModule>(QStringList{"module-null-sink",
                                                          QString::fromStdString("sink_name=" + sinkName),
                                                          QString("rate=%1").arg(GetParam().rate), "channels=2"});
        ASSERT_TRUE(sink->ok());
        ASSERT_TRUE(pactl({"set-default-sink", QString::fromStdString(sinkName)}));
    }
    const auto wallStart = std::chrono::steady_clock::now();
    const auto stopped = recordWhile(false, [&] { return playTone(sinkName, 440, 2.0); });
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    ASSERT_TRUE(stopped.isSuccess());
    EXPECT_EQ(stopped.value.intAt("success"), 0);

    const auto bytes = readFileBytes(wav());
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(readU32le(bytes, 24), 16000u);
    EXPECT_EQ(bytes[22], 1) << "mono";
    const auto samples = wavSamples(wav());
    const double recordedMs = samples.size() / 16.0;
    EXPECT_LE(recordedMs, wallMs + 80) << "no more audio than time passed";

    const auto [from, to] = loudStretch(samples);
    ASSERT_LT(from, to);
    EXPECT_NEAR((to - from) / 16.0, 2000.0, 80.0) << "the tone lasts as long as it played";
    EXPECT_NEAR(strongestFrequency(samples, from, to, 16000), 440.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Devices, PulseSpeakerTest,
                         ::testing::Values(SpeakerCase{"DefaultSink48k", 0}, SpeakerCase{"Sink44k", 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// The power of `hz` in each window of `w` samples, and the loudest one.
std::pair<std::vector<double>, double> windowPowers(const std::vector<int16_t>& s, double hz, size_t w) {
    std::vector<double> power;
    for (size_t at = 0; at + w <= s.size(); at += w) power.push_back(powerAt(s, at, at + w, hz, 16000));
    const double top = power.empty() ? 0 : *std::max_element(power.begin(), power.end());
    return {power, top};
}

// Which 20 ms windows hold `hz` at above a tenth of its loudest window.
std::vector<bool> windowsWith(const std::vector<int16_t>& s, double hz) {
    const auto [power, top] = windowPowers(s, hz, 320);
    std::vector<bool> on;
    for (double p : power) on.push_back(top > 0 && p > top / 10);
    return on;
}

// How the client reaches the server's audio: PulseAudio hands it over in
// shared memory unless the client turns that off; pipewire-pulse always
// sends it inline on the socket, a fragment at a time.
struct TransportCase {
    const char* name;
    const char* clientConfig;  // empty: the client's defaults
};
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }
class PulseTransportTest : public PulseAudioTest, public ::testing::WithParamInterface<TransportCase> {
protected:
    void SetUp() override {
        // Read by every libpulse context this process makes from now on, the capture's included.
        if (*GetParam().clientConfig) {
            configDir = std::make_unique<TestDir>("sv_pulse_client");
            std::ofstream(configDir->file("client.conf")) << GetParam().clientConfig;
            qputenv("PULSE_CLIENTCONFIG", configDir->file("client.conf").c_str());
        }
        PulseAudioTest::SetUp();
    }
    void TearDown() override {
        PulseAudioTest::TearDown();
        qunsetenv("PULSE_CLIENTCONFIG");
    }
    std::unique_ptr<TestDir> configDir;
};

// Each capture tick takes all the server has delivered, on both streams: a
// tone through the speaker and beeps through the microphone come out as
// long and as far apart as they were played, and the file as long as the
// recording ran.
TEST_P(PulseTransportTest, ToneAndBeepsKeepTheirLengthAndCadence) {
    PulseTestMicrophone mic;
    ASSERT_TRUE(mic.ready());
    constexpr int kBeeps = 8;
    constexpr double kPeriodMs = 500, kToneMs = 4000;
    const auto wallStart = std::chrono::steady_clock::now();
    const auto stopped = recordWhile(true, [&] {
        std::atomic<bool> voiced{false};
        // After a moment of silence, so that no beep meets the stream's start.
        std::vector<float> voiceSamples(48000 * 3 / 10, 0.0f);
        const auto pattern = beeps(1000, 0.1, kPeriodMs / 1000, kBeeps);
        voiceSamples.insert(voiceSamples.end(), pattern.begin(), pattern.end());
        std::thread voice([&] { voiced = playSamples("sv_test_voice", voiceSamples); });
        const bool ok = playTone("sv_speaker", 440, kToneMs / 1000);
        voice.join();
        return ok && voiced;
    });
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    ASSERT_TRUE(stopped.isSuccess());
    EXPECT_EQ(stopped.value.intAt("success"), 0);

    const auto samples = wavSamples(wav());
    const double recordedMs = samples.size() / 16.0;
    EXPECT_LE(recordedMs, wallMs + 80) << "no more audio than time passed";
    EXPECT_GE(recordedMs, wallMs - 1000) << "the file is as long as the recording ran";

    const auto tone = windowsWith(samples, 440);
    const auto first = std::find(tone.begin(), tone.end(), true);
    const auto last = std::find(tone.rbegin(), tone.rend(), true);
    ASSERT_NE(first, tone.end()) << "the speaker's tone is there";
    EXPECT_NEAR(double(tone.rend() - last - (first - tone.begin())) * 20, kToneMs, 100)
        << "the tone lasts as long as it played";

    const auto beep = windowsWith(samples, 1000);
    // A beep starts where 1000 Hz sounds after 200 ms without it: a loaded
    // machine may still lose a window inside a beep, which is no lost cadence.
    std::vector<double> onsets;
    size_t quiet = 10;
    for (size_t i = 0; i < beep.size(); ++i) {
        if (beep[i] && quiet >= 10) onsets.push_back(double(i) * 20);
        quiet = beep[i] ? 0 : quiet + 1;
    }
    ASSERT_EQ(onsets.size(), size_t(kBeeps)) << "every beep of the microphone: " << ::testing::PrintToString(onsets);
    // Lost pieces shorten the gaps (to about half when each tick took one
    // fragment); a microphone that starts late may shift one beep a little.
    EXPECT_NEAR(onsets.back() - onsets.front(), kPeriodMs * (kBeeps - 1), 100)
        << "the beeps keep their cadence: " << ::testing::PrintToString(onsets);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(onsets[i] - onsets[i - 1], kPeriodMs, 100)
            << "the beeps keep their cadence: " << ::testing::PrintToString(onsets);
}

INSTANTIATE_TEST_SUITE_P(SoundServer, PulseTransportTest,
                         ::testing::Values(TransportCase{"Default", ""},
                                           TransportCase{"Inline", "enable-shm = no\nenable-memfd = no\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseAudioTest, MicrophoneAndSpeakerAreMixed) {
    PulseTestMicrophone mic;
    ASSERT_TRUE(mic.ready());
    const auto stopped = recordWhile(true, [&] {
        std::thread voice([] { playTone("sv_test_voice", 1000, 1.5); });
        const bool ok = playTone("sv_speaker", 440, 1.5);
        voice.join();
        return ok;
    });
    ASSERT_TRUE(stopped.isSuccess());
    harness->settle();
    // The stop's last chunk is the speaker audio that did not fill one yet.
    EXPECT_TRUE(harness->sizedButTheLast("onPcmData", 1280)) << "mixed chunks are 40 ms";
    const auto samples = wavSamples(wav());
    const double speaker = powerAt(samples, 0, samples.size(), 440, 16000);
    const double voice = powerAt(samples, 0, samples.size(), 1000, 16000);
    const double between = powerAt(samples, 0, samples.size(), 700, 16000);
    EXPECT_GT(speaker, 100 * between);
    EXPECT_GT(voice, 100 * between);
}

// Muted, the microphone's stream is corked; the unmute must bring the voice back.
TEST_F(PulseAudioTest, MicrophoneUnmutedDuringTheRecordingIsMixed) {
    PulseTestMicrophone mic;
    ASSERT_TRUE(mic.ready());
    ASSERT_TRUE(harness->call("startRecorder", startArgs(false)).isSuccess());
    ASSERT_TRUE(harness->waitFor("onPcmData", 10)) << "muted: the speaker alone";
    ASSERT_TRUE(harness->call("switchMicRecorder", EncodableMap{{"recorderMic", true}}).isSuccess());
    const size_t unmutedAt = harness->joined("onPcmData").size() / 2;
    std::atomic<int> played{-1};
    std::thread player([&] { played = playTone("sv_test_voice", 1000, 1.5) ? 1 : 0; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return played.load() >= 0; }, 15000));
    player.join();
    ASSERT_EQ(played.load(), 1);
    QTest::qWait(300);
    ASSERT_TRUE(harness->call("stopRecorder").isSuccess());
    const auto samples = wavSamples(wav());
    ASSERT_GT(samples.size(), unmutedAt + 16000);
    const double voice = powerAt(samples, unmutedAt, samples.size(), 1000, 16000);
    const double between = powerAt(samples, unmutedAt, samples.size(), 700, 16000);
    EXPECT_GT(voice, 100 * between) << "the microphone streams again after the unmute";
}

TEST_F(PulseAudioTest, MicrophoneProbeFollowsMuteAndRefusesAMonitor) {
    auto active = [&] { return harness->call("checkMicActive").value; };
    EXPECT_EQ(active(), EncodableValue(true));
    ASSERT_TRUE(pactl({"set-source-mute", "sv_mic", "1"}));
    EXPECT_EQ(active(), EncodableValue(false)) << "a muted microphone";
    ASSERT_TRUE(pactl({"set-source-mute", "sv_mic", "0"}));
    EXPECT_EQ(active(), EncodableValue(true));

    ASSERT_TRUE(pactl({"set-default-source", "sv_speaker.monitor"}));
    EXPECT_EQ(active(), EncodableValue(false)) << "the speaker's monitor is no microphone";
    const auto started = harness->call("startRecorder", startArgs(false));
    EXPECT_EQ(started.value, EncodableValue(false)) << "nor is it recorded as one";
    EXPECT_TRUE(harness->waitFor("onPcmData", 3)) << "the speaker still records";
    EXPECT_EQ(harness->call("stopRecorder").value.intAt("success"), 0);
}

// The mixed recording keeps both streams on the PC's time, measured on the
// saved WAV against what the speaker sink played and the feeds, on the test
// process's private sound server:
// marks in the PC's audio (40 ms of 1500 Hz every 500 ms) keep one lag
// across the whole file through three mutes and unmutes, and the
// microphone's beeps (660 Hz, one each second, played together with a mark)
// sit 160 ms after their mark, with a microphone that starts late after the
// start and after each unmute, or one on time; none is heard while muted.
constexpr double kFeedSeconds = 16;
constexpr double kMarkHz = 1500, kBeepHz = 660;
// The microphone is on from the start, muted over these stretches of the feed.
struct MicMute {
    double from, to;
};
const MicMute kMicMutes[] = {{3.5, 5.2}, {7.5, 9.2}, {11.5, 13.2}};

std::vector<float> toneEvery(double hz, double seconds, double period, double first, double level) {
    std::vector<float> out(size_t(kFeedSeconds * kFeedRate), 0.0f);
    for (double at = first; at + seconds < kFeedSeconds; at += period)
        for (size_t i = 0; i < size_t(seconds * kFeedRate); ++i)
            out[size_t(at * kFeedRate) + i] =
                level * float(std::sin(2 * std::numbers::pi * hz * double(i) / kFeedRate));
    return out;
}

// Where `hz` starts to sound, in samples: 5 ms windows above a twentieth of
// the loudest one, after 200 ms without.
std::vector<long> onsetsOf(const std::vector<int16_t>& s, double hz) {
    constexpr size_t w = 80;
    const auto [power, top] = windowPowers(s, hz, w);
    std::vector<long> out;
    size_t quiet = 40;
    for (size_t i = 0; i < power.size(); ++i) {
        const bool on = top > 0 && power[i] > top / 20;
        if (on && quiet >= 40) out.push_back(long(i * w));
        quiet = on ? 0 : quiet + 1;
    }
    return out;
}

bool micOnAt(double feedSeconds) {
    return std::none_of(std::begin(kMicMutes), std::end(kMicMutes),
                        [&](const MicMute& m) { return feedSeconds >= m.from && feedSeconds < m.to; });
}

struct MixMicCase {
    const char* name;
    bool late;
};
void PrintTo(const MixMicCase& c, std::ostream* os) { *os << c.name; }

class PulseMixTimingTest : public PulseAudioTest, public ::testing::WithParamInterface<MixMicCase> {
protected:
    bool switchMic(bool on) {
        return harness->call("switchMicRecorder", EncodableMap{{"recorderMic", on}}).isSuccess();
    }
};

TEST_P(PulseMixTimingTest, PcAudioKeepsOneLagAndTheMicrophoneItsLead) {
    // On PipeWire the microphone's place after an unmute still strays
    // beyond 40 ms on a loaded machine (the streams' reported latencies do
    // not show all of the two paths' difference there), so there the lead
    // has room for that.
    const bool pipewire = qEnvironmentVariable("SV_SOUND_SERVER") == "pipewire";
    std::unique_ptr<LateMicrophone> late;
    if (GetParam().late) {
        late = std::make_unique<LateMicrophone>();
        ASSERT_TRUE(late->ready());
    }
    ASSERT_TRUE(harness->call("startRecorder", startArgs(true)).isSuccess());
    if (late) late->startLate();
    ASSERT_TRUE(harness->waitFor("onPcmData", 1)) << "the capture runs";

    const auto marks = toneEvery(kMarkHz, 0.04, 0.5, 1.0, 0.5f);
    const auto beeps = toneEvery(kBeepHz, 0.1, 1.0, 1.0, 0.5f);
    // What the speaker sink played, the reference for the PC's audio: a
    // feed that a busy machine starved moves the marks there as well.
    // Its fragments larger than the program's own, so that it sets neither the
    // monitor's latency nor the graph's step: the microphone's lead is
    // measured on the paths as they are without it.
    MonitorRecorder sinkPlayed("sv_speaker.monitor", 200);
    ASSERT_TRUE(sinkPlayed.ok());
    std::atomic<int> played{-1};
    std::atomic<size_t> heard{0};
    std::thread player([&] { played = playInStep(marks, beeps, &heard) ? 1 : 0; });
    // The feed's clock: what the server has played of it.
    const auto feedAt = [&](double seconds) {
        return QTest::qWaitFor([&] { return double(heard.load()) / kFeedRate >= seconds; }, int(kFeedSeconds * 4000));
    };
    for (const MicMute& m : kMicMutes) {
        EXPECT_TRUE(feedAt(m.from) && switchMic(false));
        if (late) late->hold();
        EXPECT_TRUE(feedAt(m.to) && switchMic(true));
        if (late) late->startLate();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return played.load() >= 0; }, int(kFeedSeconds * 2000)));
    player.join();
    ASSERT_EQ(played.load(), 1) << "the feeds were played";
    QTest::qWait(300);
    ASSERT_TRUE(harness->call("stopRecorder").isSuccess());

    const auto samples = wavSamples(wav());
    const auto markAt = onsetsOf(samples, kMarkHz);
    const size_t markCount = size_t((kFeedSeconds - 1.0 - 0.04) / 0.5) + 1;
    ASSERT_EQ(markAt.size(), markCount) << "every mark of the PC's audio, once: " << ::testing::PrintToString(markAt);
    const auto markPlayedAt = onsetsOf(sinkPlayed.stop(), kMarkHz);
    ASSERT_EQ(markPlayedAt.size(), markCount)
        << "every mark as the sink played it: " << ::testing::PrintToString(markPlayedAt);
    // Each mark's place in the file against its place in what the sink played.
    std::vector<double> lagMs;
    for (size_t k = 0; k < markAt.size(); ++k) lagMs.push_back(double(markAt[k] - markPlayedAt[k]) / 16);
    const auto [low, high] = std::minmax_element(lagMs.begin(), lagMs.end());
    for (size_t k = 1; k < lagMs.size(); ++k)
        EXPECT_NEAR(lagMs[k], lagMs[k - 1], 20.0)
            << "nothing of the PC's audio moved, ms: " << ::testing::PrintToString(lagMs);
    EXPECT_LE(*high - *low, 20.0) << "the PC's audio at one lag, ms: " << ::testing::PrintToString(lagMs);

    const auto beepAt = onsetsOf(samples, kBeepHz);
    std::vector<double> beepSeconds, leadMs;
    for (long at : beepAt) {
        // The beep's own mark: the one played with it, 160 ms before it in the file.
        const auto mark = std::min_element(markAt.begin(), markAt.end(), [&](long a, long b) {
            return std::abs(a + 2560 - at) < std::abs(b + 2560 - at);
        });
        const size_t k = size_t(mark - markAt.begin());
        beepSeconds.push_back(1.0 + 0.5 * double(k));
        leadMs.push_back(double(at - *mark) / 16);
    }
    std::cout << "PC's audio lag per mark, ms: " << ::testing::PrintToString(lagMs)
              << "\nmicrophone beep after its mark, ms: " << ::testing::PrintToString(leadMs) << std::endl;
    std::vector<double> expected;
    for (double s = 1.0; s + 0.1 < kFeedSeconds; s += 1.0)
        if (micOnAt(s) && micOnAt(s + 0.2) && micOnAt(s - 0.6)) expected.push_back(s);
    EXPECT_EQ(beepSeconds, expected) << "the beeps while the microphone is on, none while muted";
    for (size_t i = 0; i < leadMs.size(); ++i)
        EXPECT_NEAR(leadMs[i], 160.0, pipewire ? 100.0 : 40.0)
            << "the beep of " << beepSeconds[i] << " s after its mark, ms: " << ::testing::PrintToString(leadMs);
}

INSTANTIATE_TEST_SUITE_P(Microphones, PulseMixTimingTest,
                         ::testing::Values(MixMicCase{"LateMicrophoneAcrossThreeMutes", true},
                                           MixMicCase{"OnTimeMicrophoneAcrossThreeMutes", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
