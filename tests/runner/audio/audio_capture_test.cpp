// The capture streams over scripted devices: conversion on the way through,
// audio of a pause dropped, the speaker's silence for a device that delivers
// nothing, device loss and start failures, and the stage files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "runner/audio/audio_capture.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/fake_capture_source.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects what a capture hands on.
struct Sink {
    // The span does not own its samples, so the chunk is copied before the call returns. The lock
    // is needed because the capture hands chunks on while the test polls count().
    void operator()(std::span<const float> chunk, CapturedAt = std::nullopt) {
        std::lock_guard lock(mutex);
        chunks.emplace_back(chunk.begin(), chunk.end());
        samples += chunk.size();
    }
    // Polled while a capture runs, hence the lock. The tests read `chunks` without it, and do so
    // after stop(), when nothing is handed on any more.
    size_t count() {
        std::lock_guard lock(mutex);
        return samples;
    }
    std::mutex mutex;
    // Chunks are kept apart rather than joined, so a test can check the size of each one and tell
    // filled-in silence from audio.
    std::vector<std::vector<float>> chunks;
    size_t samples = 0;
};

std::shared_ptr<FakeDevice> makeDevice(int rate, int channels) {
    auto d = std::make_shared<FakeDevice>();
    d->format = {rate, channels};
    return d;
}

// Interleaved audio of `n` frames, so the vector holds n * channels values: frames(480, 2, 1.0f,
// 0.0f) gives 960 floats, 1, 0, 1, 0 and so on. `right` is ignored for mono, and channels past the
// second stay at zero.
std::vector<float> frames(size_t n, int channels, float left, float right = 0.0f) {
    std::vector<float> out(n * size_t(channels), 0.0f);
    for (size_t i = 0; i < n; ++i) {
        out[i * size_t(channels)] = left;
        if (channels > 1) out[i * size_t(channels) + 1] = right;
    }
    return out;
}

// A started capture over a fresh scripted device, collecting what it hands on.
struct RunningCapture {
    // `device` is declared before `capture` because the fake source built for the capture takes
    // it. The callback is set before start(), so no early chunk is missed, and the result of
    // start() is kept for the test to assert on.
    RunningCapture(CaptureRole role, int rate, int channels, bool saveStage = false, const std::string& folder = "/tmp")
        : device(makeDevice(rate, channels)), capture(role, saveStage, std::make_unique<FakeCaptureSource>(device)) {
        capture.setDataCallback(std::ref(sink));
        started = capture.start(folder);
    }
    // Shared with the fake source, so the test can push packets, lose the device and read its
    // counters while the capture owns the source.
    std::shared_ptr<FakeDevice> device;
    AudioCapture capture;
    Sink sink;
    bool started = false;
};

TEST(AudioCaptureTest, MicrophoneConvertsPacketsAsTheyArrive) {
    RunningCapture r(CaptureRole::Microphone, 48000, 2);
    ASSERT_TRUE(r.started);
    auto& mic = r.device;
    auto& capture = r.capture;
    auto& sink = r.sink;
    EXPECT_FALSE(capture.start("/tmp")) << "a started capture refuses a second start";
    for (int i = 0; i < 100; ++i) mic->push(frames(480, 2, 1.0f, 0.0f));  // one second
    // 100 packets of 480 frames are 48000 frames, which become about 16000 samples at 16 kHz. Each
    // packet adds about 160, so 99 of them reach roughly 15840 and passing 15990 means the last
    // packet has come through.
    ASSERT_TRUE(waitUntil([&] { return sink.count() >= 15990; }, 2s));
    capture.stop();
    EXPECT_NEAR(double(sink.count()), 16000.0, 4.0);
    EXPECT_FLOAT_EQ(sink.chunks.back().back(), 0.7f) << "left weighted 0.7";
    EXPECT_EQ(mic->closes.load(), 1);
}

