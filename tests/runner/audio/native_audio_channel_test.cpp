// The audio channel end to end inside the process: the component calls
// "native_audio_factory" through the engine, the host's handler drives the
// recorder over scripted real-time devices, and the events come back.
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "tests/support/audio_channel_harness.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/fake_capture_source.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// The phase comes from the absolute frame number, so a tone runs on smoothly across packet
// borders: frame 24000 at 48000 Hz is 0.5 s wherever a packet starts. Only channel 0 sounds; the
// second channel of a stereo device is silent.
std::function<float(int64_t, int)> toneSignal(double hz, int rate) {
    return [hz, rate](int64_t frame, int channel) {
        return channel == 0 ? 0.5f * float(std::sin(2 * std::numbers::pi * hz * double(frame) / rate)) : 0.0f;
    };
}

// Runs a recorder behind the channel with two scripted devices that can be told apart by ear: 440
// Hz on the speaker, 1000 Hz on the microphone. Their formats, 48000 Hz stereo and 44100 Hz mono,
// both differ from the 16000 Hz at which the tests read the WAV file, so conversion is part of
// what is tested.
class NativeAudioChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        speaker->format = {48000, 2};
        speaker->signal = toneSignal(440, 48000);
        mic->format = {44100, 1};
        mic->signal = toneSignal(1000, 44100);
        // The harness works on these same device objects, so a test can still script them after
        // this, as the missing microphone's test does with openError.
        harness = std::make_unique<AudioChannelHarness>(fakeSources(mic, speaker));
        // A fatal failure in SetUp makes gtest skip the test body, so no test calls into a harness
        // that did not start.
        ASSERT_TRUE(harness->started());
    }
    // Ends the harness while the devices and the directory with the recorded files still exist.
    void TearDown() override { harness.reset(); }

    MethodReply call(const std::string& method, const EncodableValue& args = {}) { return harness->call(method, args); }
    // The flag hides the device member of the same name in here. Different names give different
    // files in one directory, which lets a test run several recordings and compare them
    // afterwards.
    EncodableMap startArgs(bool mic, const std::string& name = "rec") const {
        return {{"recorderMic", mic},
                {"recorderPath", dir.path.string()},
                {"wavFilePath", wav(name)},
                {"opusFilePath", opus(name)}};
    }
    std::string wav(const std::string& name = "rec") const { return dir.file(name + ".wav"); }
    std::string opus(const std::string& name = "rec") const { return dir.file(name + ".opus"); }
    size_t count(const std::string& method) const { return harness->count(method); }
    // The number is a total since the harness began, not a number of new events. To wait for five
    // more, pass count(method) + 5.
    bool waitFor(const std::string& method, size_t n) { return harness->waitFor(method, n); }

    TestDir dir{"sv_channel"};
    std::shared_ptr<FakeDevice> mic = std::make_shared<FakeDevice>();
    std::shared_ptr<FakeDevice> speaker = std::make_shared<FakeDevice>();
    std::unique_ptr<AudioChannelHarness> harness;
};

// One call and its expected answer. The arguments are a free EncodableValue, so that a row can
// leave them out or give them a wrong type.
struct ChannelCallCase {
    const char* name;
    bool initFirst;
    std::string method;
    EncodableValue args;
    MethodReply expected;  // for errors only the code and message are compared
};
// gtest prints a parameter through this function, so a failure shows the row's name.
void PrintTo(const ChannelCallCase& c, std::ostream* os) { *os << c.name; }
// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class NativeAudioChannelCallTest : public NativeAudioChannelTest, public ::testing::WithParamInterface<ChannelCallCase> {};

