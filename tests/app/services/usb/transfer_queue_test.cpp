// The queue of transfers against a simulated recorder: one task at a time in
// the order added, no second task for a queued project, and the aborts. Each
// task runs the send rule's step (RecorderSend::run).

#include "app/services/usb/pcm_stream_service.h"
#include "app/services/usb/recorder_send.h"
#include "app/services/usb/transfer_file_manage.h"
#include "tests/app/services/usb/transfer_fixture.h"

namespace {

class TransferQueueTest : public TransferTest {
protected:
    // The tests share one queue instance, so it is drained before the base class checks the
    // service: a task still queued could start another send after the wait for running sends had
    // passed.
    void TearDown() override {
        EXPECT_TRUE(QTest::qWaitFor([] { return !queue().isRunning(); }, 10000));
        EXPECT_EQ(queue().size(), 0u);
        TransferTest::TearDown();
    }
    static TransferFileManage& queue() { return TransferFileManage::instance(); }

    // Each task gets a controller of its own, since a controller serves one send.
    std::shared_ptr<TransferFileTask> task(int64_t projectId) {
        return std::make_shared<TransferFileTask>(projectId, std::make_shared<UsbTransferFileAbortController>(),
                                                  &m_context, &RecorderSend::run);
    }
    // Both conditions are waited for with the event loop running, and the 15 s limit turns a stuck
    // queue into a failed assertion.
    bool idle() {
        return QTest::qWaitFor([] { return !queue().isRunning() && queue().size() == 0; }, 15000);
    }
    std::vector<std::string> sentNames() const {
        std::vector<std::string> names;
        for (const auto& t : sim->transfers()) names.push_back(t.fileName);
        return names;
    }

    QObject m_context;
};

TEST_F(TransferQueueTest, TasksRunOneAtATimeInTheOrderAdded) {
    // The first is the longest; the shorter ones behind it still have to wait, and the simulator's
    // list of transfers shows the order.
    const auto a = link.addProject("a", pcmOf(kChunk * 3));
    const auto b = link.addProject("b", pcmOf(kChunk));
    const auto c = link.addProject("c", pcmOf(10));
    for (const auto& p : {a, b, c}) queue().add(task(p.id));
    EXPECT_TRUE(queue().isRunning());
    ASSERT_TRUE(idle());
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"a.pcm", "b.pcm", "c.pcm"}));
    for (const auto& p : {a, b, c}) EXPECT_EQ(link.project(p.id).transferProgress, 2);
}

TEST_F(TransferQueueTest, ASecondTaskForAQueuedProjectIsDroppedAndAbortAllStopsTheRunningOne) {
    awaitTask(queue().abortAllTasks());  // nothing queued: nothing happens
    EXPECT_FALSE(queue().isRunning());

    const auto project = longRecording("long");
    const auto first = task(project.id);
    queue().add(first);
    // The same project id under a new task object: the size stays 1 and the lookup still gives the
    // first object.
    queue().add(task(project.id));
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().findTaskByProjectId(project.id), first);
    EXPECT_EQ(link.lines(QString("Task with projectId %1 already exists in the queue.").arg(project.id)).size(), 1);

    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    EXPECT_TRUE(queue().isTaskTransfering(project.id));
    awaitTask(queue().abortAllTasks());
    EXPECT_EQ(queue().size(), 0u);
    EXPECT_FALSE(queue().isRunning());
    EXPECT_FALSE(queue().isTaskTransfering(project.id));
    // The queue is empty as soon as the abort ends, but the stored -1 may land later, so it is
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.project(project.id).transferProgress == -1; }, 5000));
    EXPECT_EQ(link.lines("Error: " + QString::fromStdString(abortedText(project.id)) + "\nStackTrace: ").size(), 1)
        << link.log.join('\n').toStdString();
}

TEST_F(TransferQueueTest, AbortingOneProjectLeavesTheOthersToRun) {
    const auto running = longRecording("running");
    const auto next = link.addProject("next", pcmOf(kChunk));
    const auto waiting = link.addProject("waiting", pcmOf(kChunk));
    for (const auto& p : {running, next, waiting}) queue().add(task(p.id));
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));

    awaitTask(queue().abortTaskByProjectId(waiting.id));  // not started: only taken out
    // The running task still counts, so taking out one of three leaves two.
    EXPECT_EQ(queue().size(), 2u);
    EXPECT_EQ(queue().findTaskByProjectId(waiting.id), nullptr);
    awaitTask(queue().abortTaskByProjectId(running.id));
    ASSERT_TRUE(idle());

    EXPECT_EQ(link.project(running.id).transferProgress, -1);
    EXPECT_EQ(link.project(next.id).transferProgress, 2) << link.log.join('\n').toStdString();
    // 0 rather than -1: the task was taken out before its step ran, so there was no send to record
    // as aborted.
    EXPECT_EQ(link.project(waiting.id).transferProgress, 0);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"running.pcm", "next.pcm"}));
}

// A second abort of a send (a second click, the device's removal beside the
// queue's abort) repeats nothing and ends when the first has.
TEST_F(TransferQueueTest, TwoAbortsOfOneSendStopItOnce) {
    const auto project = longRecording("long");
    const auto running = task(project.id);
    queue().add(running);
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    // The first abort is started but not awaited; awaiting the second runs the loop, and by its
    // end the first has to be ready too.
    auto first = running->abort();
    awaitTask(running->abort());
    EXPECT_TRUE(first.isReady());
    awaitTask(std::move(first));
    ASSERT_TRUE(idle());
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
    const QString abortLine = "UsbTransferFileAbortController: " + QString::fromStdString(abortedText(project.id));
    // count() matches whole log entries, so a second run of the abort would make this 2.
    EXPECT_EQ(link.log.count(abortLine), 1) << link.log.join('\n').toStdString();
    EXPECT_TRUE(link.lines("close error.").empty()) << link.log.join('\n').toStdString();
}

