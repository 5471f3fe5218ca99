// Recording transfer to a simulated recorder: the worker's frames as the
// recorder sees them, what lands in the database, the conflict dialog, the
// abort and the recorder that goes away.

#include <QElapsedTimer>
#include <QTimer>

#include <thread>

#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/transfer_worker.h"
#include "app/services/usb/usb_service.h"
#include "app/services/usb/usb_transfer_file_service.h"
#include "app/services/usb/usb_worker.h"
#include "app/utils/log_util.h"
#include "tests/app/services/usb/transfer_fixture.h"

namespace {

// --- the data stage ---

struct SizeCase {
    int pcmBytes;
    size_t frames;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.pcmBytes << " bytes"; }
class TransferSizeTest : public TransferTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TransferSizeTest, TheWavArrivesByteExactBetweenStartAndEnd) {
    const QByteArray pcm = pcmOf(GetParam().pcmBytes);
    // The space in the name is what gets replaced: the recorder is sent an underscore in its
    // place, while the other characters pass unchanged.
    const auto project = link.addProject("会议 01", pcm);
    const auto result = send(project);
    ASSERT_TRUE(result) << result.error().c_str();
    EXPECT_EQ(result.value(), 0);
    EXPECT_EQ(sim->pcmFrames(), GetParam().frames);
    ASSERT_EQ(sim->transfers().size(), 1u);
    const auto t = sim->transfers().back();
    EXPECT_EQ(t.fileName, "会议_01.pcm") << "the name is sanitised";
    EXPECT_EQ(t.realtime, 0);
    // 0 is the start command and 3 the end, the pair a send that ran through leaves behind.
    EXPECT_EQ(t.controls, (std::vector<int>{0, 3}));
    EXPECT_FALSE(t.keepOldFile.has_value());
    EXPECT_EQ(bytesOf(t.pcm), pcm);
    const auto stored = link.project(project.id);
    EXPECT_EQ(stored.transferProgress, 2);
    // A finished send stores its whole share, however the reports were spaced.
    if (GetParam().frames > 0) {
        EXPECT_EQ(stored.transferPercent, 100);
    }
    EXPECT_FALSE(BusyPorts::instance().isBusy(sim->path())) << "the port is released with the send";
    EXPECT_EQ(begun, 1) << "the PC is kept awake while the file is sent";
}

// No bytes still give a start and an end with no frame between; 3 chunks and 1 byte need a fourth
// frame for that byte; exactly 2 chunks need no empty frame after them.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferSizeTest,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{kChunk * 3 + 1, 4}, SizeCase{kChunk * 2, 2}));

// --- retries of one chunk ---