TEST_P(NativeAudioChannelCallTest, AnswersAsTheTableSays) {
    const ChannelCallCase& c = GetParam();
    if (c.initFirst) {
        ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    }
    const MethodReply reply = call(c.method, c.args);
    // The kind must match before the rest is read: an error is judged by its code, a success by
    // its value. The error text is printed because an unexpected error is otherwise hard to trace.
    ASSERT_EQ(reply.kind, c.expected.kind) << reply.errorCode << " " << reply.errorMessage;
    if (reply.isError()) {
        EXPECT_EQ(reply.errorCode, c.expected.errorCode);
        // An empty expected message means that the row leaves the wording open and fixes only the
        // code.
        if (!c.expected.errorMessage.empty()) {
            EXPECT_EQ(reply.errorMessage, c.expected.errorMessage);
        }
    } else {
        EXPECT_EQ(reply.value, c.expected.value);
    }
    // No row gets a recording going, so no row may cause an event.
    EXPECT_TRUE(harness->events.empty());
}

// The answer of a stop that finds no recording. Success is -1 here and 0 after a real recording,
// so the caller can tell the two apart although both replies are successes.
const EncodableMap kIdleStop{{"success", int32_t(-1)}, {"duration", int32_t(0)}, {"size", int32_t(0)}};
std::string fiveSecondWav() {
    // Every process of this test program writes it at start while others
    // may be reading it: written aside, then renamed into place at once.
    const std::string path = (fs::temp_directory_path() / "sv_channel_5500ms.wav").string();
    // The process id keeps writers apart, and the same directory keeps the rename on one file
    // system, where it replaces the target in one step.
    const std::string aside = path + "." + std::to_string(::getpid());
    // 176000 bytes at 16000 Hz, one channel and 2 bytes a sample are 176000 / 32000 = 5.5 s, the
    // 5500 ms the table expects. The stream is a temporary that closes at the end of this
    // statement, so the file is complete before it is renamed.
    std::ofstream(aside, std::ios::binary) << wavHeader(16000, 1, 16, 176000) << std::string(176000, '\0');
    fs::rename(aside, path);
    return path;
}
// The flag is an EncodableValue and not a bool, so that a row can pass the string "true". The
// fixed paths serve only rows whose start is refused.
EncodableMap recordArgs(EncodableValue mic, std::string wavPath = "/tmp/sv_x.wav") {
    return {{"recorderMic", std::move(mic)},
            {"recorderPath", "/tmp"},
            {"wavFilePath", std::move(wavPath)},
            {"opusFilePath", "/tmp/sv_x.opus"}};
}