TEST(AudioCaptureTest, AudioOfAPauseIsDroppedNotReplayed) {
    RunningCapture r(CaptureRole::Microphone, 16000, 1);
    ASSERT_TRUE(r.started);
    auto& mic = r.device;
    auto& capture = r.capture;
    auto& sink = r.sink;
    // The paused packets carry 0.25 and the later one 0.5, so the first collected sample tells
    // which of them got through.
    capture.pause();
    for (int i = 0; i < 10; ++i) mic->push(frames(160, 1, 0.25f));
    ASSERT_TRUE(waitUntil([&] { return mic->pending() == 0; }, 2s)) << "read while paused";
    capture.resume();
    // The 0.5 packet is pushed after the hold has ended, so it cannot be taken for audio of the
    // pause.
    ASSERT_TRUE(waitUntil([&] { return !mic->held; }, 2s)) << "the device streams again";
    mic->push(frames(160, 1, 0.5f));
    ASSERT_TRUE(waitUntil([&] { return sink.count() >= 160; }, 2s));
    capture.stop();
    // The 1600 samples pushed during the pause are missing from the count; just the 160 pushed
    // after the resume arrive, at an unchanged rate.
    ASSERT_EQ(sink.count(), 160u);
    EXPECT_FLOAT_EQ(sink.chunks.front().front(), 0.5f);
}

// A muted microphone is paused for the whole recording: it holds its device
// and sleeps instead of reading and dropping 50 packets a second. The
// speaker pauses only with the user and keeps reading, so a lost device
// still ends its stream.
struct PauseHoldCase {
    const char* name;
    CaptureRole role;
    // Whether a pause must set the device's `held` flag, and whether the flag must still be set
    // after a stop that comes during a pause.
    bool holds;
};
// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const PauseHoldCase& c, std::ostream* os) { *os << c.name; }
class CapturePauseHoldTest : public ::testing::TestWithParam<PauseHoldCase> {};

TEST_P(CapturePauseHoldTest, APauseHoldsTheDeviceOnlyForTheMicrophone) {
    const PauseHoldCase& c = GetParam();
    RunningCapture r(c.role, 16000, 1);
    ASSERT_TRUE(r.started);
    auto& device = r.device;
    // Waits until the read loop is turning, so that the counts taken around the pause compare
    // against a live capture.
    ASSERT_TRUE(waitUntil([&] { return device->reads.load() > 2; }, 2s));
    r.capture.pause();
    if (c.holds) {
        ASSERT_TRUE(waitUntil([&] { return device->held.load(); }, 2s));
    }
    // Taken after the hold is seen. A read already under way may still be counted, which is why
    // the check below allows one more.
    const int readsWhenPaused = device->reads.load();
    std::this_thread::sleep_for(300ms);
    if (c.holds) {
        EXPECT_LE(device->reads.load(), readsWhenPaused + 1) << "a held device is not read";
    } else {
        EXPECT_GT(device->reads.load(), readsWhenPaused + 3) << "the speaker reads through a pause";
        EXPECT_FALSE(device->held.load());
    }
    r.capture.resume();
    // Both conditions matter: the hold must be released and reading must go on, or the packet
    // pushed next would stay in the device.
    ASSERT_TRUE(waitUntil([&] { return !device->held.load() && device->reads.load() > readsWhenPaused + 3; }, 2s));
    device->push(frames(160, 1, 0.5f));
    ASSERT_TRUE(waitUntil([&] { return r.sink.count() >= 160; }, 2s)) << "audio after the resume is handed on";

    // Pauses a second time so that stop() meets a paused capture, which for the microphone is a
    // sleeping one. It has to wake and finish within 500 ms.
    r.capture.pause();
    if (c.holds) {
        ASSERT_TRUE(waitUntil([&] { return device->held.load(); }, 2s));
    }
    const auto stopAt = std::chrono::steady_clock::now();
    r.capture.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 500ms) << "a stop wakes a paused capture";
    EXPECT_EQ(device->held.load(), c.holds) << "a stopped capture leaves its device to the close";
    EXPECT_EQ(device->closes.load(), 1);
}

