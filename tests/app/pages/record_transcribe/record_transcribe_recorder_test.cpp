// The live transcription with the copy to the recorder switched on, against
// a simulated recorder on a pseudo-terminal: what the recorder receives
// beside the project's own WAV, a recorder that records by itself, the
// name-clash dialog's choices and a refused stream, and the transfer state
// the save leaves on the project.
#include <QFile>

#include <gtest/gtest.h>

#include "app/framework/task.h"
#include "app/models/usb/protocol_util.h"
#include "app/preferences/pref_util.h"
#include "runner/serial/usb_exports.h"
#include "tests/app/pages/record_transcribe/session_fixture.h"
#include "tests/support/temp_home.h"
#include "tools/ostra-sim/sim_environment.h"

namespace record_transcribe {
namespace {

using namespace std::chrono_literals;

class RecorderSessionTest : public SessionTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs a private sound server";
        // The preference store lives in its own folder; the session reads
        // the switch when it starts.
        ASSERT_TRUE(prefsHome.enter());
        ASSERT_TRUE(PrefUtil::initPref());
        ASSERT_TRUE(PrefUtil::setValue<bool>("recorderIsRealSendToDevice", true));
        setFfiWindowHandle(reinterpret_cast<void*>(0x1));
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        recorder = env.plug("rec", {}, &error);
        ASSERT_TRUE(recorder) << error;
        selectRecorderAt(recorder->path());
    }
    void TearDown() override {
        SessionTest::TearDown();
        if (recorder) {
            const auto violations = recorder->violations();
            EXPECT_TRUE(violations.empty()) << violations.front();
        }
        recorder.reset();
        prefsHome.leave();
    }

    // From the card to the session's screen without waiting for the start,
    // which may ask the user first.
    RecordTranscribeLogic* open() {
        RecordTranscribeLogic::defaultTimings() = {};
        openHome();
        logic()->state.transcribeRealTime.set(false);
        press(CardType::transcribe);
        if (!waitRoute(route::recordTranscribe)) return nullptr;
        flush();
        RecordTranscribeLogic* s = session();
        if (s) lastId = s->state.projectDbId;
        return s;
    }
    bool waitRecording(RecordTranscribeLogic* s) {
        return QTest::qWaitFor([&] { return session() == s && s->phase() == live::Phase::recording; }, 10000);
    }

    void setProfile(int statusErr, int controlErr) {
        ostrasim::DeviceProfile profile;
        profile.statusErrCode = statusErr;
        profile.controlErrCode = controlErr;
        recorder->setDevice(profile);
    }
    size_t transferControls() const {
        size_t n = 0;
        for (const auto& c : recorder->commands()) n += c.value("opt", 0) == usb::kOptTransferControl;
        return n;
    }
    ostrasim::Transfer lastTransfer() const {
        const auto transfers = recorder->transfers();
        return transfers.empty() ? ostrasim::Transfer{} : transfers.back();
    }
    // The recorder's copy against the WAV's data: in order, nothing added,
    // nothing twice; the WAV bytes it lacks are answered as gaps (where the
    // copy skips ahead, and what the WAV holds after the copy ends).
    struct Gap {
        qsizetype at, size;
        bool trailing = false;  // the WAV goes on after the copy's end
    };
    std::vector<Gap> gapsAgainstWav(std::int64_t id, const ostrasim::Bytes& pcm, size_t atLeast = 16000) {
        std::vector<Gap> gaps;
        QFile file(fileOf(files(id), ".wav"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll().mid(44);
        EXPECT_GE(pcm.size(), atLeast) << "too little reached the recorder";
        const QByteArray copy(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size()));
        constexpr qsizetype kProbe = 3200;  // 100 ms: long enough to be found once
        qsizetype w = data.indexOf(copy.left(kProbe));
        EXPECT_GE(w, 0) << "the copy's start is not in the WAV";
        if (w < 0) return gaps;
        qsizetype c = 0;
        while (c < copy.size()) {
            if (w < data.size() && data[w] == copy[c]) {
                ++w, ++c;
                continue;
            }
            const qsizetype next = data.indexOf(copy.mid(c, kProbe), w);
            EXPECT_GT(next, w) << "copy byte " << c << " is not in the WAV after byte " << w;
            if (next <= w) return gaps;
            gaps.push_back({w, next - w});
            w = next;
        }
        if (w < data.size()) gaps.push_back({w, data.size() - w, true});
        return gaps;
    }

    // The audio service closes its streams when it asks the host to stop,
    // so the buffers then on their way are in the WAV but not in the copy.
    static constexpr qsizetype kInFlightAtStop = 6400;  // 200 ms
    void expectTailButTheStopsLastBuffers(const std::vector<Gap>& gaps, qsizetype wavEndsAfter = kInFlightAtStop) {
        ASSERT_LE(gaps.size(), 1u) << "a gap at WAV byte " << gaps.front().at << " of " << gaps.front().size;
        if (gaps.empty()) return;
        EXPECT_TRUE(gaps.front().trailing) << "a gap at WAV byte " << gaps.front().at;
        EXPECT_LE(gaps.front().size, wavEndsAfter);
    }

    TempHome prefsHome{{.resetsLog = false}};  // the window fixture owns the log
    ostrasim::SimEnvironment env;
    std::unique_ptr<ostrasim::OstraSimulator> recorder;
};

TEST_F(RecorderSessionTest, RecordTranscribeTheRecorderGetsAContiguousTailOfTheWavAndNothingWhilePaused) {
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    const std::int64_t id = projectId();
    EXPECT_TRUE(s->state.pcmSendReady);
    EXPECT_EQ(project(id)->transferProgress, 1);
    EXPECT_EQ(logLines("usbTransPcmSendService init result: 1").size(), 1);
    playTone(1.5);
    ASSERT_TRUE(waitTone());

    awaitTask(s->onRestoreClick());
    ASSERT_EQ(s->phase(), live::Phase::paused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastTransfer().controls == std::vector<int>{0, 1}; }, 5000));
    const size_t framesAtPause = recorder->pcmFrames();
    playTone(1.0, 880);
    ASSERT_TRUE(waitTone());
    settle(300);
    EXPECT_EQ(recorder->pcmFrames(), framesAtPause) << "no PCM while paused";

    awaitTask(s->onRestoreClick());
    ASSERT_EQ(s->phase(), live::Phase::recording);
    playTone(1.5, 660);
    ASSERT_TRUE(waitTone());
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
    settle(300);

    const auto transfer = lastTransfer();
    EXPECT_EQ(transfer.controls, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(transfer.ended);
    expectTailButTheStopsLastBuffers(gapsAgainstWav(id, transfer.pcm));
    const auto saved = project(id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->complete);
    EXPECT_EQ(saved->transferProgress, 2);
}

