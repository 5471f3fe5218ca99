// The device link at its edges, one flow per test against simulated
// recorders: unplug and re-plug during a live stream, unplug of a
// transfer's own recorder while another one stays selected, the conflict
// question closed without a button, the component's shutdown while a
// transfer and a live stream run (no export call afterwards, counted), a
// long wait for another export call followed by an in-time acknowledgement,
// and the end of a paused stream. Port arrivals and removals come through
// the host's real monitor and channel.

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <thread>

#include "app/framework/callback_awaiter.h"
#include "app/models/usb/native_usb_util.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/device_link_shutdown.h"
#include "app/services/usb/pcm_stream_service.h"
#include "app/services/usb/transfer_file_manage.h"
#include "app/services/usb/usb_service.h"
#include "app/services/usb/usb_worker.h"
#include "runner/serial/usb_exports.h"
#include "tests/app/services/usb/transfer_fixture.h"
#include "tests/app/services/usb/usb_host_fixture.h"

namespace {

// --- a counting export table: every export the component binds, counted,
// then passed to the host's own ---

std::atomic<int> g_exportCalls{0};

// The count goes up before the call is passed on, so a call that fails or blocks is counted as
// well; the comma operator then yields the export's own result.
bool countOpen(const char* p) { return ++g_exportCalls, ffi_open_usb(p); }
void countClose(const char* p) { ++g_exportCalls, ffi_close_usb(p); }
bool countVidPid(const char* p, uint16_t* v, uint16_t* d) { return ++g_exportCalls, ffi_get_vid_pid(p, v, d); }
char* countSendHex(const char* p, const char* h) { return ++g_exportCalls, ffi_send_usb_hex_data(p, h); }
char* countReadHex(const char* p) { return ++g_exportCalls, ffi_read_usb_hex_data(p); }
char* countExchange(const char* p, const char* h, int32_t t, const char* tr) {
    return ++g_exportCalls, ffi_send_usb_hex_data_and_close(p, h, t, tr);
}
char* countBytesAndRead(const char* p, const uint8_t* d, int32_t n) {
    return ++g_exportCalls, ffi_send_usb_bytes_and_read_usb_hex(p, d, n);
}

// Hands out function pointers by export name, null for a name it does not know. The casts hide the
// signatures from the compiler, so each wrapper has to match its export exactly or the call
// through the pointer is undefined.
void* countingLookup(const char* name) {
    const std::string n = name;
    if (n == "ffi_open_usb") return reinterpret_cast<void*>(&countOpen);
    if (n == "ffi_close_usb") return reinterpret_cast<void*>(&countClose);
    if (n == "ffi_get_vid_pid") return reinterpret_cast<void*>(&countVidPid);
    if (n == "ffi_send_usb_hex_data") return reinterpret_cast<void*>(&countSendHex);
    if (n == "ffi_read_usb_hex_data") return reinterpret_cast<void*>(&countReadHex);
    if (n == "ffi_send_usb_hex_data_and_close") return reinterpret_cast<void*>(&countExchange);
    if (n == "ffi_send_usb_bytes_and_read_usb_hex") return reinterpret_cast<void*>(&countBytesAndRead);
    // Passed through uncounted, so freeing a reply's string does not move the number the shutdown
    // test compares.
    if (n == "ffi_free_string") return reinterpret_cast<void*>(&ffi_free_string);
    return nullptr;
}

// The file library's transfer of one project, as the queue calls it.
QCoro::Task<void> transferVia(QObject*, quarn::ProjectInfo project,
                              std::shared_ptr<UsbTransferFileAbortController> controller) {
    // Both arguments were taken by value, so the coroutine's frame keeps the project and the
    // controller alive until they are moved into send. The QObject argument is ignored, which is
    // why the tasks below can pass nullptr.
    co_await UsbTransferFileService::instance().send(std::move(project), std::move(controller));
}

// TransferTest's hooks and one recorder, plus the host's monitor and the
// discovery service, so that plugging and unplugging are real device changes.
class DeviceLinkEdgesTest : public TransferTest {
protected:
    // The counting lookup goes in before init starts the device traffic. A failed ASSERT here
    // skips the test body but not TearDown, so TearDown has to cope with members that were not
    // created.
    void SetUp() override {
        TransferTest::SetUp();
        UsbService::instance().setDelays({5ms, 5000ms});
        NativeUsbUtil::setExportLookup(&countingLookup);
        host = std::make_unique<UsbHost>();
        events = std::make_unique<UsageEvents>();
        const auto started = awaitTask(UsbService::instance().init());
        ASSERT_TRUE(started) << started.error();
        // init finishing does not mean the recorder is attached, so the list is awaited too; each
        // test then starts with one listed recorder.
        ASSERT_TRUE(listed(1)) << log();
    }
    void TearDown() override {
        // The streams go first, while the link and the recorders they use still exist and the
        // attach service is still running.
        for (auto& s : streams) s.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return !UsbService::instance().isProcessing(); }, 10000));
        TransferTest::TearDown();
        if (second) {
            const auto violations = second->violations();
            // The streamed message is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(violations.empty()) << violations.front();
        }
        events.reset();
        host.reset();
        // The lookup is cleared before the exports are reopened, so that the reopening no longer
        // finds the counting table. The service is a singleton that outlives the test, so its
        // attaching and its delays are put back for the next one.
        NativeUsbUtil::setExportLookup(nullptr);
        NativeUsbUtil::reopenExports();
        UsbService::instance().resumeAttaching();
        UsbService::instance().setDelays({});
    }

    // Polls while the event loop runs, which lets device changes queued for this thread arrive.
    // The count must match exactly, so listed(0) waits for an empty list; a timeout gives false.
    bool listed(size_t count, int ms = 10000) {
        return QTest::qWaitFor([&] { return link.state->deviceList().size() == count; }, ms);
    }
    bool isListed(const std::string& path) const {
        for (const auto& d : link.state->deviceList())
            if (d.path == path) return true;
        return false;
    }
    std::string log() const { return link.log.join('\n').toStdString(); }
    // A missed listing is recorded without stopping, and the recorder is returned all the same.
    // Callers keep it in second, because TearDown checks the protocol violations of that member.
    std::unique_ptr<ostrasim::OstraSimulator> plugSecond() {
        auto sim2 = link.plug("rec2");
        EXPECT_TRUE(listed(2)) << log();
        return sim2;
    }

    // The vector holds pointers, so the returned reference stays valid when a later call makes the
    // vector grow.
    UsbTransferPcmService& makeStream() {
        UsbTransferPcmService::Hooks hooks;
        hooks.showWarning = [this](const QString& text, std::chrono::milliseconds) { toasts << text; };
        // Answers false without running one of the three callbacks, as a question that nobody
        // answers.
        hooks.showCommonDialog = [](const QString&, std::function<void()>, std::function<void()>,
                                    std::function<void()>) -> QCoro::Task<bool> { co_return false; };
        streams.push_back(
            std::make_unique<UsbTransferPcmService>(UsbTransferPcmService::Delays{5000ms, 10000ms}, hooks));
        return *streams.back();
    }
    // Builds the data from the start and cuts off the first from chunks: chunks(4, 3) makes seven
    // chunks and keeps the last four, so it carries on where chunks(3) stopped.
    static std::vector<uint8_t> chunks(int count, int from = 0) {
        const QByteArray pcm = pcmOf((from + count) * kChunk).mid(from * kChunk);
        return std::vector<uint8_t>(pcm.begin(), pcm.end());
    }

    std::unique_ptr<UsbHost> host;
    std::unique_ptr<UsageEvents> events;
    std::unique_ptr<ostrasim::OstraSimulator> second;
    std::vector<std::unique_ptr<UsbTransferPcmService>> streams;
};