struct RetryCase {
    const char* name;
    std::vector<int> statuses;
    std::vector<Fault> faults;
    size_t frames;     // sent for a one-chunk recording
    bool delivered;    // the chunk acknowledged with 0
    int lost;          // counted lost: only a chunk that used up its four sends
    int64_t progress;  // stored: 2 only when the recorder has every chunk
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
// Each case for the only chunk, and for the second chunk after an
// acknowledged first (the worker then knows what an acknowledgement looks like).
class TransferRetryTest : public TransferTest, public ::testing::WithParamInterface<std::tuple<RetryCase, bool>> {};

TEST_P(TransferRetryTest, AChunkIsSentAtMostFourTimesAndNeverAfterGivingUp) {
    const auto& [c, afterAck] = GetParam();
    std::vector<int> statuses = c.statuses;
    std::vector<ostrasim::ReplyFault> faults;
    for (Fault f : c.faults) faults.push_back({f});
    if (afterAck) {
        // The script starts at the first frame, so an acknowledgement is put in front to move the
        // trouble to the second chunk. An empty script needs none, since unscripted frames are
        // acknowledged.
        if (!statuses.empty()) statuses.insert(statuses.begin(), 0);
        if (!faults.empty()) faults.insert(faults.begin(), {Fault::None});
    }
    sim->scriptPcmStatus(statuses);
    sim->scriptPcm(faults);
    const size_t first = afterAck ? size_t(kChunk) : 0;
    const auto project = link.addProject("one", pcmOf(static_cast<int>(first + kChunk)));
    ASSERT_TRUE(send(project));
    EXPECT_EQ(sim->pcmFrames(), c.frames + (afterAck ? 1 : 0));
    // A chunk that was not acknowledged is not kept by the simulator, so the size shows the hole.
    EXPECT_EQ(sim->transfers().back().pcm.size(), first + (c.delivered ? size_t(kChunk) : 0u));
    EXPECT_EQ(controls(), (std::vector<int>{0, 3})) << "the end command follows whatever happened";
    // Lost and failed are separate: a chunk answered with status 7 is not counted lost, yet the
    // stored progress is -1.
    EXPECT_EQ(link.lines("Lost packets: " + QString::number(c.lost)).size(), 1) << link.log.join('\n').toStdString();
    EXPECT_EQ(link.project(project.id).transferProgress, c.progress)
        << "a recorder file with a hole is no finished send";
}

// 10000 and 10001 both lead to a resend, as do no answer and a bad checksum: two bad checksums and
// a good answer make 3 frames. Three refusals are made good by the fourth send, while a fourth
// refusal loses the chunk. Status 7 or a status of the wrong type is final after 1 frame. Bool()
// runs every row twice, which makes 16 tests.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferRetryTest,
    ::testing::Combine(::testing::Values(RetryCase{"ack", {}, {}, 1, true, 0, 2},
                                         RetryCase{"delayed", {10000}, {}, 2, true, 0, 2},
                                         RetryCase{"immediate", {10001, 10001, 10001}, {}, 4, true, 0, 2},
                                         RetryCase{"gaveUp", {10001, 10001, 10001, 10001}, {}, 4, false, 1, -1},
                                         RetryCase{"empty", {}, {Fault::Silence}, 2, true, 0, 2},
                                         RetryCase{"unreadable", {}, {Fault::BadCrc, Fault::BadCrc}, 3, true, 0, 2},
                                         RetryCase{"other", {7}, {}, 1, false, 0, -1},
                                         RetryCase{"textStatus", {}, {Fault::WrongTypes}, 1, false, 0, -1}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AfterAnAcknowledgedChunk" : "");
    });

// --- status check and conflict ---

struct ConflictCase {
    const char* name;
    // What the recorder answers to the status check: 0 lets the send go on, 1 refuses it with a
    // toast, 2 means the name is taken, and another code such as 9 is treated like 0.
    int statusErr;
    // The progress stored before this send; -1, a failed earlier try, makes a taken name pass
    // without a dialog.
    int64_t earlierProgress;
    QString choice;
    int result;
    int dialogs;
    // 1 for keeping both and 0 for replacing; empty when the question was not put or was
    // cancelled, and then the commands lack the field altogether.
    std::optional<int> keepOld;
    int64_t storedProgress;
    int toasts;
};
void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }
class TransferConflictTest : public TransferTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(TransferConflictTest, TheStatusCheckDecidesAndTheChoiceTravelsInBothControls) {
    const auto& c = GetParam();
    auto device = ostrasim::DeviceProfile{};
    device.statusErrCode = c.statusErr;
    sim->setDevice(device);
    dialogChoice = c.choice;
    const auto project = link.addProject("dup", pcmOf(100), c.earlierProgress);
    const auto result = send(project);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), c.result);
    EXPECT_EQ(dialogs.size(), c.dialogs);
    if (c.dialogs) {
        EXPECT_EQ(dialogs.front(),
                  QString::fromUtf8("Ostra设备已存在名为“dup”的文件，你要使用正在传输的文件进行替换吗？"));
    }
    EXPECT_EQ(toasts.size(), c.toasts);
    if (c.result == 0) {
        const auto t = sim->transfers().back();
        EXPECT_EQ(t.keepOldFile, c.keepOld);
        // contains() is added as 0 or 1; with a choice both the start and the end carry the field,
        // which makes 2.
        size_t withKeep = 0;
        for (const auto& cmd : sim->commands())
            if (cmd.value("opt", 0) == 72028) withKeep += cmd.contains("keep_old_file");
        EXPECT_EQ(withKeep, c.keepOld ? 2u : 0u) << "start and end alike";
    } else {
        // Refused or cancelled, the send ends before the start command, so not one control command
        // is counted.
        EXPECT_EQ(controlCommands(72028), 0u);
    }
    // In the cancel row an earlier 2 stays 2: declining to replace a file does not turn a finished
    // transfer into a failed one.
    EXPECT_EQ(link.project(project.id).transferProgress, c.storedProgress);
}

