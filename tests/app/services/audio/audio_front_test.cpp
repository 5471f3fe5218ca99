// The capture front against a scripted host: what each call sends, how the
// answers map (null, error, the stop map), the start-up step, and the
// streams of one recording (nothing missed right after the start, nothing
// after the stop).
#include <QTest>

#include <gtest/gtest.h>

#include "app/framework/task.h"
#include "app/main/startup_sequence.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/native_audio_util.h"
#include "tests/app/services/host/host_fixture.h"
#include "tests/support/await_task.h"

namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;

class AudioFront : public HostFixture {
protected:
    // The callbacks are static and would outlast the test, so they are removed before the base
    // takes the fixture down.
    void TearDown() override {
        NativeAudioUtil::removeCallbacks();
        HostFixture::TearDown();
    }
    // Scripts the reply to one method on the audio channel. A method without a script is answered
    // with null, which the first test relies on.
    void answer(const std::string& method, MethodReply reply) {
        host->answer(NativeAudioUtil::kChannel, method, std::move(reply));
    }
    // Host to component on the audio channel.
    template <size_t N>
    void hostSends(const std::string& method, const char (&literal)[N]) {
        // The length comes from the array type, so zero bytes inside the literal are kept and just
        // the terminator is dropped: "\x01\x00\x02\x00" sends 4 bytes. A conversion from a plain
        // char pointer would stop at the first zero.
        const std::string bytes(literal, N - 1);
        engine::MethodChannel(&host->hostMessenger(), NativeAudioUtil::kChannel)
            .invokeMethod(method, engine::Bytes(bytes.begin(), bytes.end()), {});
    }
    quarn::ProjectInfo project() const {
        quarn::ProjectInfo p;
        p.path = m_tmp.filePath("project");
        // The space and the colon are deliberate test data: the stream test expects both as
        // underscores in the names of the recorded files.
        p.fileName = "2025_03_14 08:30_内录_会议模式_录音";
        return p;
    }
};

TEST_F(AudioFront, CallsCarryTheirArgumentsAndNullAnswersBecomeDefaults) {
    EXPECT_EQ(awaitTask(NativeAudioUtil::init()).value(), false) << "null is false";
    EXPECT_EQ(awaitTask(NativeAudioUtil::startRecorder("/p", "/p/a.wav", "/p/a.opus", true)).value(), false);
    EXPECT_EQ(awaitTask(NativeAudioUtil::switchMicRecorder(false)).value(), false);
    // Only pauseRecorder gets an answer, so a true result here and false for its neighbours shows
    // that the reply is really passed on.
    answer("pauseRecorder", MethodReply::success(true));
    EXPECT_EQ(awaitTask(NativeAudioUtil::pauseRecorder()).value(), true);
    EXPECT_EQ(awaitTask(NativeAudioUtil::resumeRecorder()).value(), false);
    EXPECT_EQ(awaitTask(NativeAudioUtil::checkMicActive()).value(), false);
    const auto stop = awaitTask(NativeAudioUtil::stopRecorder());
    ASSERT_TRUE(stop.isOk());
    EXPECT_TRUE(stop.value().empty()) << "null is an empty map";

    const auto& calls = host->calls();
    // Seven calls so far, in the order made above: init, start, switch, pause, resume, probe,
    // stop. The indexes below depend on that order.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].arguments, EncodableValue(EncodableMap{{"blackHolePath", "macos/Plugins/BlackHole.driver"},
                                                              {"reserveStageAudio", false}}));
    EXPECT_EQ(calls[1].arguments, EncodableValue(EncodableMap{{"recorderMic", true},
                                                              {"recorderPath", "/p"},
                                                              {"wavFilePath", "/p/a.wav"},
                                                              {"opusFilePath", "/p/a.opus"}}));
    EXPECT_EQ(calls[2].arguments, EncodableValue(EncodableMap{{"recorderMic", false}}));
    // Calls 3 to 6, from pause to stop, carry no arguments at all, not even an empty map.
    for (size_t i = 3; i < calls.size(); ++i) EXPECT_TRUE(calls[i].arguments.isNull()) << calls[i].method;

    answer("checkMicActive", MethodReply::error("NATIVE_ERROR", "no endpoint"));
    const auto failed = awaitTask(NativeAudioUtil::checkMicActive());
    ASSERT_FALSE(failed.isOk());
    // The error text is built from the method, the code and the message, joined by colons.
    EXPECT_EQ(failed.error(), "checkMicActive: NATIVE_ERROR: no endpoint");
}