// The stream has to end through the removal alone: the test does not call end until the very last
// step, and there it must be refused.
TEST_F(DeviceLinkEdgesTest, UnplugAndReplugDuringALiveStream) {
    auto& stream = makeStream();
    const auto project = link.addProject("live", {}, 0, false);
    ASSERT_TRUE(awaitTask(stream.init(project, {})));
    stream.send(chunks(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream.packets() >= 3; }, 10000));

    sim->unplug();
    ASSERT_TRUE(listed(0)) << log();
    EXPECT_FALSE(stream.isStarted()) << "the stream ended with its recorder";
    EXPECT_FALSE(stream.hasWorker());
    EXPECT_FALSE(BusyPorts::instance().isBusy(sim->path())) << "and let go of the port";
    // -1 is the progress of a failed transfer, 1 of a running one and 2 of a finished one.
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
    // Taken after the stream has ended and before the next send, so a frame written by that send
    // or after the re-plug would show as a difference.
    const size_t frames = sim->pcmFrames();
    stream.send(chunks(4, 3));

    ASSERT_TRUE(sim->replug());
    ASSERT_TRUE(listed(1)) << "the recorder is listed again: " << log();
    EXPECT_EQ(link.state->selected()->path, sim->path());
    // Keeps the event loop running for a while, so that a late write has time to reach the
    // recorder before the frames are compared.
    QTest::qWait(200);
    EXPECT_EQ(sim->pcmFrames(), frames) << "nothing more was written to the port";
    EXPECT_FALSE(awaitTask(stream.end())) << "an ended stream has nothing to end";
}