INSTANTIATE_TEST_SUITE_P(Table, TransferConflictTest,
                         ::testing::Values(ConflictCase{"ready", 0, 0, "cancel", 0, 0, std::nullopt, 2, 0},
                                           ConflictCase{"recording", 1, 0, "cancel", 20000, 0, std::nullopt, -1, 1},
                                           ConflictCase{"cancel", 2, 2, "cancel", 20000, 1, std::nullopt, 2, 0},
                                           ConflictCase{"keepBoth", 2, 0, "keepBoth", 0, 1, 1, 2, 0},
                                           ConflictCase{"replace", 2, 0, "replace", 0, 1, 0, 2, 0},
                                           ConflictCase{"retryOfFailed", 2, -1, "cancel", 0, 0, std::nullopt, 2, 0},
                                           ConflictCase{"otherCode", 9, 0, "cancel", 0, 0, std::nullopt, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three ways to be turned away, in order of how far the send gets: no recording to read, no
// recorder, and a recorder that leaves the start unanswered. Each ends with a result code rather
// than an error, and each stores -1.
TEST_F(TransferTest, RefusedBeforeAnyFrame) {
    const auto noWav = link.addProject("nowav", {}, 0, false);
    auto result = send(noWav);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), 10000);
    EXPECT_EQ(link.project(noWav.id).transferProgress, -1);

    const auto project = link.addProject("nodevice", pcmOf(10));
    link.state->updateSelectedDevice(std::nullopt);
    link.state->updateDeviceList({});
    result = send(project);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), 20000);
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
    // Covers both sends so far: neither got as far as asking the recorder for its status.
    EXPECT_TRUE(sim->commands().empty());

    auto silent = ostrasim::DeviceProfile{};
    link.select(*sim);
    // Just the start command goes unanswered; the status check before it still gets its reply.
    // Three starts are sent, and the third silence ends the send.
    sim->scriptCommand(72028, {{Fault::Silence}, {Fault::Silence}, {Fault::Silence}});
    result = send(project);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), 20000) << "three silent starts break off";
    EXPECT_EQ(controlCommands(72028), 3u);
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
}

// --- abort and a recorder that goes away ---

struct AbortCase {
    const char* name;
    int64_t storedBeforeAbort;  // what the project holds when the abort comes
    int64_t expected;
};
void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }
class TransferAbortTest : public TransferTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(TransferAbortTest, NoFrameAfterTheAbortAndTheAbortsProgressStands) {
    const auto project = longRecording("long");
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    auto& result = start(project, controller);
    ASSERT_TRUE(sim->waitForPcmFrames(3, 5s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.project(project.id).transferProgress == 1; }, 5000));
    // Stands for a send that was stored as finished just before the abort reached it: the abort
    // turns 1 into -1 but has to leave 2 alone.
    if (GetParam().storedBeforeAbort == 2)
        awaitTask(QuarnUtil::updateProjectAttributes(project.id, std::nullopt, std::nullopt, 2));
    awaitTask(controller->abort());
    // Taken right after the abort ends; a frame that slips out later makes the second count
    // differ.
    const size_t framesAtAbort = sim->pcmFrames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(*result);
    EXPECT_EQ(result->error(), abortedText(project.id));
    QTest::qWait(150);  // anything the worker still had queued
    EXPECT_EQ(sim->pcmFrames(), framesAtAbort);
    EXPECT_EQ(controls(), (std::vector<int>{0})) << "no end command after an abort";
    const auto stored = link.project(project.id);
    EXPECT_EQ(stored.transferProgress, GetParam().expected);
    EXPECT_EQ(stored.transferPercent, 0);
    EXPECT_EQ(stored.transferSpeedBps, 0);
    EXPECT_EQ(UsbTransferFileService::instance().runningSends(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TransferAbortTest,
                         ::testing::Values(AbortCase{"running", 1, -1}, AbortCase{"finished", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, AnAbortWhileTheDialogIsOpenStopsTheWorkerAndTheLateChoiceIsLost) {
    auto device = ostrasim::DeviceProfile{};
    device.statusErrCode = 2;
    sim->setDevice(device);
    std::function<void()> later;
    // This dialog returns at once without a choice and keeps the replace callback, so the send
    // stays waiting for the user until the test calls it.
    UsbTransferFileService::instance().hooks().showCommonDialog =
        [&](const QString&, std::function<void()>, std::function<void()>,
            std::function<void()> onReplace) -> QCoro::Task<bool> {
        later = onReplace;
        co_return true;
    };
    const auto project = link.addProject("dialog", pcmOf(10));
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    auto& result = start(project, controller);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(later); }, 5000));
    awaitTask(controller->abort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    // The choice comes after the abort has ended the send; calling it must do no harm and must not
    // lead to a start command.
    later();
    QTest::qWait(100);
    EXPECT_EQ(controlCommands(72028), 0u);
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
}

TEST_F(TransferTest, UnpluggingTheOnlyRecorderAbortsWithOneToast) {
    const auto project = longRecording("unplug");
    auto& result = start(project, std::make_shared<UsbTransferFileAbortController>());
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    // The simulator drops the port first and the detach is then reported by hand, in place of the
    // host's notification.
    sim->unplug();
    UsbService::instance().handleDeviceDetached(sim->path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(*result);
    // Time for a second toast, such as one from the worker's own failure on the dead port, to show
    // up if there were one.
    QTest::qWait(50);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8("设备连接异常，文件传输中断。")});
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
}