// One answer of the host to stopRecorder and the three values that the callback must then receive.
struct StopCase {
    const char* name;
    MethodReply answer;
    bool saved;
    qint64 duration, size;
};
// Lets a failing case be printed by its name; without it the test library would fall back on a
// generic form for this struct.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
class AudioFrontStop : public AudioFront, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AudioFrontStop, MapsTheHostsAnswer) {
    const StopCase& c = GetParam();
    answer("stopRecorder", c.answer);
    std::vector<std::tuple<bool, qint64, qint64>> calls;
    awaitTask(AudioService::instance().stopRecording(
        [&](bool saved, qint64 duration, qint64 size) { calls.emplace_back(saved, duration, size); }));
    // One call in every row, the error included, so a caller waiting for the callback is not left
    // hanging.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(c.saved, c.duration, c.size));
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("audio_service: stopRecording..."));
    if (c.answer.isError()) {
        EXPECT_TRUE(log.contains("audioService: stopRecording failed. error: stopRecorder: IO: disk"))
            << log.toStdString();
    } else {
        EXPECT_TRUE(log.contains("native_util: size: " + QByteArray::number(c.size)));
    }
}

// Only an explicit -1 or an error means not saved: a null answer or a map without "success" counts
// as saved, and missing numbers become 0. The size in "Completed" fits its duration: 5 s at 32000
// bytes plus the 44-byte header make 160044.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioFrontStop,
    ::testing::Values(StopCase{"NullCountsAsSaved", MethodReply::success(), true, 0, 0},
                      StopCase{"Completed",
                               MethodReply::success(EncodableMap{{"success", 0}, {"duration", 5000}, {"size", 160044}}),
                               true, 5000, 160044},
                      StopCase{"NoFileWasOpen",
                               MethodReply::success(EncodableMap{{"success", -1}, {"duration", 0}, {"size", 0}}), false,
                               0, 0},
                      StopCase{"MissingKeys", MethodReply::success(EncodableMap{{"duration", 7000}}), true, 7000, 0},
                      StopCase{"Error", MethodReply::error("IO", "disk"), false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed write of the host's recorder: its event while recording and
// the "error" of its stop answer, whether the audio up to it was kept or not.
TEST_F(AudioFront, AWriteFailureReachesTheListenerAndTheStopAnswer) {
    AudioService& audio = AudioService::instance();
    std::vector<std::pair<QString, QString>> heard;
    // The listener writes to a local vector while the service is a singleton that outlives the
    // test, so it is cleared again at the end.
    audio.setErrorListener([&](const QString& code, const QString& message) { heard.emplace_back(code, message); });
    awaitTask(audio.startRecording(project(), false));
    engine::MethodChannel(&host->hostMessenger(), NativeAudioUtil::kChannel)
        .invokeMethod("onRecorderError", EncodableMap{{"error", "disk_full"}, {"message", "No space left on device"}},
                      {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 1; }, 2000));
    EXPECT_EQ(heard[0], std::make_pair(QString("disk_full"), QString("No space left on device")));

    struct Row {
        EncodableMap answer;
        bool saved;
        QString error;
    };
    const std::vector<Row> rows{
        {EncodableMap{{"success", 0}, {"duration", 3000}, {"size", 96044}, {"error", "file_too_large"}}, true,
         "file_too_large"},
        {EncodableMap{{"success", -1}, {"duration", 0}, {"size", 0}, {"error", "io_error"}}, false, "io_error"},
        {EncodableMap{{"success", 0}, {"duration", 3000}, {"size", 96044}}, true, ""},
    };
    // Each row replaces the scripted answer and stops again without a new start, since the subject
    // is just how the answer is mapped.
    for (const Row& row : rows) {
        answer("stopRecorder", MethodReply::success(row.answer));
        // A fresh optional for each row, so an answer left from the row before cannot pass for
        // this one.
        std::optional<AudioService::StopAnswer> got;
        awaitTask(audio.stopRecordingWithAnswer([&](const AudioService::StopAnswer& a) { got = a; }));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->saved, row.saved);
        // Saved and error are independent: the first row has both a kept file and an error. The
        // last row has no "error" key and must give an empty string, so nothing is carried over
        // from the row before.
        EXPECT_EQ(got->error, row.error);
    }
    EXPECT_TRUE(logText().contains("native_util: error: io_error"));
    audio.setErrorListener({});
    awaitTask(audio.close());
}