// Absent arguments and arguments of a wrong type get different codes, and the code for absent ones
// is INVALID_ARGS for init but INVALID_ARGUMENTS for the other methods. Callers see these strings,
// so both spellings are fixed here. Switch, pause, resume and stop succeed while idle.
INSTANTIATE_TEST_SUITE_P(
    Methods, NativeAudioChannelCallTest,
    ::testing::Values(
        ChannelCallCase{"InitIgnoresOtherKeys", false, "init",
                 EncodableMap{{"reserveStageAudio", false}, {"blackHolePath", "/any"}}, MethodReply::success(true)},
        ChannelCallCase{"InitWithoutArguments", false, "init", {}, MethodReply::error("INVALID_ARGS", "Missing arguments")},
        ChannelCallCase{"InitWithAStringFlag", false, "init", EncodableMap{{"reserveStageAudio", "no"}},
                 MethodReply::error("ERROR")},
        ChannelCallCase{"InitWithoutTheFlag", false, "init", EncodableMap{}, MethodReply::error("ERROR")},
        ChannelCallCase{"StartBeforeInit", false, "startRecorder", recordArgs(true), MethodReply::error("NOT_INITIALIZED")},
        ChannelCallCase{"StopBeforeInit", false, "stopRecorder", {}, MethodReply::success(kIdleStop)},
        ChannelCallCase{"StartWithoutArguments",
                 true,
                 "startRecorder",
                 {},
                 MethodReply::error("INVALID_ARGUMENTS", "Missing arguments")},
        ChannelCallCase{"StartWithAStringMicFlag", true, "startRecorder", recordArgs("true"), MethodReply::error("ERROR")},
        ChannelCallCase{"StartWithoutOpusPath", true, "startRecorder",
                 EncodableMap{{"recorderMic", false}, {"recorderPath", "/tmp"}, {"wavFilePath", "/tmp/a.wav"}},
                 MethodReply::error("ERROR")},
        ChannelCallCase{"StartWithAPathThatIsNotUtf8", true, "startRecorder", recordArgs(false, "/tmp/\xff\xfe.wav"),
                 MethodReply::error("ERROR")},
        ChannelCallCase{"SwitchWithoutArguments",
                 true,
                 "switchMicRecorder",
                 {},
                 MethodReply::error("INVALID_ARGUMENTS", "Missing arguments")},
        ChannelCallCase{"SwitchWithAnIntFlag", true, "switchMicRecorder", EncodableMap{{"recorderMic", int32_t(1)}},
                 MethodReply::error("ERROR")},
        ChannelCallCase{"SwitchWhileIdle", true, "switchMicRecorder", EncodableMap{{"recorderMic", true}},
                 MethodReply::success(true)},
        ChannelCallCase{"PauseWhileIdle", true, "pauseRecorder", {}, MethodReply::success(true)},
        ChannelCallCase{"ResumeWhileIdle", true, "resumeRecorder", {}, MethodReply::success(true)},
        ChannelCallCase{"StopWhileIdle", true, "stopRecorder", {}, MethodReply::success(kIdleStop)},
        ChannelCallCase{"DurationWithoutArguments",
                 true,
                 "getWavDuration",
                 {},
                 MethodReply::error("INVALID_ARGUMENTS", "Missing 'path'")},
        ChannelCallCase{"DurationWithoutPath", true, "getWavDuration", EncodableMap{{"file", "/tmp/a.wav"}},
                 MethodReply::error("INVALID_ARGUMENTS", "Missing 'path'")},
        ChannelCallCase{"DurationWithANumberPath", true, "getWavDuration", EncodableMap{{"path", int32_t(5)}},
                 MethodReply::error("ERROR")},
        ChannelCallCase{"DurationOfAMissingFile", true, "getWavDuration", EncodableMap{{"path", "/nonexistent/x.wav"}},
                 MethodReply::error("INVALID_FILE", "Failed to get duration")},
        ChannelCallCase{"DurationOfAFile", true, "getWavDuration", EncodableMap{{"path", fiveSecondWav()}},
                 MethodReply::success(EncodableValue(int32_t(5500)))},
        ChannelCallCase{"UnknownMethod", true, "startRecording", {}, MethodReply::notImplemented()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeAudioChannelTest, RecordingSendsPcmThenOpusAndStopCompletesTheFiles) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    const auto started = call("startRecorder", startArgs(false));
    ASSERT_TRUE(started.isSuccess());
    EXPECT_EQ(started.value, EncodableValue(true));
    // A packet covers 640 samples, 40 ms at 16000 Hz, so 30 packets are about 1.2 s: enough for a
    // duration above zero.
    ASSERT_TRUE(waitFor("onOpusData", 30));

    const auto stopped = call("stopRecorder");
    ASSERT_TRUE(stopped.isSuccess());
    // No settling: every event comes before the answer.
    const auto fileSize = int32_t(fs::file_size(wav()));
    EXPECT_EQ(stopped.value.intAt("success"), 0);
    EXPECT_EQ(stopped.value.intAt("size"), fileSize);
    // The integer division comes first, so the duration is in whole seconds, given in ms: 38400
    // bytes of audio are 38400 / 32000 = 1, hence 1000 and not 1200.
    EXPECT_EQ(stopped.value.intAt("duration"), (fileSize - 44) / 32000 * 1000);
    EXPECT_EQ(stopped.value.find("error"), nullptr) << "no write failed";

    const auto bytes = readFileBytes(wav());
    // The header holds two sizes that must agree with the finished file: the RIFF size at offset 4
    // leaves out the first 8 bytes, the data size at offset 40 leaves out the whole 44-byte
    // header.
    EXPECT_EQ(readU32le(bytes, 4), uint32_t(fileSize - 8));
    EXPECT_EQ(readU32le(bytes, 40), uint32_t(fileSize - 44));
    EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.end()), harness->joined("onPcmData")) << "every PCM event is in the file";
    EXPECT_EQ(readFileBytes(opus()), harness->joined("onOpusData")) << "every packet event is a file record";

    // Walks the events in their order of arrival with running totals, because comparing the joined
    // bytes above says nothing about how PCM and packets interleave.
    size_t pcmSamples = 0, packets = 0;
    for (const auto& e : harness->events) {
        if (e.method == "onPcmData") {
            pcmSamples += e.bytes.size() / 2;
            continue;
        }
        ASSERT_EQ(e.method, "onOpusData");
        ASSERT_GE(e.bytes.size(), 3u);
        // A record starts with its payload length in two bytes, high byte first: 0x01 0x2C is 300,
        // so the whole event has 302 bytes.
        EXPECT_EQ((size_t(e.bytes[0]) << 8 | e.bytes[1]) + 2, e.bytes.size());
        ++packets;
        // At the third packet, for example, at least 3 * 640 = 1920 samples must already have
        // arrived as PCM.
        EXPECT_GE(pcmSamples, packets * 640) << "a packet never comes before the PCM it was cut from";
    }
    const auto samples = wavSamples(wav());
    // The microphone's tone would show at 1000 Hz, far outside the 4 Hz allowed around the
    // speaker's 440.
    EXPECT_NEAR(strongestFrequency(samples, 0, samples.size(), 16000), 440, 4) << "muted: the speaker only";

    EXPECT_EQ(call("stopRecorder").value, EncodableValue(kIdleStop)) << "a second stop finds nothing";
}