TEST_F(TransferTest, AnAbortClosesItsOwnPortWhereverTheSelectionMoved) {
    auto other = link.plug("rec-b");
    const auto project = longRecording("moved");
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    auto& result = start(project, controller);
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    usb::DeviceInfo second;
    second.path = other->path();
    link.state->updateSelectedDevice(second);  // the user switched recorders meanwhile
    awaitTask(controller->abort());
    // No wait between: when the abort has ended, the send has its result already.
    ASSERT_TRUE(result.has_value());
    // A write is the probe here: on a closed port it answers with this text instead of reaching
    // the recorder.
    EXPECT_EQ(NativeUsbUtil::sendUsbHexData(sim->path(), "00").value(), "REAL_PORT_NOT_OPEN")
        << "the aborted transfer's port is closed";
    ASSERT_TRUE(NativeUsbUtil::open(sim->path()).value()) << "and can be opened again";
    NativeUsbUtil::close(sim->path());
    EXPECT_TRUE(other->commands().empty());
}

TEST_F(TransferTest, MessagesTheWorkerQueuedBeforeTheAbortAreDropped) {
    const auto project = link.addProject("queued", pcmOf(kChunk * 2));
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    auto& result = start(project, controller);
    // Not a loop-running wait: everything the worker sends stays queued, its
    // "done" (2) and its result among it.
    ASSERT_TRUE(sim->waitForCommands(3, 5s));
    // Sleeping, unlike qWait, does not run the loop: the worker gets time to post its result while
    // nothing here can handle it.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(controls(), (std::vector<int>{0, 3}));
    awaitTask(controller->abort());
    QTest::qWait(100);
    ASSERT_TRUE(result.has_value());
    // The queued success would have stored 2 and given a result of 0; the abort's error and the -1
    // show that it was dropped.
    EXPECT_EQ(result->error(), abortedText(project.id));
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
}