// No second arrival is reported after the release, so the attach at the end can come only from the
// one that was kept waiting.
TEST_F(DeviceLinkEdgesTest, AnArrivalOnAHeldPortIsAttachedOnceThePortIsLetGo) {
    const std::string path = sim->path();
    // The start's own attach may still be finishing; it would list the
    // recorder again after the list is cleared.
    ASSERT_TRUE(QTest::qWaitFor([] { return !UsbService::instance().isProcessing(); }, 10000));
    // Held by pointer so that the mark can be dropped in the middle of the test.
    auto busy = std::make_unique<BusyPortMark>(path);
    // With the list emptied, the recorder's return to it proves a new attach.
    link.state->updateDeviceList({});
    // Reported by hand, because the port was there all along and the monitor sees no change.
    UsbService::instance().onDeviceChanged(path, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return UsbService::instance().waitsForRelease(path); }, 5000));
    EXPECT_FALSE(isListed(path));
    busy.reset();
    ASSERT_TRUE(listed(1)) << log();
    EXPECT_FALSE(UsbService::instance().waitsForRelease(path));
}

// Two recorders and two queued files: the first file is bound to the recorder that goes away, the
// second is added after the selection has moved.
TEST_F(DeviceLinkEdgesTest, UnpluggingATransfersOwnRecorderAbortsItWhileAnotherStaysSelected) {
    second = plugSecond();
    ASSERT_EQ(link.state->selected()->path, sim->path());
    auto& queue = TransferFileManage::instance();
    const auto first = longRecording("to-first");
    const auto next = link.addProject("to-second", pcmOf(kChunk));
    queue.add(std::make_shared<TransferFileTask>(first.id, std::make_shared<UsbTransferFileAbortController>(), nullptr,
                                                 &transferVia));
    // Three received frames prove that the first transfer is under way on its own recorder before
    // the selection changes.
    ASSERT_TRUE(sim->waitForPcmFrames(3, 10s));
    // The user moves to the other recorder; the transfer keeps its own.
    usb::DeviceInfo other;
    for (const auto& d : link.state->deviceList())
        if (d.path == second->path()) other = d;
    link.state->updateSelectedDevice(other);
    queue.add(std::make_shared<TransferFileTask>(next.id, std::make_shared<UsbTransferFileAbortController>(), nullptr,
                                                 &transferVia));

    QElapsedTimer clock;
    clock.start();
    sim->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.project(first.id).transferProgress == -1; }, 5000)) << log();
    // Bounds the time from the unplug to the failed progress, so a transfer that merely sat out a
    // longer reply timeout would not pass.
    EXPECT_LT(clock.elapsed(), 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.project(next.id).transferProgress == 2; }, 10000))
        << "the queue moved on to the recorder that stays: " << log();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !queue.isRunning(); }, 5000));
    // Comparing the whole list also fails on a second toast: the interruption is told once, and
    // the second file adds no message of its own.
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8("设备连接异常，文件传输中断。")});
    EXPECT_EQ(link.state->selected()->path, second->path());
    EXPECT_EQ(awake, 0);
}