// Counts the tasks posted to an object's queue: each is a wake of its thread.
class ChannelWakeCounter : public QObject {
public:
    // Runs in the thread of the watched object as an event is delivered, so the counter needs no
    // lock. Returning false lets the event go on to the object; true would swallow the tasks being
    // counted.
    bool eventFilter(QObject*, QEvent*) override {
        ++posts;
        return false;
    }
    int posts = 0;
};

// The window queue's posts (each a wake of its thread) and the chunks that
// arrive while the thread sleeps in its event loop for `ms`, as the
// window's does, so that each post wakes it at once.
struct ChannelWakes {
    size_t posts = 0;
    size_t chunks = 0;
};
ChannelWakes channelWakesOver(AudioChannelHarness& harness, int ms) {
    ChannelWakeCounter counter;
    // From here until the filter is removed each event delivered to the queue counts, so anything
    // a caller does not want counted must be delivered before this call.
    harness.windowQueue().installEventFilter(&counter);
    const size_t chunksBefore = harness.count("onPcmData");
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    harness.windowQueue().removeEventFilter(&counter);
    // The harness counts from its start, so the chunks of this stretch are a difference.
    return {size_t(counter.posts), harness.count("onPcmData") - chunksBefore};
}

TEST_F(NativeAudioChannelTest, EachChunkWakesTheWindowThreadOnce) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    ASSERT_TRUE(call("startRecorder", startArgs(false)).isSuccess());
    ASSERT_TRUE(waitFor("onOpusData", 3));
    const ChannelWakes wakes = channelWakesOver(*harness, 1200);
    // Guards the next check: with hardly any chunks a small number of posts would prove nothing.
    ASSERT_GE(wakes.chunks, 15u);
    // 30 chunks may cost 31 posts, the extra one for a task that was already under way at the edge
    // of the stretch. Sending PCM and packets in separate tasks would cost about 60.
    EXPECT_LE(wakes.posts, wakes.chunks + 1) << "a chunk's PCM and its Opus packet travel in one task";
    ASSERT_TRUE(call("stopRecorder").isSuccess());
}

