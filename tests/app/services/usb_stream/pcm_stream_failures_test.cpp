// A live stream that the recorder refuses or answers badly: the status check
// and its conflict dialog, refusals after the port was opened, the PCM
// status table, control commands without answers, and the bounds of a stop.

#include "app/l10n/app_localizations.h"
#include "tests/app/services/usb_stream/pcm_stream_fixture.h"

namespace {

using ostrasim::Fault;
using ostrasim::ReplyFault;

// With one argument only the status query is scripted to fail; controlErr then stays 0, so the
// start command would be accepted.
ostrasim::DeviceProfile profile(int statusErr, int controlErr = 0) {
    ostrasim::DeviceProfile device;
    device.statusErrCode = statusErr;
    device.controlErrCode = controlErr;
    return device;
}

// --- the status check ---

TEST_F(PcmStreamTest, ARecordingRecorderGetsTheToastAndTheCallbackAndItsPortBack) {
    // Error code 1 takes the toast and callback path; code 2 asks through the dialog instead, and
    // 0 or 5 let the stream start.
    sim->setDevice(profile(1));
    std::optional<bool> exitResult;
    // As the session does: the callback exits the stream without waiting.
    onExist = [this, &exitResult] {
        // The coroutine gets the stream and the result slot as parameters because those are copied
        // into its frame. Captures would live in the lambda object, a temporary that is gone once
        // this statement ends while the coroutine may still be suspended.
        fw::startTask(
            [](UsbTransferPcmService* s, std::optional<bool>* out) -> QCoro::Task<void> { *out = co_await s->exit(); }(
                                                                       stream.get(), &exitResult),
            "test");
    };
    EXPECT_FALSE(init());
    // init does not wait for the exit task, so its result may arrive after init has returned. The
    // event loop runs here until it does, and the dereference below depends on it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return exitResult.has_value(); }, 5000));
    EXPECT_FALSE(*exitResult) << "exit without a started stream";
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8("结束设备端录制后，开启本次录音")});
    EXPECT_EQ(toastDuration, 2s);
    EXPECT_EQ(commandCount(usb::kOptTransferControl), 0u);
    // A refused start is stored as -1, which differs from 0 for a project never streamed, 1 for a
    // running stream and 2 for an ended one.
    EXPECT_EQ(storedProgress(), -1);
    EXPECT_FALSE(stream->hasWorker());
    EXPECT_TRUE(portIsFree());
}

// One row pairs the recorder's status code and the user's button with the expected outcome. The
// field dialogs is the number of dialogs, and logged is a log line up to the file name, which the
// test appends.
struct StatusCase {
    const char* name;
    int statusErr;
    const char* choice;
    bool english;
    bool started;
    int dialogs;
    const char* logged;
};
// GoogleTest finds this overload through the argument's namespace and prints the row's name in a
// failure instead of the bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class PcmStatusCheck : public PcmStreamTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PcmStatusCheck, DecidesWhetherTheStreamStarts) {
    const StatusCase& c = GetParam();
    // Static objects outlive the test, so whatever setCurrent keeps of them stays valid for the
    // tests that run later.
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    // Two sibling classes have no common type for the conditional operator, so one side is cast to
    // the base and the other converts to it.
    AppLocalizations::setCurrent(c.english ? static_cast<const AppLocalizations&>(english) : chinese);
    sim->setDevice(profile(c.statusErr));
    dialogChoice = c.choice;
    const bool started = init();
    // Chinese is set again before the first assertion, so a failing ASSERT cannot leave the
    // English texts active for later tests.
    AppLocalizations::setCurrent(chinese);

    EXPECT_EQ(started, c.started);
    // This has to stop the test on a mismatch, because front() below must not be called on an
    // empty list.
    ASSERT_EQ(dialogs.size(), c.dialogs);
    // Dialog and log show the sanitized project name without the .pcm ending that the start
    // command carries.
    const QString name = FileUtil::sanitizeFileName(project.fileName);
    if (c.dialogs) {
        EXPECT_EQ(
            dialogs.front(),
            c.english
                ? QString("The Ostra device already has a file named '%1'. Do you want to replace it with "
                          "the file being transferred?")
                      .arg(name)
                : QString::fromUtf8("Ostra设备已存在名为“%1”的文件，你要使用正在传输的文件进行替换吗？").arg(name));
    }
    if (*c.logged) {
        EXPECT_EQ(link.lines(QString(c.logged) + name).size(), 1) << link.log.join('\n').toStdString();
    }
    EXPECT_TRUE(toasts.empty());
    if (started) {
        for (const auto& command : sim->commands())
            EXPECT_FALSE(command.contains("keep_old_file")) << "live commands carry no choice";
        EXPECT_TRUE(end());
        // 0 is the start and 3 the end; the answer given in the dialog adds no control command of
        // its own.
        EXPECT_EQ(lastTransfer().controls, (std::vector<int>{0, 3}));
    } else {
        EXPECT_EQ(commandCount(usb::kOptTransferControl), 0u);
        EXPECT_EQ(storedProgress(), -1);
    }
    EXPECT_TRUE(portIsFree());
}