TEST_F(DeviceLinkEdgesTest, AConflictQuestionClosedWithoutAButtonCancelsTheSend) {
    ostrasim::DeviceProfile conflict;
    // This status code makes the recorder answer with a conflict, which is what raises the
    // question.
    conflict.statusErrCode = 2;
    sim->setDevice(conflict);
    // As a route reset or a replace-all closes it: no button, no action.
    UsbTransferFileService::instance().hooks().showCommonDialog = [this](const QString& message, std::function<void()>,
                                                                         std::function<void()>,
                                                                         std::function<void()>) -> QCoro::Task<bool> {
        // A coroutine lambda keeps its captures in the closure and not in the frame, so the hook
        // must stay stored until this call has finished.
        dialogs << message;
        std::function<void(std::function<void(bool)>)> closeSoon = [](std::function<void(bool)> closed) {
            // The answer comes from the event loop 50 ms later, so the send is really suspended on
            // the question and has to resume from there.
            QTimer::singleShot(50, [closed] { closed(true); });
        };
        co_await fw::awaitCallback<bool>(std::move(closeSoon));
        co_return false;
    };
    const auto project = link.addProject("clash", pcmOf(kChunk), 2);
    const auto result = send(project);
    ASSERT_TRUE(result) << result.error();
    // The outcome is a value and not an error: a refused question is a regular end of send,
    // although no button callback ran.
    EXPECT_EQ(result.value(), UsbTransferFileService::kResultRefused);
    EXPECT_EQ(dialogs.size(), 1);
    EXPECT_EQ(controlCommands(usb::kOptTransferControl), 0u) << "the send ended as cancelled";
    EXPECT_EQ(link.project(project.id).transferProgress, 2) << "cancel keeps the earlier progress";
    // The service takes its cancel path by itself, and takes it once.
    EXPECT_EQ(link.lines("onCancel click").size(), 1);
}

// The transfer runs on the first recorder and the stream on the second, so the shutdown has to
// stop two ports at work.
TEST_F(DeviceLinkEdgesTest, ShutdownDuringATransferAndALiveStreamLeavesNoExportCallBehind) {
    second = plugSecond();
    const auto recording = longRecording("leaving");
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    // The reference points at a result that is filled when the send finishes; it is read after the
    // shutdown.
    auto& sendResult = start(recording, controller);
    ASSERT_TRUE(sim->waitForPcmFrames(3, 10s));

    usb::DeviceInfo other;
    for (const auto& d : link.state->deviceList())
        if (d.path == second->path()) other = d;
    link.state->updateSelectedDevice(other);
    auto& stream = makeStream();
    const auto live = link.addProject("live", {}, 0, false);
    ASSERT_TRUE(awaitTask(stream.init(live, {})));
    // Each reply is 20 ms late, so 40 chunks sent one after another need at least 800 ms. The
    // shutdown begins after two frames and so finds most of them still waiting.
    second->scriptPcm(std::vector<ostrasim::ReplyFault>(50, {Fault::Late, 20}));
    stream.send(chunks(40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->pcmFrames() >= 2; }, 10000));

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(shutdownDeviceLink());
    EXPECT_LT(clock.elapsed(), 3000);
    // Read as soon as the shutdown has returned; a call made later by a leftover worker raises the
    // counter above this number.
    const int calls = g_exportCalls.load();
    EXPECT_EQ(UsbWorker::liveWorkers(), 0u);

    EXPECT_EQ(link.project(recording.id).transferProgress, -1);
    // The event loop has not been run since the shutdown returned, so the send's coroutine must
    // have finished inside it.
    ASSERT_TRUE(sendResult.has_value());
    EXPECT_FALSE(*sendResult);
    EXPECT_FALSE(stream.isStarted());
    const auto controls = second->transfers().back().controls;
    EXPECT_EQ(controls, (std::vector<int>{0, 3, 4})) << "the recorder saw end and exit";
    EXPECT_TRUE(second->transfers().back().ended);

    // Two kinds of wait: qWait runs the event loop, so work queued on this thread gets its turn,
    // while sleep_for blocks this thread and leaves time to others.
    QTest::qWait(300);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(g_exportCalls.load(), calls) << "no export call after the shutdown returned";
}