// The window thread's voluntary context switches so far: its sleeps.
long windowThreadSleeps() {
    // thread-self is the entry of the calling thread, so this must be called on the window thread
    // to count that thread's sleeps.
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    // The number stands after the colon and some white space, which stol skips.
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// A window thread that wakes every 20 ms anyway (the live waveform's frames)
// takes each chunk in the passes that follow a frame's wake, instead of
// being woken for it in between; once the frames stop, chunks wake it again.
TEST_F(NativeAudioChannelTest, ChunksWaitForTheNextFrameOfAWindowThreadThatWakesEveryFrame) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    ASSERT_TRUE(call("startRecorder", startArgs(false)).isSuccess());
    ASSERT_TRUE(waitFor("onOpusData", 3));

    using Clock = std::chrono::steady_clock;
    QTimer frames;
    // Qt may shift a coarse timer by some percent to group wakes; the pace to be learnt here
    // should be an even 20 ms.
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(20);
    Clock::time_point lastFrame = Clock::now();
    int frameCount = 0;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        lastFrame = Clock::now();
        ++frameCount;
    });
    std::vector<Clock::duration> afterFrame;  // each chunk's arrival after the last frame
    // The callback refers to locals of this test while the harness outlives them, so it is taken
    // off again below before they go.
    harness->onEvent = [&](const std::string& method) {
        if (frames.isActive() && method == "onPcmData") afterFrame.push_back(Clock::now() - lastFrame);
    };
    frames.start();
    QEventLoop settle;  // the pace is learnt from the first wakes
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    // What was gathered during the learning phase is dropped, so that arrivals, frames and sleeps
    // all cover the same 1200 ms.
    afterFrame.clear();
    frameCount = 0;
    const long sleepsBefore = windowThreadSleeps();
    QEventLoop loop;
    QTimer::singleShot(1200, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the frames stop, so that the count covers only the time in which they ran.
    const long sleeps = windowThreadSleeps() - sleepsBefore;
    frames.stop();
    harness->onEvent = nullptr;

    ASSERT_GE(afterFrame.size(), 20u);
    const auto soonAfter = std::count_if(afterFrame.begin(), afterFrame.end(),
                                         [](Clock::duration d) { return d < std::chrono::milliseconds(4); });
    // Four in five, in whole numbers: of 30 chunks 24 must arrive within 4 ms of a frame, as 24 *
    // 10 >= 30 * 8. The rest leaves room for a busy machine.
    EXPECT_GE(size_t(soonAfter) * 10, afterFrame.size() * 8) << "the chunks arrive with the frames' passes";
    // With 60 frames and 30 chunks the limit is 60 + 30 / 4 = 67 sleeps. A wake of its own for
    // each chunk would bring about 90.
    EXPECT_LT(sleeps, frameCount + long(afterFrame.size()) / 4) << "the chunks do not wake the thread between frames";

    // Without the frames each chunk wakes the thread again.
    const size_t before = count("onPcmData");
    QEventLoop after;
    QTimer::singleShot(300, &after, &QEventLoop::quit);
    after.exec();
    EXPECT_GE(count("onPcmData"), before + 5);
    ASSERT_TRUE(call("stopRecorder").isSuccess());
    EXPECT_EQ(readFileBytes(opus()), harness->joined("onOpusData")) << "every packet of the file was sent";
}