// Only cancel turns a conflict into a refusal. ConflictReplaceInEnglish, for instance, gets code
// 2, shows one dialog, and the replace button makes the hook return true, so init goes on and the
// stream starts. OtherCode shows that an unlisted code such as 5 is treated like 0.
INSTANTIATE_TEST_SUITE_P(Table, PcmStatusCheck,
                         ::testing::Values(StatusCase{"Ready", 0, "", false, true, 0, ""},
                                           StatusCase{"OtherCode", 5, "", false, true, 0, ""},
                                           StatusCase{"ConflictCancel", 2, "cancel", false, false, 1,
                                                      "_judgeStatus, file conflict, onCancel click; fileName: "},
                                           StatusCase{"ConflictKeepBoth", 2, "keepBoth", false, true, 1,
                                                      "_judgeStatus, file conflict, onKeepBoth click; fileName: "},
                                           StatusCase{"ConflictReplaceInEnglish", 2, "replace", true, true, 1,
                                                      "_judgeStatus, file conflict, onReplace click; fileName: "}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- refusals after the port was opened ---

struct PcmRefusalCase {
    const char* name;
    // Runs before init, so the fault is in place when the first command arrives.
    std::function<void(ostrasim::OstraSimulator&)> script;
    // Transfer control commands the recorder must have seen: 0 if the status check already
    // refused, 1 if the start was answered with an error, 3 if each attempt at the start met
    // silence.
    size_t startCommands;
    const char* logged;
};
void PrintTo(const PcmRefusalCase& c, std::ostream* os) { *os << c.name; }

class PcmRefusal : public PcmStreamTest, public ::testing::WithParamInterface<PcmRefusalCase> {};

TEST_P(PcmRefusal, ClosesThePortAndStoresTheFailure) {
    GetParam().script(*sim);
    EXPECT_FALSE(init());
    EXPECT_FALSE(stream->hasWorker());
    EXPECT_EQ(commandCount(usb::kOptTransferControl), GetParam().startCommands);
    EXPECT_EQ(link.lines(GetParam().logged).size(), 1) << link.log.join('\n').toStdString();
    EXPECT_EQ(storedProgress(), -1);
    // The two port checks differ: this one asks the app's own register of busy ports, while
    // portIsFree really opens the device.
    EXPECT_FALSE(BusyPorts::instance().isBusy(sim->path()));
    EXPECT_TRUE(portIsFree()) << "a refused stream gives the port back";
    // A refused init leaves nothing started, so there is nothing to exit.
    EXPECT_FALSE(exit());
}

// One silent or damaged status reply is enough to refuse the stream. The start command is tried
// again only on silence; an answered refusal ends the handshake after the first attempt.
INSTANTIATE_TEST_SUITE_P(
    Table, PcmRefusal,
    ::testing::Values(
        PcmRefusalCase{"SilentStatus", [](auto& s) { s.scriptCommand(usb::kOptStatus, {{Fault::Silence}}); }, 0,
                    "_judgeStatus, device response format error!"},
        PcmRefusalCase{"UnreadableStatus", [](auto& s) { s.scriptCommand(usb::kOptStatus, {{Fault::BadCrc}}); }, 0,
                    "_judgeStatus, device response format error!"},
        PcmRefusalCase{"RefusedStart", [](auto& s) { s.setDevice(profile(0, 1)); }, 1, "_deviceHandshake: failed"},
        PcmRefusalCase{
            "SilentStart",
            [](auto& s) {
                // One entry for each of the three attempts. With fewer, a later attempt would get
                // a normal answer and the handshake would go through.
                s.scriptCommand(usb::kOptTransferControl, {{Fault::Silence}, {Fault::Silence}, {Fault::Silence}});
            },
            3, "_deviceHandshake: device read no response after 3 retries, break process"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PcmStreamTest, APortThatDoesNotOpenRefusesTheStream) {
    sim->setBusy(true);
    EXPECT_FALSE(init());
    // The recorder is released before the checks, so the port is held only while init tries to
    // open it.
    sim->setBusy(false);
    EXPECT_EQ(link.lines("_openDevice, usb open failure!").size(), 1);
    // Opening comes before the status query, so the recorder hears nothing, yet the failure is
    // still stored on the project.
    EXPECT_TRUE(sim->commands().empty());
    EXPECT_EQ(storedProgress(), -1);
}

// --- the PCM status table ---

struct PcmCase {
    const char* name;
    // Status values for the first replies, in order. Replies after the end of the list are normal
    // acknowledgements, which is why the second chunk succeeds in each row.
    std::vector<int> statuses;
    std::vector<Fault> faults;
    // Counts tries, not chunks: EmptyOnce needs 2 tries for the first chunk and 1 for the second,
    // so 3; EmptyThreeTimes needs 3 and 1, so 4.
    size_t frames;  // for two chunks, the first one scripted
    bool firstDelivered;
    const char* firstResult;
};
void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }

class PcmStatusTable : public PcmStreamTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(PcmStatusTable, AFailedChunkIsCountedAndTheNextFollows) {
    const PcmCase& c = GetParam();
    ASSERT_TRUE(init());
    sim->scriptPcmStatus(c.statuses);
    std::vector<ReplyFault> faults;
    for (Fault f : c.faults) faults.push_back({f});
    sim->scriptPcm(faults);
    send(2 * kPcmChunk);
    // The packet count includes failed chunks, so waiting for 2 works whether or not the first one
    // was delivered.
    ASSERT_TRUE(waitForPackets(2));
    EXPECT_TRUE(end());

    EXPECT_EQ(sim->pcmFrames(), c.frames) << "a chunk is tried again only after an empty reply";
    EXPECT_EQ(stream->lostPackets(), c.firstDelivered ? 0 : 1);
    const QStringList results = link.log.filter("PCM chunk ");
    // One result line is logged per chunk, not per try; the empty replies that lead to another try
    // add none here.
    ASSERT_EQ(results.size(), 2) << link.log.join('\n').toStdString();
    EXPECT_EQ(results[0], QString("usbTransferPcmService: PCM chunk ") + c.firstResult);
    EXPECT_EQ(results[1], "usbTransferPcmService: PCM chunk success: ACK");
    // What the recorder should hold if the first chunk was lost: the stream does not send that
    // chunk again later, so the audio begins with the second.
    const std::vector<uint8_t> second(sent.begin() + kPcmChunk, sent.end());
    EXPECT_EQ(lastTransfer().pcm, c.firstDelivered ? sent : second);
    EXPECT_EQ(link.lines(QString("Lost packets: %1").arg(c.firstDelivered ? 0 : 1)).size(), 1);
}

// Despite their names, the statuses 10000 and 10001 cause no second try: frames stays at 2 and the
// chunk is lost. Only silence is retried. A status of "0" as text fails too, since it is not the
// number 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PcmStatusTable,
    ::testing::Values(PcmCase{"Acknowledged", {}, {}, 2, true, "success: ACK"},
                      PcmCase{"DelayedRetry", {10000}, {}, 2, false, "failed: delayed retry requested"},
                      PcmCase{"ImmediateRetry", {10001}, {}, 2, false, "failed: immediate retry requested"},
                      PcmCase{"OtherStatus", {7}, {}, 2, false, "failed: unexpected status=7"},
                      PcmCase{"StatusAsText", {}, {Fault::WrongTypes}, 2, false, "failed: unexpected status=\"0\""},
                      PcmCase{"JsonArray", {}, {Fault::JsonArray}, 2, false, "failed: device response invalid JSON"},
                      PcmCase{"EmptyOnce", {}, {Fault::Silence}, 3, true, "success: ACK"},
                      PcmCase{"EmptyThreeTimes",
                              {},
                              {Fault::Silence, Fault::Silence, Fault::Silence},
                              4,
                              false,
                              "failed: device returned empty response"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- control commands in the worker ---

TEST_F(PcmStreamTest, AnUnansweredPauseIsTriedThreeTimesAndTheStreamGoesOn) {
    ASSERT_TRUE(init());
    // Scripted after init, because the start command has the same opt and would otherwise use up
    // the silent replies meant for the pause.
    sim->scriptCommand(usb::kOptTransferControl, {{Fault::Silence}, {Fault::Silence}, {Fault::Silence}});
    stream->pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.lines("UsbCtrlTask exception").isEmpty(); }, 10000));
    EXPECT_EQ(link.lines("usbTransferPcmService: UsbCtrlTask exception: device read no response after 3 retries, "
                         "break process")
                  .size(),
              1);
    // The line is logged for each silent attempt, the third included, although no fourth follows.
    EXPECT_EQ(link.lines("device read no response, retrying...").size(), 3);
    stream->resume();
    send(kPcmChunk);
    ASSERT_TRUE(waitForPackets(1));
    EXPECT_TRUE(end());
    // The recorder notes a command even when it does not answer, so the one pause appears as three
    // 1s before the resume and the end.
    EXPECT_EQ(lastTransfer().controls, (std::vector<int>{0, 1, 1, 1, 2, 3}));
    EXPECT_EQ(lastTransfer().pcm, sent);
}

// --- bounds of a stop ---

TEST_F(PcmStreamTest, ASilentChunkCostsThreeWholeHostExchangesAndNothingQueuesBehind) {
    // Must come before init, which would otherwise make a stream with the test delays.
    makeStream(UsbTransferPcmService::Delays{});  // the real limits
    ASSERT_TRUE(init());
    sim->scriptPcm({{Fault::Silence}, {Fault::Silence}, {Fault::Silence}});
    // Started before the send so that all three tries fall inside the measured time: 3 tries of at
    // least 100 ms give the lower bound of 300 ms.
    QElapsedTimer clock;
    clock.start();
    send(kPcmChunk);
    ASSERT_TRUE(waitForPackets(1));
    // Each try waits out the host's read window (100 polls of at least 1 ms)
    // instead of being cut short and left running in the host.
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_EQ(sim->pcmFrames(), 3u);
    // As long as three read windows, enough for a leftover exchange to reach the recorder and
    // raise the frame count.
    QTest::qWait(300);
    EXPECT_EQ(sim->pcmFrames(), 3u) << "no exchange was left queued in the host";
    EXPECT_TRUE(end());
}

TEST_F(PcmStreamTest, EndGivesUpOnASilentRecorderAfterItsTimeLimit) {
    // The second value limits how long a stop waits for the worker to send what is left; it is the
    // 300 ms named in the log line below.
    makeStream({5000ms, 300ms});
    ASSERT_TRUE(init());
    // Ten chunks of three tries use at most 30 silent replies, so 60 cannot run out. Those tries
    // would last at least 30 x 100 ms = 3000 ms, which makes an end in less time proof that the
    // wait was cut off.
    sim->scriptPcm(std::vector<ReplyFault>(60, {Fault::Silence}));
    send(10 * kPcmChunk);
    QElapsedTimer clock;
    clock.start();
    // Only audio replies are scripted as silent; the end command is still answered, and that
    // answer decides the result.
    EXPECT_TRUE(end()) << "the recorder still answers the end";
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(link.lines("usbSendIsolate did not finish within 300 ms").size(), 1);
    EXPECT_EQ(lastTransfer().controls, (std::vector<int>{0, 3}));
    const size_t frames = sim->pcmFrames();
    // Longer than the 300 ms limit and than a single read window, so a worker that was still
    // running would show up in the frame count.
    QTest::qWait(400);
    EXPECT_EQ(sim->pcmFrames(), frames) << "the stopped worker starts no exchange";
}

}  // namespace