// The timeout may cover only the recorder's reply, not the time spent waiting for the exports. If
// it covered both, the 0.4 s held by the other thread would exceed 150 ms and chunks would be
// repeated.
TEST_F(DeviceLinkEdgesTest, ALongWaitForAnotherCallThenAnInTimeAcknowledgementSendsNoChunkTwice) {
    UsbTransferFileService::instance().delays().pcmTimeout = 150ms;
    second = plugSecond();
    second->setBusy(true);  // each one-shot exchange with it holds the exports for ~0.4 s
    const QByteArray pcm = pcmOf(6 * kChunk);
    const auto project = link.addProject("waited", pcm);
    // Each of the six acknowledgements comes after 40 ms, well inside the 150 ms timeout.
    sim->scriptPcm(std::vector<ostrasim::ReplyFault>(6, {Fault::Late, 40}));
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) {
            NativeUsbUtil::sendUsbHexDataAndClose(second->path(), "00", "other");
            std::this_thread::sleep_for(10ms);  // lets the transfer have its turn
        }
    });
    const auto result = send(project);
    // The thread is stopped and joined before the first ASSERT: a failed ASSERT returns from the
    // test, and destroying a joinable std::thread ends the whole program.
    done = true;
    other.join();
    second->setBusy(false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(sim->pcmFrames(), 6u) << "each chunk once";
    EXPECT_EQ(bytesOf(sim->transfers().back().pcm), pcm);
    EXPECT_TRUE(link.lines("send, device response timeout").empty());
    EXPECT_EQ(link.project(project.id).transferProgress, 2);
}

// Pause must let the queue run out before its control goes to the recorder, and the end control
// comes last.
TEST_F(DeviceLinkEdgesTest, APauseSendsWhatWaitsBeforeItAndEndSendsNothingAfter) {
    auto& stream = makeStream();
    const auto project = link.addProject("paused", {}, 0, false);
    ASSERT_TRUE(awaitTask(stream.init(project, {})));
    sim->scriptPcm(std::vector<ostrasim::ReplyFault>(20, {Fault::Late, 30}));
    stream.send(chunks(10));                    // one in flight, nine waiting
    stream.send(std::vector<uint8_t>(100, 1));  // and a cached rest
    // Called while chunks are still waiting; end is then awaited, so the checks below see the
    // finished transfer.
    stream.pause();
    EXPECT_TRUE(awaitTask(stream.end()));
    const auto transfer = sim->transfers().back();
    // 1 is the pause and 3 the end; the order shows that the pause was sent although end followed
    // it at once.
    EXPECT_EQ(transfer.controls, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(sim->pcmFrames(), 11u) << "the ten chunks and the rest, all before ctrl 1";
    EXPECT_TRUE(link.lines("not sent to the paused recorder").empty()) << log();
}

}  // namespace