// While the window cannot be seen the chunks travel kHiddenChunks to a task:
// fewer wakes, the same events in the same order. A pause's or a stop's
// answer still comes after every chunk captured before it, and a window
// seen again gets what waits at once.
TEST_F(NativeAudioChannelTest, AnUnseenWindowGetsTheChunksInBatches) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    ASSERT_TRUE(call("startRecorder", startArgs(false)).isSuccess());
    ASSERT_TRUE(waitFor("onOpusData", 3));
    harness->channel->setWindowSeen(false);
    // Tasks posted while the window still counted as seen are delivered now, so they do not enter
    // the counts below.
    harness->settle();
    // Whole chunks travel: the PCM that arrived is what its packets were cut
    // from, but for the part of a frame the encoder carries to the next
    // chunk. Samples, not events: a speaker that fell behind hands over a
    // fragment of several frames, one PCM event with several packets.
    const size_t eventsBefore = harness->events.size();
    const ChannelWakes hidden = channelWakesOver(*harness, 1200);
    ASSERT_GE(hidden.chunks, 15u);
    // The division rounds down, and the one added allows for a batch that was partly filled when
    // the counting began.
    EXPECT_LE(hidden.posts, hidden.chunks / NativeAudioChannel::kHiddenChunks + 1);
    long long pcmSamples = 0, packetSamples = 0;
    for (size_t i = eventsBefore; i < harness->events.size(); ++i) {
        const auto& e = harness->events[i];
        if (e.method == "onPcmData") pcmSamples += (long long)(e.bytes.size() / 2);
        // A packet counts by the 640 samples it was cut from, not by its encoded bytes, which
        // makes it comparable with the PCM.
        if (e.method == "onOpusData") packetSamples += 640;
    }
    // The difference is what the encoder carries at the end less what it carried at the start,
    // each under one frame. With 100 samples carried in and 500 carried out, PCM leads by 400; a
    // whole frame or more would mean that a packet travelled apart from its PCM.
    EXPECT_LT(std::llabs(pcmSamples - packetSamples), 640)
        << "a chunk's PCM and packets travel together: " << pcmSamples << " PCM samples, " << packetSamples
        << " in packets";

    // Seen again: what waits is sent, and the chunks come one by one again.
    const size_t held = count("onPcmData");
    harness->channel->setWindowSeen(true);
    ASSERT_TRUE(waitFor("onPcmData", held + 1));
    const ChannelWakes seen = channelWakesOver(*harness, 400);
    // The bound is turned round here: at least about one post a chunk, which shows that batching
    // has ended.
    EXPECT_GE(seen.posts + 1, seen.chunks);

    // The answers of a pause and of a stop come after every chunk before them.
    for (const char* method : {"pauseRecorder", "stopRecorder"}) {
        SCOPED_TRACE(method);
        harness->channel->setWindowSeen(false);
        // The first round left the recorder paused, so it has to run again and capture chunks with
        // the window unseen; otherwise the stop would have nothing held back to send.
        if (std::string(method) == "stopRecorder") {
            ASSERT_TRUE(call("resumeRecorder").isSuccess());
            ASSERT_TRUE(waitFor("onPcmData", count("onPcmData") + 2));
        }
        const auto answered = call(method);
        ASSERT_TRUE(answered.isSuccess());
        // Taken straight after the answer. Settling and showing the window then bring out anything
        // still queued or held, and a single late event would raise the number.
        const size_t atAnswer = harness->events.size();
        harness->settle();
        harness->channel->setWindowSeen(true);  // sends whatever was still held
        harness->settle();
        EXPECT_EQ(harness->events.size(), atAnswer) << "nothing captured before the answer comes after it";
    }
    EXPECT_EQ(readFileBytes(opus()), harness->joined("onOpusData")) << "every packet of the file was sent";
}

TEST_F(NativeAudioChannelTest, UnmutedMicrophoneIsMixedInFortyMillisecondChunks) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    ASSERT_EQ(call("startRecorder", startArgs(true)).value, EncodableValue(true));
    ASSERT_TRUE(waitFor("onOpusData", 25));
    ASSERT_TRUE(call("stopRecorder").isSuccess());
    harness->settle();
    // The stop's last chunk is the speaker audio that did not fill one yet.
    EXPECT_TRUE(harness->sizedButTheLast("onPcmData", 1280)) << "mixed chunks are 40 ms";
    // Looks for both tones in the file. 700 Hz, which neither device plays, gives the level of the
    // background to measure them against.
    const auto samples = wavSamples(wav());
    ASSERT_GT(samples.size(), 8000u);
    const double tone = powerAt(samples, 0, samples.size(), 440, 16000);
    const double voice = powerAt(samples, 0, samples.size(), 1000, 16000);
    const double between = powerAt(samples, 0, samples.size(), 700, 16000);
    EXPECT_GT(tone, 100 * between);
    EXPECT_GT(voice, 100 * between);
    // Both devices play at the same amplitude, so the weights alone make the microphone's power
    // 0.36 / 0.16 = 2.25 times the speaker's.
    EXPECT_GT(voice, tone) << "0.6 microphone against 0.4 speaker";
}