TEST_F(TransferTest, ABatteryRefreshOrAReattachDuringATransferLeavesItsPortAlone) {
    const QByteArray pcm = pcmOf(kChunk * 60);
    const auto project = link.addProject("busy", pcm);
    auto& result = start(project, std::make_shared<UsbTransferFileAbortController>());
    // The send holds its port until its result has been handled on this
    // (now blocked) loop, however fast the worker is.
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    UsbService::instance().setDelays({5ms, 5000ms});
    // The refresh and the reattach below would each query the recorder on the same port; the busy
    // port has to make them stand back.
    awaitTask(UsbService::updateDeviceBattery(link.state->deviceList().front()));
    UsbService::instance().onDeviceChanged(sim->path(), true);  // the host reports the port again
    ASSERT_TRUE(QTest::qWaitFor([] { return !UsbService::instance().isProcessing(); }, 5000));
    UsbService::instance().setDelays({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    ASSERT_TRUE(*result) << result->error();
    EXPECT_EQ(bytesOf(sim->transfers().back().pcm), pcm);
    EXPECT_EQ(link.project(project.id).transferProgress, 2);
    EXPECT_EQ(controlCommands(usb::kOptBattery) + controlCommands(usb::kOptDeviceInfo), 0u);
}

TEST_F(TransferTest, AControllerServesOneSendAndAnEarlyAbortStartsNoWorker) {
    const auto project = link.addProject("once", pcmOf(10));
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    ASSERT_TRUE(send(project, controller));
    const auto again = send(project, controller);
    EXPECT_FALSE(again) << "a controller that served a send cannot serve another";
    const size_t frames = sim->commands().size();

    auto early = std::make_shared<UsbTransferFileAbortController>();
    // No send belongs to this controller yet; the abort is remembered, and the send that comes
    // later fails with an error.
    awaitTask(early->abort());
    const auto aborted = send(project, early);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(sim->commands().size(), frames) << "no frame for either";
    // All three calls took the keep-awake, the two that failed included, and TearDown checks that
    // it was given back each time.
    EXPECT_EQ(begun, 3);
}

TEST_F(TransferTest, AnAnswerLaterThanTheLimitCountsAsNoneAndAChunkKeptTwiceFailsTheSend) {
    // The answer comes at 80 ms and the limit is 30 ms, so the chunk is sent again although the
    // recorder has it already.
    UsbTransferFileService::instance().delays().pcmTimeout = 30ms;
    sim->scriptPcm({{Fault::Late, 80}});
    const QByteArray pcm = pcmOf(kChunk);
    const auto project = link.addProject("late", pcm);
    ASSERT_TRUE(send(project));
    EXPECT_EQ(sim->pcmFrames(), 2u);
    EXPECT_EQ(link.lines("send, device response timeout, will retry").size(), 1);
    EXPECT_EQ(bytesOf(sim->transfers().back().pcm), pcm + pcm) << "both copies acknowledged, both stored";
    EXPECT_EQ(link.lines("acknowledged the packet twice").size(), 1) << link.log.join('\n').toStdString();
    EXPECT_EQ(link.project(project.id).transferProgress, -1) << "not done with a doubled chunk";
    EXPECT_EQ(controls(), (std::vector<int>{0, 3})) << "the end command still goes out";
    // Taking the violation removes it from the simulator, so TearDown finds the list empty; the
    // doubled chunk is expected here.
    const auto violations = sim->takeViolations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("PCM chunk received twice"), std::string::npos) << violations[0];
}

// --- late acknowledgements with the real time limits ---

struct LateAckCase {
    const char* name;
    std::vector<int> delaysMs;  // one per acknowledgement, then on time
    bool withinLimit;           // every acknowledgement inside the 500 ms limit
};
void PrintTo(const LateAckCase& c, std::ostream* os) { *os << c.name; }
class TransferLateAckTest : public TransferTest, public ::testing::WithParamInterface<LateAckCase> {};

// A send either lands on the recorder byte for byte or ends as failed; an
// answer inside the limit is never taken for none, so nothing is resent.
TEST_P(TransferLateAckTest, ASendIsByteExactOrReportedFailed) {
    const auto& c = GetParam();
    UsbTransferFileService::instance().delays() = TransferDelays{};
    std::vector<ostrasim::ReplyFault> faults;
    for (int ms : c.delaysMs) faults.push_back({Fault::Late, ms});
    sim->scriptPcm(faults);
    const int chunks = 12;
    // Seven bytes short of 12 chunks: the last frame is part-filled, and there are still 12 of
    // them.
    const QByteArray pcm = pcmOf(kChunk * chunks - 7);
    const auto project = link.addProject("late acks", pcm);
    ASSERT_TRUE(send(project));
    ASSERT_EQ(sim->transfers().size(), 1u);
    const QByteArray kept = bytesOf(sim->transfers().back().pcm);
    const auto progress = link.project(project.id).transferProgress;
    // Taken for every row, since one past the limit may double a chunk and TearDown would fail on
    // that; just the rows inside the limit check the list.
    const auto violations = sim->takeViolations();
    if (c.withinLimit) {
        EXPECT_TRUE(kept == pcm) << kept.size() << " of " << pcm.size() << " bytes kept";
        EXPECT_EQ(progress, 2);
        EXPECT_EQ(sim->pcmFrames(), size_t(chunks)) << "no chunk is sent twice";
        EXPECT_TRUE(violations.empty()) << violations.front();
        EXPECT_TRUE(link.lines("will retry").isEmpty()) << link.log.join('\n').toStdString();
    } else if (progress == 2) {
        // Past the limit a failed send is accepted whatever the recorder kept; what must not
        // happen is a stored 2 over other bytes.
        EXPECT_TRUE(kept == pcm) << "done with " << kept.size() << " of " << pcm.size() << " bytes kept";
    }
}

// 450 ms is still inside the 500 ms limit, 700 ms is past it. The lists are shorter than the 12
// frames except in the first row, and the frames left over are acknowledged on time.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferLateAckTest,
    ::testing::Values(LateAckCase{"allLate80to200", {80, 120, 160, 200, 90, 180, 140, 200, 110, 170, 200, 80}, true},
                      LateAckCase{"nearTheLimit", {300, 450, 120, 400}, true},
                      LateAckCase{"oneAfterTheLimit", {150, 700, 150, 150, 150}, false},
                      LateAckCase{"twoAfterTheLimit", {800, 650, 200}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a recorder that stops answering ---

struct SilentCase {
    const char* name;
    std::vector<ostrasim::ReplyFault> acks;  // one per PCM frame, then on time
    int chunks;
    bool cutOff;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }
class HostileRecorderTest : public TransferTest, public ::testing::WithParamInterface<SilentCase> {};

// Good answers first, then the fault up to the given length: (40, 2000, Silence) leaves entries 0
// to 39 without a fault and fills 40 to 1999. resize fills just what it adds, so acks has to be no
// larger than frames, or the list is cut short.
std::vector<ostrasim::ReplyFault> faultyAfter(int acks, int frames, Fault fault) {
    std::vector<ostrasim::ReplyFault> faults(size_t(acks), {Fault::None});
    faults.resize(size_t(frames), {fault});
    return faults;
}
std::vector<ostrasim::ReplyFault> silentAfter(int acks, int frames) {
    return faultyAfter(acks, frames, Fault::Silence);
}

// A recorder that goes silent ends the send a few seconds later, failed and
// told, without the end command nobody would answer; one that answers every
// chunk late, but answers, is never cut off.
TEST_P(HostileRecorderTest, ASilentRecorderEndsTheSendAndASlowOneIsNotCutOff) {
    const auto& c = GetParam();
    auto& delays = UsbTransferFileService::instance().delays();
    delays.pcmTimeout = 500ms;
    delays.silenceLimit = 1000ms;
    sim->scriptPcm(c.acks);
    const QByteArray pcm = pcmOf(kChunk * c.chunks);
    const auto project = link.addProject("silent", pcm);
    ASSERT_TRUE(send(project));
    if (c.cutOff) {
        EXPECT_EQ(link.project(project.id).transferProgress, -1);
        // 40 chunks are acknowledged and 80 are left. At four sends each those would come to 320
        // more frames, so fewer than 70 in all shows that the send stopped early.
        EXPECT_LT(sim->pcmFrames(), 70u) << "every remaining chunk got its retries";
        EXPECT_EQ(link.lines("the recorder stopped answering").size(), 1) << link.log.join('\n').toStdString();
        EXPECT_EQ(toasts, QStringList{QStringLiteral("录音笔已停止响应，传输失败")});
        EXPECT_EQ(controls(), (std::vector<int>{0})) << "no end command to a silent recorder";
    } else {
        // 30 answers of 200 ms each take about 6 s, far over the silence limit in total; each
        // answer by itself comes in time, so the limit must measure the gap and not the whole
        // send.
        EXPECT_EQ(link.project(project.id).transferProgress, 2);
        EXPECT_TRUE(bytesOf(sim->transfers().back().pcm) == pcm);
        EXPECT_TRUE(toasts.isEmpty());
        EXPECT_EQ(controls(), (std::vector<int>{0, 3}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileRecorderTest,
                         ::testing::Values(SilentCase{"silentAfter40Acks", silentAfter(40, 2000), 120, true},
                                           SilentCase{"slowButSteady",
                                                      std::vector<ostrasim::ReplyFault>(30, {Fault::Late, 200}), 30,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A recorder that answers, but with what cannot be read (stray bytes before
// the frame, a wrong checksum, values of the wrong type), fails the send,
// and the user is told it was the recorder's answers.
struct GarbledCase {
    const char* name;
    Fault fault;
};
void PrintTo(const GarbledCase& c, std::ostream* os) { *os << c.name; }
class GarbledRecorderTest : public TransferTest, public ::testing::WithParamInterface<GarbledCase> {};

TEST_P(GarbledRecorderTest, ARecorderWhoseAnswersCannotBeReadFailsTheSendAndSaysSo) {
    auto& delays = UsbTransferFileService::instance().delays();
    delays.pcmTimeout = 500ms;
    delays.silenceLimit = 1000ms;
    // The first 40 frames are answered properly, so the worker has seen what a good
    // acknowledgement looks like before the answers turn unreadable.
    sim->scriptPcm(faultyAfter(40, 2000, GetParam().fault));
    const auto project = link.addProject("garbled", pcmOf(kChunk * 120));
    ASSERT_TRUE(send(project));
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
    // Not the toast for a recorder that stopped answering: something did arrive each time, and the
    // text has to say so. A list of one also rules out a second toast.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("录音笔应答无法识别，传输失败")}) << link.log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, GarbledRecorderTest,
                         ::testing::Values(GarbledCase{"noise", Fault::Noise},
                                           GarbledCase{"badChecksum", Fault::BadCrc},
                                           GarbledCase{"wrongTypes", Fault::WrongTypes},
                                           GarbledCase{"jsonArray", Fault::JsonArray}),
                         [](const auto& info) { return std::string(info.param.name); });

// A recorder that took every chunk but does not close the file (it
// refuses the end, answers it with what cannot be read, or never answers
// it) fails the send, and the user is told which.
struct EndCase {
    const char* name;
    std::vector<ostrasim::ReplyFault> controlFaults;  // the start's answer, then the end's
    int endErrCode;
    const char* toast;
    bool endSilent = false;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
class EndRefusedTest : public TransferTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndRefusedTest, ARecorderThatDoesNotCloseTheFileFailsTheSendAndSaysSo) {
    const auto& c = GetParam();
    ostrasim::DeviceProfile device;
    device.endErrCode = c.endErrCode;
    device.endSilent = c.endSilent;
    sim->setDevice(device);
    // Scripted by command number, which start and end share: the None in the unreadable row lets
    // the start through, and the second entry hits the end.
    if (!c.controlFaults.empty()) sim->scriptCommand(72028, c.controlFaults);
    const QByteArray pcm = pcmOf(kChunk * 12);
    const auto project = link.addProject("unended", pcm);
    ASSERT_TRUE(send(project));
    EXPECT_TRUE(bytesOf(sim->transfers().back().pcm) == pcm) << "every chunk arrived";
    // Just the first control is compared, and the commands are counted with at least 2, which
    // leaves room for an end that is tried more than once.
    EXPECT_EQ(controls().front(), 0);
    EXPECT_GE(controlCommands(72028), 2u) << "the end was sent";
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8(c.toast)}) << link.log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndRefusedTest,
    ::testing::Values(EndCase{"refused", {}, 7, "录音笔拒绝完成传输，传输失败"},
                      EndCase{"unreadable", {{Fault::None}, {Fault::WrongTypes}}, 0, "录音笔应答无法识别，传输失败"},
                      EndCase{"unanswered", {}, 0, "录音笔已停止响应，传输失败", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, TheRealRetryPauseIs100MsAfterADelayedRetry) {
    UsbTransferFileService::instance().delays() = TransferDelays{};
    const auto project = link.addProject("paced", pcmOf(kChunk));
    // Three delayed refusals bring three pauses, 3 * 100 = 300 ms, before the fourth send is
    // acknowledged. Just the lower bound is checked, as a busy machine can stretch the rest.
    sim->scriptPcmStatus({10000, 10000, 10000});
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(send(project));
    EXPECT_GE(clock.elapsed(), 3 * 100);
    EXPECT_EQ(sim->pcmFrames(), 4u);
}

// The zero denominators, no packets and no elapsed time, give 0 instead of a NaN or an infinity.
// The others fix the units: 1 of 4 is 25 percent, and 4 in 2 s giving 5.0 KB/s comes to 2.5 KB for
// each.
TEST(TransferFigures, NeverDivideByZero) {
    EXPECT_EQ(IsolatedTransfer::lossRate(0, 0), 0.0);
    EXPECT_EQ(IsolatedTransfer::lossRate(1, 4), 25.0);
    EXPECT_EQ(IsolatedTransfer::speedKBps(0, 1.0), 0.0);
    EXPECT_EQ(IsolatedTransfer::speedKBps(4, 0.0), 0.0);
    EXPECT_EQ(IsolatedTransfer::speedKBps(4, 2.0), 5.0);
}

// --- log lines ---

// The worker on its thread, straight against the recorder; answers how many
// log lines it sent to this loop.
int transferLogLinesSent(const std::string& port, const QString& wavPath) {
    TransferParams params;
    params.path = port;
    params.projectId = 1;
    params.fileName = "quiet";
    params.createTime = QDateTime({2026, 12, 1}, {10, 20, 30, 400});
    params.wavPath = wavPath.toStdString();
    int lines = 0;
    bool done = false;
    QEventLoop loop;
    // params is captured by value because the entry runs on the worker's thread; the message
    // handler runs on this loop, so it can touch the locals without a lock.
    UsbWorker worker([params](WorkerContext& context) { IsolatedTransfer::entry(context, params, {}); },
                     [&](const UsbMessage& message) {
                         if (std::holds_alternative<WorkerLogLine>(message)) ++lines;
                         if (std::holds_alternative<TransferFinished>(message)) {
                             done = true;
                             loop.quit();
                         }
                     });
    // Ends the wait after 10 s if no TransferFinished comes, and the check of done then fails
    // instead of the test hanging.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A quit before exec would be lost and leave the loop waiting for the timer, hence the look at
    // done first.
    if (!done) loop.exec();
    EXPECT_TRUE(done);
    worker.kill();
    return lines;
}

// With logging off and nobody reading, no line is built or sent: four per
// frame used to cross to the UI loop only to be dropped there.
TEST_F(TransferTest, WithLoggingOffTheWorkerSendsNoLogLines) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("quiet.wav");
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 44 filler bytes take the place of the usual WAV header; the samples follow them.
    file.write(QByteArray(44, 'H') + pcmOf(kChunk * 3));
    file.close();

    ASSERT_FALSE(LogUtil::isEnabled());
    // The fixture's own sink would count as a reader, so it is taken away for the first half.
    UsbLog::setSink({});
    EXPECT_FALSE(UsbLog::isOn());
    EXPECT_EQ(transferLogLinesSent(sim->path(), wav), 0);

    QStringList lines;
    UsbLog::setSink([&](UsbLogLevel, const QString&, const QString& message) { lines << message; });
    EXPECT_TRUE(UsbLog::isOn());
    EXPECT_GE(transferLogLinesSent(sim->path(), wav), 3 * 4) << "each frame's lines while someone reads them";
    // The sink above writes into a local list, so one that writes to link.log replaces it before
    // that list goes out of scope.
    UsbLog::setSink(
        [this](UsbLogLevel, const QString& tag, const QString& message) { link.log << tag + ": " + message; });
    EXPECT_EQ(sim->transfers().size(), 2u);
}

// With logging on and no sink, a worker's lines go straight into the log's
// queue: none waits in the worker's port, so a worker stopped mid-send (as
// at exit) leaves every line it made in the file once the log is disposed,
// each frame's four in their order, and the UI loop hears none of them.
TEST_F(TransferTest, AStoppedTransferLeavesEveryLineInTheLogInOrder) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("long.wav");
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    constexpr int kFrames = 2000;
    file.write(QByteArray(44, 'H') + pcmOf(kChunk * kFrames));
    file.close();
    // The log is started afresh in the temporary directory, and the sink is removed so that the
    // lines have no other taker than the log.
    LogUtil::resetForTesting();
    LogUtil::init(dir.filePath("logs"), true);
    UsbLog::setSink({});

    TransferParams params;
    params.path = sim->path();
    params.projectId = 1;
    params.fileName = "long";
    params.createTime = QDateTime({2026, 12, 1}, {10, 20, 30, 400});
    params.wavPath = wav.toStdString();
    params.logTag = "usbTransferFileService";
    int portLines = 0;
    {
        UsbWorker worker([params](WorkerContext& context) { IsolatedTransfer::entry(context, params, {}); },
                         [&](const UsbMessage& message) {
                             if (const auto* line = std::get_if<WorkerLogLine>(&message)) {
                                 ++portLines;
                                 UsbLog::fromWorker(*line);
                             }
                         });
        EXPECT_TRUE(QTest::qWaitFor([&] { return sim->pcmFrames() >= 300; }, 10000));
        worker.kill();
    }
    const size_t received = sim->pcmFrames();
    // Disposing writes out what is queued, so it has to come before the file is read;
    // resetForTesting then waits until the path has been used.
    LogUtil::dispose();
    QFile log(LogUtil::currentFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    LogUtil::resetForTesting();
    UsbLog::setSink(
        [this](UsbLogLevel, const QString& tag, const QString& message) { link.log << tag + ": " + message; });

    EXPECT_EQ(portLines, 0) << "no line crossed to the UI loop";
    // The log's lines end in CR LF and the split takes just the LF, so fixed texts are matched
    // with their CR. The third has the answer's hex after it and is matched by its beginning.
    const std::vector<QByteArray> frameSteps{
        "send, begin assemble pcmData...\r", "send, sending...\r",
        "send, receive bitmap hex data: ", "send, packet successfully acknowledged by device\r"};
    size_t step = 0, acknowledged = 0;
    for (const QByteArray& line : lines) {
        static const QByteArray kTagged = "[INFO] usbTransferFileService: ";
        const qsizetype at = line.indexOf(kTagged + "send, ");
        if (at < 0) continue;
        const QByteArray text = line.mid(at + kTagged.size());
        // Walks the cycle 0, 1, 2, 3, 0: a missing, doubled or swapped line shows up as the wrong
        // text for its step.
        ASSERT_TRUE(text.startsWith(frameSteps[step])) << "step " << step << " of a frame, got: " << text.constData();
        if (step == 3) ++acknowledged;
        step = (step + 1) % frameSteps.size();
    }
    EXPECT_GE(received, 300u);
    EXPECT_LT(received, static_cast<size_t>(kFrames)) << "stopped mid-send";
    // The frame in flight at the stop may have reached the recorder unanswered.
    EXPECT_GE(acknowledged + 1, received);
    EXPECT_LE(acknowledged, received);
}

}  // namespace