// The generated test names come from `name`, so these must be unique and made of characters
// allowed in a C++ identifier.
INSTANTIATE_TEST_SUITE_P(Roles, CapturePauseHoldTest,
                         ::testing::Values(PauseHoldCase{"Microphone", CaptureRole::Microphone, true},
                                           PauseHoldCase{"Speaker", CaptureRole::Speaker, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioCaptureTest, SpeakerDeliversSilenceWhenTheDeviceDeliversNothing) {
    RunningCapture r(CaptureRole::Speaker, 48000, 2);
    ASSERT_TRUE(r.started);
    auto& capture = r.capture;
    auto& sink = r.sink;
    // No packet is ever pushed here, so whatever arrives was made by the capture: three ticks of
    // 640 samples, 120 ms at 16 kHz.
    ASSERT_TRUE(waitUntil([&] { return sink.count() >= 3 * 640; }, 3s));
    capture.stop();
    for (const auto& chunk : sink.chunks) {
        EXPECT_EQ(chunk.size(), 640u);
        for (float x : chunk) ASSERT_EQ(x, 0.0f);
    }
}

TEST(AudioCaptureTest, SpeakerHandsOnWhatArrivedEachTick) {
    RunningCapture r(CaptureRole::Speaker, 44100, 2);
    ASSERT_TRUE(r.started);
    auto& speaker = r.device;
    auto& capture = r.capture;
    auto& sink = r.sink;
    for (int i = 0; i < 20; ++i) speaker->push(frames(441, 2, 0.0f, 1.0f));  // 200 ms at 44.1 kHz
    // 20 packets of 441 frames are 8820 frames, or 3200 samples at 16 kHz. Converted as if they
    // were 48 kHz they would give 2940, and this wait would time out.
    ASSERT_TRUE(waitUntil([&] { return sink.count() >= 3195; }, 2s));
    capture.stop();
    EXPECT_NEAR(double(sink.count()), 3200.0, 2.0) << "44.1 kHz is converted at its own rate";
    // With the right channel at 1.0 and the left silent, the mix shows the right weight of 0.3,
    // the counterpart of the microphone test's 0.7.
    EXPECT_FLOAT_EQ(sink.chunks.back().back(), 0.3f);
}

// A device that starts late (a monitor may hold back its first second), then
// delivers in real time with late packets: the silence covers the start and
// nothing else, so a late tick adds no audio that arrives anyway.
TEST(AudioCaptureTest, SpeakerFillsALateStartButNoLateTickAfterIt) {
    RunningCapture r(CaptureRole::Speaker, 16000, 1);
    ASSERT_TRUE(r.started);
    auto& speaker = r.device;
    auto& sink = r.sink;
    // The 600 ms before the first packet is well past the 200 ms lag that silenceOwed() tolerates,
    // so the start has to be filled.
    const auto start = std::chrono::steady_clock::now() + 600ms;
    size_t pushed = 0;
    for (int slot = 0; slot < 60; ++slot) {
        if (slot % 5 == 3) continue;  // 40 ms late: it comes with the next one
        // Sleeping until a time counted from `start` keeps one slow wake-up from shifting the
        // slots after it. Of each five slots one is skipped and the next brings two packets, so 60
        // slots still deliver 60 packets, 38400 samples.
        std::this_thread::sleep_until(start + slot * 40ms);
        const int packets = slot % 5 == 4 ? 2 : 1;
        for (int i = 0; i < packets; ++i) speaker->push(frames(640, 1, 0.5f));
        pushed += size_t(packets) * 640;
    }
    ASSERT_TRUE(waitUntil([&] { return speaker->pending() == 0; }, 2s));
    std::this_thread::sleep_for(60ms);
    r.capture.stop();
    size_t silenceBefore = 0, silenceAfter = 0, audio = 0;
    for (const auto& chunk : sink.chunks) {
        // The pushed audio is a constant 0.5, so a chunk of nothing but zeros must be silence the
        // capture added. Whether any audio was counted before it decides which total it joins.
        const bool zeros = std::all_of(chunk.begin(), chunk.end(), [](float x) { return x == 0.0f; });
        if (!zeros)
            audio += chunk.size();
        else
            (audio == 0 ? silenceBefore : silenceAfter) += chunk.size();
    }
    EXPECT_EQ(audio, pushed);
    EXPECT_GT(silenceBefore, 0u) << "the late start is filled";
    EXPECT_EQ(silenceAfter, 0u) << "late ticks after the start added silence";
}

TEST(AudioCaptureTest, LostDeviceEndsTheStreamUntilStop) {
    RunningCapture r(CaptureRole::Microphone, 16000, 1);
    ASSERT_TRUE(r.started);
    auto& mic = r.device;
    auto& capture = r.capture;
    auto& sink = r.sink;
    mic->lose();
    std::this_thread::sleep_for(30ms);
    // The device works again from here on, so the empty sink shows that the capture gave up the
    // stream, not that the device failed to deliver.
    mic->lost = false;
    mic->push(frames(160, 1, 0.5f));
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(capture.isStarted());
    EXPECT_EQ(sink.count(), 0u);
    capture.stop();
    EXPECT_FALSE(capture.isStarted());
}

struct StartFailureCase {
    const char* name;
    CaptureRole role;
    std::string openError;
    CaptureFormat format;
};
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
class CaptureStartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(CaptureStartFailureTest, StartAnswersFalseAndReleasesTheDevice) {
    auto d = makeDevice(GetParam().format.sampleRate, GetParam().format.channels);
    d->openError = GetParam().openError;
    AudioCapture capture(GetParam().role, false, std::make_unique<FakeCaptureSource>(d));
    EXPECT_FALSE(capture.start("/tmp"));
    EXPECT_FALSE(capture.isStarted());
    // `capture` is still alive here, so the one close was made by the failed start() and not by
    // the destructor.
    EXPECT_EQ(d->closes.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CaptureStartFailureTest,
    ::testing::Values(
        StartFailureCase{"NoMicrophone", CaptureRole::Microphone, "Failed to get default audio endpoint.", {48000, 2}},
        StartFailureCase{"NoRenderDevice", CaptureRole::Speaker, "Failed to get default render device.", {48000, 2}},
        StartFailureCase{"UnusableFormat", CaptureRole::Microphone, "", {48000, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioCaptureTest, NoSourceNeverStarts) {
    SpeakerCapture capture(false, nullptr);
    // Without a source, start() must answer false instead of using the null pointer.
    EXPECT_FALSE(capture.start("/tmp"));
}

TEST(AudioCaptureTest, StageFilesStateTheDeviceFormat) {
    TestDir dir("sv_stage");
    // The test does not create this folder, so the capture has to do so before it can open its
    // stage files.
    const fs::path folder = dir.path / "nested";
    {
        RunningCapture r(CaptureRole::Speaker, 44100, 2, true, folder.string());
        ASSERT_TRUE(r.started);
        r.device->push(frames(4410, 2, 0.5f, 0.5f));
        ASSERT_TRUE(waitUntil([&] { return r.device->pending() == 0; }, 2s));
        // Longer than a 40 ms tick, so packets already taken from the device can still be
        // converted and written before the stop.
        std::this_thread::sleep_for(60ms);
        r.capture.stop();
    }
    const auto original = readFileBytes((folder / "speaker_original.wav").string());
    ASSERT_GE(original.size(), 44u);
    // Offsets in a 44-byte WAV header: 22 holds the channel count, 24 the sample rate and 40 the
    // size of the data. The size is known at the end, so it shows that the file was closed
    // properly.
    EXPECT_EQ(readU32le(original, 24), 44100u);
    EXPECT_EQ(original[22], 2);
    EXPECT_GE(readU32le(original, 40), 4410u * 4) << "closed with its size";
    const auto converted = readFileBytes((folder / "speaker.wav").string());
    ASSERT_GE(converted.size(), 44u);
    EXPECT_EQ(readU32le(converted, 24), 16000u);
    // 4410 frames at 44.1 kHz last 100 ms, which is 1600 samples at 16 kHz. The bound leaves two
    // samples of slack for the conversion, at 2 bytes each.
    EXPECT_GE(readU32le(converted, 40), 1598u * 2);
}

struct OwedCase {
    int64_t elapsed;
    int64_t delivered;
    size_t owed;
};
void PrintTo(const OwedCase& c, std::ostream* os) { *os << c.elapsed << " - " << c.delivered; }
class SilenceOwedTest : public ::testing::TestWithParam<OwedCase> {};

TEST_P(SilenceOwedTest, FillsWholeTicksBeyondTheTolerance) {
    EXPECT_EQ(silenceOwed(GetParam().elapsed, GetParam().delivered), GetParam().owed);
}

// A lag of up to 3200 samples (200 ms at 16 kHz) owes nothing, and what exceeds it is rounded up
// to whole ticks of 640. For 100000 the excess is 96800, or 151.25 ticks, so 152 ticks make 97280.
// Having delivered more than has elapsed owes nothing either.
INSTANTIATE_TEST_SUITE_P(Lags, SilenceOwedTest,
                         ::testing::Values(OwedCase{0, 0, 0}, OwedCase{3200, 0, 0}, OwedCase{3201, 0, 640},
                                           OwedCase{3840, 0, 640}, OwedCase{3841, 0, 1280}, OwedCase{16000, 16000, 0},
                                           OwedCase{16000, 20000, 0}, OwedCase{100000, 0, 97280}));

}  // namespace