TEST_F(NativeAudioChannelTest, MissingMicrophoneAnswersFalseAndUnmutingDoesNotStall) {
    // Set before the recording starts, so that the failure happens when the recorder opens the
    // microphone.
    mic->openError = "Failed to get default audio endpoint.";
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    // The reply is a success whose value is false: the microphone is missing, but the recording
    // has begun and must be stopped like any other.
    ASSERT_EQ(call("startRecorder", startArgs(false)).value, EncodableValue(false));
    ASSERT_TRUE(waitFor("onPcmData", 5)) << "the speaker-only recording runs";
    ASSERT_TRUE(call("switchMicRecorder", EncodableMap{{"recorderMic", true}}).isSuccess());
    const size_t before = count("onOpusData");
    // 20 packets more are 0.8 s of audio that went through the mixer with no microphone samples
    // arriving.
    ASSERT_TRUE(waitFor("onOpusData", before + 20)) << "a silent microphone must not stop the recording";
    EXPECT_EQ(call("stopRecorder").value.intAt("success"), 0);
}

TEST_F(NativeAudioChannelTest, PauseStopsTheEventsUntilResume) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    ASSERT_TRUE(call("startRecorder", startArgs(false)).isSuccess());
    ASSERT_TRUE(waitFor("onPcmData", 5));
    ASSERT_TRUE(call("pauseRecorder").isSuccess());
    // No settling is needed before this count, because the pause is answered only after the chunks
    // captured before it have been sent.
    const size_t paused = harness->events.size();
    QTest::qWait(300);
    EXPECT_EQ(harness->events.size(), paused);
    ASSERT_TRUE(call("resumeRecorder").isSuccess());
    ASSERT_TRUE(waitFor("onPcmData", count("onPcmData") + 5));
    const auto stopped = call("stopRecorder");
    harness->settle();
    // The reported size covers the audio on both sides of the pause. Without a size in the reply,
    // 0 - 44 becomes a huge unsigned number and the check fails.
    EXPECT_EQ(wavSamples(wav()).size() * 2, size_t(stopped.value.intAt("size").value_or(0) - 44));
}

TEST_F(NativeAudioChannelTest, ANewRecordingOrInitClosesTheRunningOne) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    ASSERT_TRUE(call("startRecorder", startArgs(false, "first")).isSuccess());
    ASSERT_TRUE(waitFor("onPcmData", 3));
    // Starts again with no stop in between; the first recording must be finished by this call, as
    // nothing later refers to it.
    ASSERT_TRUE(call("startRecorder", startArgs(false, "second")).isSuccess());
    ASSERT_TRUE(waitFor("onPcmData", count("onPcmData") + 3));
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    for (const std::string name : {"first", "second"}) {
        const auto bytes = readFileBytes(wav(name));
        // Also makes sure that the header is there before offset 40 is read from it.
        ASSERT_GT(bytes.size(), 44u) << name;
        EXPECT_EQ(readU32le(bytes, 40), bytes.size() - 44) << name << " is closed with its header complete";
    }
    // The second init closed the running recording and left none, so a stop gets the idle answer.
    EXPECT_EQ(call("stopRecorder").value, EncodableValue(kIdleStop));
}

// Lowers this process's file size limit, with SIGXFSZ ignored as the host
// does, and puts both back when it goes.
class ChannelFileSizeLimit {
public:
    explicit ChannelFileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit drops. By default SIGXFSZ ends the process;
        // ignored, the write that crosses the limit fails with an error that the recorder can
        // report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        // Only the soft limit is lowered. The hard limit stays, since a process without privileges
        // could not raise it again in the destructor. The limit holds for the whole process, hence
        // for both output files and for writes from other threads.
        lowered.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // The limit goes back first and the handler second, so that no write meets the low limit with
    // the signal's default action in force.
    ~ChannelFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_set = false;
};