TEST_F(AudioFront, StreamsMissNothingAfterTheStartAndHearNothingAfterTheStop) {
    // The host speaks before it answers the start.
    host->onCall([this](const ScriptedHost::Call& call) {
        if (call.method != "startRecorder") return;
        // These events are sent from inside the start call, before its reply, which is the
        // earliest moment a buffer can come.
        hostSends("onPcmData", "\x01\x00\x02\x00");
        hostSends("onOpusData", "\x00\x01\xf8");
        // An event that belongs to neither stream; the counts below stay at one each.
        hostSends("onUsbDeviceChanged", "x");
    });
    answer("startRecorder", MethodReply::success(true));
    AudioService& audio = AudioService::instance();
    // Not awaited yet: the streams already exist when the call returns, and the listeners have to
    // be in place before the event loop delivers the two events above.
    auto starting = audio.startRecording(project(), false);
    std::vector<QByteArray> pcm, opus;
    // Shared by the done callbacks of both streams, so 2 means that each of them has ended.
    int ended = 0;
    auto p = audio.pcmStream()->listen([&](const QByteArray& b) { pcm.push_back(b); }, [&] { ++ended; });
    auto o = audio.opusStream()->listen([&](const QByteArray& b) { opus.push_back(b); }, [&] { ++ended; });
    const auto started = awaitTask(std::move(starting));
    ASSERT_TRUE(started.isOk());
    EXPECT_TRUE(started.value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pcm.size() == 1 && opus.size() == 1; }, 2000));
    EXPECT_EQ(pcm[0], QByteArray("\x01\x00\x02\x00", 4));
    EXPECT_EQ(opus[0], QByteArray("\x00\x01\xf8", 3));
    const auto& args = host->calls().back().arguments;
    // The file name is cleaned before use: "2025_03_14 08:30_" becomes "2025_03_14_08_30_". The
    // folder is passed on as it is.
    EXPECT_EQ(args.stringAt("wavFilePath"),
              (project().path + "/2025_03_14_08_30_内录_会议模式_录音.wav").toStdString());
    EXPECT_EQ(args.stringAt("opusFilePath"),
              (project().path + "/2025_03_14_08_30_内录_会议模式_录音.opus").toStdString());
    EXPECT_EQ(args.stringAt("recorderPath"), project().path.toStdString());

    // Buffers still on their way when the stop comes are not delivered.
    auto first = audio.pcmStream()->listen([&](const QByteArray&) {
        // This listener was added after the one that fills pcm, so the size is already 2 when the
        // second buffer reaches it. The stop is started as a task because a callback cannot await
        // it, and so it begins in the middle of a delivery.
        if (pcm.size() == 2) fw::startTask(audio.stopRecording({}), "test");
    });
    // The first of these three buffers triggers the stop; the other two were sent before it and
    // must be dropped.
    hostSends("onPcmData", "\x03\x00");
    hostSends("onPcmData", "\x04\x00");
    hostSends("onPcmData", "\x05\x00");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, 2000));
    // Leaves time for a dropped buffer to turn up after all before the size is checked.
    QTest::qWait(100);
    EXPECT_EQ(pcm.size(), 2u) << "the buffer that was being delivered, then nothing";
    EXPECT_TRUE(audio.pcmStream()->isClosed());
}

TEST_F(AudioFront, ANewRecordingReplacesTheStreams) {
    AudioService& audio = AudioService::instance();
    auto firstRun = awaitTask(audio.startRecording(project(), false));
    // Kept in a local, because the second start makes the service hand out another stream.
    const auto first = audio.pcmStream();
    int endedFirst = 0;
    auto sub = first->listen([](const QByteArray&) {}, [&] { ++endedFirst; });
    // There is no stop in between: the new start itself must close the old stream and tell its
    // listener, once.
    awaitTask(audio.startRecording(project(), true));
    EXPECT_NE(audio.pcmStream(), first);
    EXPECT_TRUE(first->isClosed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return endedFirst == 1; }, 1000));
    awaitTask(audio.close());
}

TEST_F(AudioFront, TheStartupStepFailsOnlyOnAChannelError) {
    const auto steps = StartupSequence::standardSteps();
    // Looked up by name, so the step may move within the start-up order without breaking this
    // test.
    const auto step = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.name == "audio"; });
    // Fatal, because the end iterator must not be dereferenced below.
    ASSERT_NE(step, steps.end());
    EXPECT_TRUE(awaitTask(step->run()).isOk()) << "null answer: logged, start goes on";
    answer("init", MethodReply::success(true));
    EXPECT_TRUE(awaitTask(step->run()).isOk());
    answer("init", MethodReply::error("INVALID_ARGS", "Missing arguments"));
    const auto failed = awaitTask(step->run());
    ASSERT_FALSE(failed.isOk());
    EXPECT_EQ(failed.error(), "init: INVALID_ARGS: Missing arguments");
    // Three runs, three calls: the step asks the host anew each time and does not keep an earlier
    // answer.
    EXPECT_EQ(host->count("init"), 3);
}

TEST_F(AudioFront, EventsReachTheSlotsOnlyWhileTheHandlerIsInstalled) {
    std::vector<QByteArray> seen;
    // The handler and the slot are separate: the handler receives the channel's events, the slot
    // takes the PCM bytes from it.
    NativeAudioUtil::setupCallbacks();
    NativeAudioUtil::setPcmSlot([&](const QByteArray& b) { seen.push_back(b); });
    hostSends("onPcmData", "ab");
    hostSends("onOpusData", "cd");  // no Opus slot: ignored
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 1000));
    NativeAudioUtil::removeCallbacks();
    hostSends("onPcmData", "ef");
    // Nothing should arrive, so there is no condition to poll; the pause gives the event time to
    // be delivered if the handler were still there.
    QTest::qWait(100);
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