TEST_F(TransferQueueTest, AProjectGoneBeforeItsTurnIsSkipped) {
    const auto kept = link.addProject("kept", pcmOf(10));
    // No project has this id, so the task has nothing to send, and the queue must still go on to
    // the next.
    queue().add(task(kept.id + 1000));
    queue().add(task(kept.id));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sentNames(), std::vector<std::string>{"kept.pcm"});
}

// An abort that stops the worker while the recorder still owes it an answer:
// here the rest of one split over two writes, the worker waiting out its
// retry pause meanwhile. Whoever uses the port next reads its own answers:
// the queue's next task (queued before the abort or added while it waits),
// or a live stream started after abortAllTasks as a live session starts one,
// also when a second abortAllTasks came while the first waited.
enum class After { abortOne, addedDuringAbortAll, liveStream, liveStreamAfterSecondAbortAll };
struct AfterAbortCase {
    const char* name;
    After after;
};
// Lets a failing test print the row's name instead of its raw bytes.
void PrintTo(const AfterAbortCase& c, std::ostream* os) { *os << c.name; }

class TransferAfterAbortTest : public TransferQueueTest, public ::testing::WithParamInterface<AfterAbortCase> {};

TEST_P(TransferAfterAbortTest, AnAnswerOwedToTheStoppedWorkerIsNotReadByTheNextUserOfThePort) {
    const After after = GetParam().after;
    const bool live = after == After::liveStream || after == After::liveStreamAfterSecondAbortAll;
    // A long pause holds the worker between the split answer and its resend, so the abort finds it
    // there with part of the answer still to come.
    UsbTransferFileService::instance().delays().retryPause = 2s;
    sim->scriptPcm({{Fault::Split, 300}});
    const auto running = link.addProject("running", pcmOf(kChunk * 200));
    const auto next = link.addProject("next", pcmOf(kChunk));
    queue().add(task(running.id));
    // Queued beforehand in this case alone: abortAllTasks would take it out along with the running
    // one.
    if (after == After::abortOne) queue().add(task(next.id));
    ASSERT_TRUE(sim->waitForPcmFrames(1, 5s));

    if (after == After::abortOne) {
        awaitTask(queue().abortTaskByProjectId(running.id));
    } else if (after == After::addedDuringAbortAll) {
        // The abort is under way but not awaited when the new task is added; that task is not
        // among those aborted and must be sent once the port is free.
        auto abort = queue().abortAllTasks();
        queue().add(task(next.id));
        EXPECT_TRUE(queue().isRunning());
        awaitTask(std::move(abort));
    } else if (after == After::liveStream) {
        awaitTask(queue().abortAllTasks());
    } else {
        auto first = queue().abortAllTasks();
        awaitTask(queue().abortAllTasks());
        EXPECT_TRUE(first.isReady());  // the second ended with the first, not before it
        awaitTask(std::move(first));
    }
    if (live) {
        UsbTransferPcmService::Hooks hooks;
        // The stream's warnings go into the same list as the queue's, so the check for no toasts
        // below covers both users of the port.
        hooks.showWarning = [this](const QString& text, std::chrono::milliseconds) { toasts << text; };
        hooks.showCommonDialog = [](const QString&, std::function<void()>, std::function<void()>,
                                    std::function<void()>) -> QCoro::Task<bool> { co_return false; };
        UsbTransferPcmService stream(UsbTransferPcmService::Delays{5000ms, 10000ms}, hooks);
        EXPECT_TRUE(awaitTask(stream.init(next, {}))) << link.log.join('\n').toStdString();
        EXPECT_TRUE(awaitTask(stream.exit()));
        // A stream that was opened and closed leaves 1 here, where a finished file send leaves 2.
        EXPECT_EQ(link.project(next.id).transferProgress, 1);
    } else {
        ASSERT_TRUE(idle());
        EXPECT_EQ(link.project(next.id).transferProgress, 2) << link.log.join('\n').toStdString();
    }
    EXPECT_EQ(link.project(running.id).transferProgress, -1);
    // Two transfers in this order: the stopped one was not started again, and the next user
    // reached the recorder whichever way it came.
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"running.pcm", "next.pcm"}));
    EXPECT_TRUE(toasts.empty()) << toasts.join('\n').toStdString();
    // Aborted once, however many asked.
    const QString abortLine = "UsbTransferFileAbortController: " + QString::fromStdString(abortedText(running.id));
    EXPECT_EQ(link.log.count(abortLine), 1) << link.log.join('\n').toStdString();
    EXPECT_TRUE(link.lines("close error.").empty());
}

// The row's name becomes the test's suffix, which has to be made of letters, digits or underscores
// and differ from row to row.
INSTANTIATE_TEST_SUITE_P(Table, TransferAfterAbortTest,
                         ::testing::Values(AfterAbortCase{"queuedSend", After::abortOne},
                                           AfterAbortCase{"addedDuringAbortAll", After::addedDuringAbortAll},
                                           AfterAbortCase{"liveStream", After::liveStream},
                                           AfterAbortCase{"liveStreamAfterSecondAbortAll",
                                                          After::liveStreamAfterSecondAbortAll}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