TEST_F(NativeAudioChannelTest, AFailedWriteIsReportedOnceAndTheStopSaysWhy) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    // Kept outside the block below: the stop runs under the limit, but its answer is checked after
    // the limit has been lifted.
    MethodReply stopped;
    size_t pcmAtError = 0;
    {
        // Half a second of audio and one byte of the next sample.
        ChannelFileSizeLimit limit(44 + 16000 + 1);
        ASSERT_TRUE(limit.set());
        ASSERT_TRUE(call("startRecorder", startArgs(false)).isSuccess());
        ASSERT_TRUE(waitFor("onRecorderError", 1));
        pcmAtError = count("onPcmData");
        // The failure ends the writing, not the capture: ten more PCM events must follow the
        // error.
        EXPECT_TRUE(waitFor("onPcmData", pcmAtError + 10)) << "the live stream goes on";
        stopped = call("stopRecorder");
    }
    harness->settle();
    ASSERT_TRUE(stopped.isSuccess());
    EXPECT_EQ(count("onRecorderError"), 1u) << "once per recording";
    const auto error = std::find_if(harness->events.begin(), harness->events.end(),
                                    [](const auto& e) { return e.method == "onRecorderError"; });
    ASSERT_NE(error, harness->events.end());
    EXPECT_EQ(error->arguments,
              EncodableValue(EncodableMap{{"error", "file_too_large"}, {"message", "File too large"}}));

    const auto bytes = readFileBytes(wav());
    ASSERT_EQ(bytes.size(), 44u + 16000) << "the partial sample is cut off";
    // The header describes the shortened file: 16044 bytes less the first 8 are 36 + 16000.
    EXPECT_EQ(readU32le(bytes, 4), 36u + 16000);
    EXPECT_EQ(readU32le(bytes, 40), 16000u);
    // The stop itself succeeds, and the failed write shows only in the added error entry. The
    // duration is 0 because 16000 bytes are half a second and only whole seconds count.
    EXPECT_EQ(stopped.value, EncodableValue(EncodableMap{{"success", int32_t(0)},
                                                         {"duration", int32_t(0)},
                                                         {"size", int32_t(44 + 16000)},
                                                         {"error", "file_too_large"}}));
    const auto opusBytes = readFileBytes(opus());
    const auto records = opusRecords(opus());
    size_t recordBytes = 0;
    for (const auto& r : records) recordBytes += r.size();
    // The records include their length bytes, so their sizes add up to the file's size only if no
    // partial record is left at the end.
    EXPECT_EQ(recordBytes, opusBytes.size()) << "the packet file holds whole records only";
    // Packet events went on after the error while the file did not grow, so the file must hold
    // fewer records than were sent.
    EXPECT_LT(records.size(), count("onOpusData")) << "nothing more reached the packet file";

    // The next recording starts clean.
    ASSERT_TRUE(call("startRecorder", startArgs(false, "next")).isSuccess());
    ASSERT_TRUE(waitFor("onOpusData", count("onOpusData") + 5));
    const auto next = call("stopRecorder");
    // The error belongs to one recording: neither this answer nor the count of error events may
    // carry it further.
    EXPECT_EQ(next.value.find("error"), nullptr);
    EXPECT_EQ(next.value.intAt("success"), 0);
    EXPECT_EQ(count("onRecorderError"), 1u);
}

TEST_F(NativeAudioChannelTest, ShutdownClosesTheFilesAndRemovesTheHandler) {
    ASSERT_TRUE(call("init", EncodableMap{{"reserveStageAudio", false}}).isSuccess());
    ASSERT_TRUE(call("startRecorder", startArgs(false)).isSuccess());
    ASSERT_TRUE(waitFor("onOpusData", 3));
    // No stop comes first: shutting down has to finish the running recording by itself, which the
    // header and the packet records below confirm.
    harness->channel->shutdown();
    EXPECT_EQ(harness->channel->recorder(), nullptr);
    const auto bytes = readFileBytes(wav());
    EXPECT_EQ(readU32le(bytes, 40), bytes.size() - 44);
    EXPECT_FALSE(opusRecords(opus()).empty()) << "the packet file is complete up to its last record";
    // With the handler gone the engine finds nobody for the call, which gives a different answer
    // from the idle stop's.
    EXPECT_TRUE(call("stopRecorder").isNotImplemented());
    // A second shutdown, with no recorder and no handler left, has to pass without harm.
    harness->channel->shutdown();
}

}  // namespace