TEST_F(RecorderSessionTest, RecordTranscribeARecorderRecordingByItselfDiscardsTheProject) {
    setProfile(1, 0);
    const std::int64_t before = projectCount();
    auto* s = open();
    ASSERT_NE(s, nullptr);
    const std::int64_t id = lastId;
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().contains("结束设备端录制后，开启本次录音"); }, 10000));
    ASSERT_TRUE(waitHome());
    settle(300);
    EXPECT_FALSE(project(id)) << "the project is discarded";
    EXPECT_EQ(projectCount(), before);
    EXPECT_EQ(transferControls(), 0u) << "no live transfer started";
    EXPECT_EQ(recorder->pcmFrames(), 0u);
    EXPECT_FALSE(logLines("recorder is exist...").isEmpty());
}

// The recorder already holds a file of the recording's name, or refuses
// the live transfer: the choice decides whether the copy runs; the
// recording runs and is saved in every case.
struct StartRow {
    const char* what;
    int statusErr;
    int controlErr;
    QString answer;  // the name-clash dialog's button, empty for no dialog
    bool streams;
    size_t startCommands;   // 72028 commands the start sends
    std::int64_t progress;  // the saved project's transfer progress
};

TEST_F(RecorderSessionTest, RecordTranscribeTheNameClashChoicesAndARefusedStream) {
    const std::vector<StartRow> rows{
        {"replace", 2, 0, "替换", true, 1, 2},
        {"keep both", 2, 0, "保存两者", true, 1, 2},
        {"cancel", 2, 0, "取消", false, 0, -1},
        {"refused start", 0, 1, "", false, 1, -1},
    };
    for (const StartRow& row : rows) {
        SCOPED_TRACE(row.what);
        setProfile(row.statusErr, row.controlErr);
        const size_t controlsBefore = transferControls();
        const size_t framesBefore = recorder->pcmFrames();
        auto* s = open();
        ASSERT_NE(s, nullptr);
        const std::int64_t id = lastId;
        if (!row.answer.isEmpty()) {
            ASSERT_TRUE(waitDialog());
            EXPECT_EQ(dialogTitle(), "提示");
            answerDialog(row.answer);
        }
        ASSERT_TRUE(waitRecording(s));
        EXPECT_EQ(s->state.pcmSendReady, row.streams);
        EXPECT_EQ(transferControls() - controlsBefore, row.startCommands);
        playTone(1.5);
        ASSERT_TRUE(waitTone());
        ASSERT_TRUE(waitPcm(32000)) << "the recording goes on";
        fw::startTask(s->onEndClick(), "test");
        ASSERT_TRUE(waitHome());
        settle(300);

        const auto saved = project(id);
        ASSERT_TRUE(saved);
        EXPECT_TRUE(saved->complete);
        EXPECT_EQ(files(id).size(), 3u);
        EXPECT_EQ(saved->transferProgress, row.progress);
        if (row.streams) {
            const auto transfer = lastTransfer();
            EXPECT_EQ(transfer.controls, (std::vector<int>{0, 3}));
            expectTailButTheStopsLastBuffers(gapsAgainstWav(id, transfer.pcm));
        } else {
            EXPECT_EQ(recorder->pcmFrames(), framesBefore) << "nothing reaches a refused recorder";
        }
    }
}

TEST_F(RecorderSessionTest, RecordTranscribeTheAutoStopsSaveKeepsTheFinishedTransfer) {
    live::Timings timings;
    timings.maxRecordMs = 1500;
    auto* s = start(false, timings);
    ASSERT_NE(s, nullptr);
    const std::int64_t id = projectId();
    const QString name = project(id)->fileName;
    playTone(3.0);
    ASSERT_TRUE(waitHome());
    ASSERT_TRUE(waitTone());
    settle(300);
    const auto saved = project(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->fileName, name + "_自动保存");
    EXPECT_TRUE(saved->complete);
    EXPECT_EQ(saved->transferProgress, 2) << "the save keeps what the stream stored";
    EXPECT_EQ(files(id).size(), 3u);
    const auto transfer = lastTransfer();
    EXPECT_EQ(transfer.controls, (std::vector<int>{0, 3}));
    // The stream ends before the host stops, so the WAV may go on for a
    // while after the copy, but nothing is missing before that.
    expectTailButTheStopsLastBuffers(gapsAgainstWav(id, transfer.pcm, 3200), 32000);
}

}  // namespace
}  // namespace record_transcribe
