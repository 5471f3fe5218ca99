// The device workers' stop: no export call of a worker starts after its
// kill, nothing it sends afterwards is seen, and a worker that waits (for a
// message or a pause) ends at once. And the one-result run that the attach
// and battery workers use.

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/services/usb/busy_ports.h"
#include "app/services/usb/usb_log.h"
#include "app/services/usb/usb_worker.h"
#include "app/services/usb/worker_result.h"
#include "app/utils/log_util.h"
#include "tests/support/await_task.h"

using namespace std::chrono_literals;

namespace {

// A numbered message; any kind would do.
UsbMessage note(int64_t n) { return TransferPercent{n}; }
// Gives -1 for a message of another kind. No test here sends that number, so a stray kind shows up
// as a wrong value in the comparison.
int64_t numberOf(const UsbMessage& m) {
    const auto* note = std::get_if<TransferPercent>(&m);
    return note ? note->percent : -1;
}

// The worker's body touches only atomics, while `seen` is a plain vector: it relies on the
// callback running on the test's thread, while qWaitFor or qWait turns the event loop.
TEST(UsbWorkerTest, AfterKillNoCallStartsAndNothingSentIsSeen) {
    std::atomic<int> callsAfterStop{0};
    std::atomic<bool> ended{false};
    std::vector<int64_t> seen;
    UsbWorker worker(
        [&](WorkerContext& context) {
            try {
                // The loop has no exit of its own; only WorkerStopped, thrown out of a context
                // method, ends it.
                for (int64_t n = 0;; ++n) {
                    context.call([&] {
                        std::this_thread::sleep_for(100us);  // a host call in progress when the kill comes
                        // Read at the end of the call, so a stop that became visible while the
                        // call was still sleeping counts as a failure. The zero expected below
                        // therefore means that the kill lets a running call finish before
                        // stopped() turns true.
                        if (context.stopped()) ++callsAfterStop;
                    });
                    context.send(note(n));
                }
            } catch (const WorkerStopped&) {
                ended = true;
                // Passes the stop on to the code that runs the body. The wait test below swallows
                // it and returns normally instead, and both ways must end the worker.
                throw;
            }
        },
        [&](const UsbMessage& m) { seen.push_back(numberOf(m)); });
    // More than ten arrivals show that the loop is in full flow, so the kill lands among running
    // calls and queued messages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() > 10; }, 5000));
    worker.kill();
    const size_t seenAtKill = seen.size();
    // Turns the event loop once more after the kill, so that a message still queued would reach
    // `seen` and change its size.
    QTest::qWait(50);
    EXPECT_TRUE(ended);
    EXPECT_EQ(callsAfterStop, 0) << "a running call finishes before the stop; none starts after it";
    EXPECT_EQ(seen.size(), seenAtKill) << "messages still queued at the kill are dropped";
}

struct WaitCase {
    const char* name;
    // A call that blocks on the worker's thread and is expected to be left through WorkerStopped.
    std::function<void(WorkerContext&)> wait;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class UsbWorkerWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(UsbWorkerWaitTest, AWaitingWorkerEndsAtTheKill) {
    std::atomic<bool> waiting{false}, stopped{false};
    auto worker = std::make_unique<UsbWorker>(
        [&](WorkerContext& context) {
            // Set just before the wait begins, so the kill may come shortly before the worker
            // blocks or while it is blocked. It has to end in both cases.
            waiting = true;
            try {
                GetParam().wait(context);
            } catch (const WorkerStopped&) {
                stopped = true;
            }
        },
        [](const UsbMessage&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.load(); }, 5000));
    const auto before = std::chrono::steady_clock::now();
    worker->kill();  // joins the thread
    // Five seconds is far below the 60 s sleep, and the receive case would never return by itself
    // because nothing is posted to it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the kill does not wait out the wait";
    EXPECT_TRUE(stopped);
}

INSTANTIATE_TEST_SUITE_P(Waits, UsbWorkerWaitTest,
                         ::testing::Values(WaitCase{"receive", [](WorkerContext& c) { c.receive(); }},
                                           WaitCase{"sleep", [](WorkerContext& c) { c.sleepFor(60s); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbWorkerTest, PostedValuesArriveInOrder) {
    std::vector<int64_t> echoed;
    UsbWorker worker(
        [](WorkerContext& context) {
            for (int i = 0; i < 3; ++i) context.send(context.receive());
        },
        [&](const UsbMessage& m) { echoed.push_back(numberOf(m)); });
    // The posts do not wait for the worker to reach receive(), so values that come early have to
    // be queued and handed out in the order posted.
    for (int64_t n : {7, 8, 9}) worker.post(note(n));
    ASSERT_TRUE(QTest::qWaitFor([&] { return echoed.size() == 3; }, 5000));
    EXPECT_EQ(echoed, (std::vector<int64_t>{7, 8, 9}));
}

TEST(UsbWorkerTest, HeldBackValuesKeepTheirOrderAndAKillMidBatchDropsTheRest) {
    std::vector<int64_t> seen;
    // Declared ahead of the worker's creation because the message callback needs the pointer to
    // kill the worker from inside a delivery.
    std::unique_ptr<UsbWorker> worker;
    std::atomic<bool> sent{false};
    worker = std::make_unique<UsbWorker>(
        [&](WorkerContext& context) {
            context.sendLater(note(1));
            context.sendLater(note(2));
            // Sends 1, 2 and 3 together; 4, 5 and 6 then form a second batch, which leaves at the
            // end of the body.
            context.send(note(3));  // the held-back ones go first, in one port message with it
            context.sendLater(note(4));
            context.sendLater(note(5));
            context.sendLater(note(6));
            sent = true;
        },  // the rest goes out when the body ends
        [&](const UsbMessage& m) {
            seen.push_back(numberOf(m));
            // Kills from within the delivery of 5, when 6 has already left the worker in the same
            // batch and only the receiving side can still drop it.
            if (seen.back() == 5) worker->kill();
        });
    // Waits for at least five rather than exactly five: if 6 came through with its batch, the wait
    // would still end and the comparison below would show the extra value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 5; }, 5000));
    QTest::qWait(20);
    EXPECT_TRUE(sent);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5})) << "nothing after the kill, even from the same batch";
}

// Messages of mixed kinds, both ways: each arrives as its own kind with its
// fields, in the order sent, held-back ones included.
TEST(UsbWorkerTest, MixedKindsKeepTheirKindFieldsAndOrderBothWays) {
    std::vector<UsbMessage> seen;
    UsbWorker worker(
        [](WorkerContext& context) {
            // Goes out ahead of the first echoed message, which makes it seen[0]. With three
            // echoes and the progress message held back until the body ends, five messages arrive
            // in all.
            context.sendLater(LogUtil::isolateWarning("worker", "held back"));
            for (int i = 0; i < 3; ++i) context.send(context.receive());
            context.sendLater(TransferProgressChanged{5, 2});
        },
        [&](const UsbMessage& m) { seen.push_back(m); });
    pcmstream::UsbSendTask chunk;
    chunk.path = "/dev/rec";
    chunk.bytes = {1, 2, 3};
    pcmstream::UsbCtrlTask ctrl;
    ctrl.path = "/dev/rec";
    ctrl.ctrl = 2;
    ctrl.fileName = "a.pcm";
    // The originals are compared with what comes back, so posting has to leave `chunk` and `ctrl`
    // as they were.
    worker.post(chunk);
    worker.post(ConflictAnswer{ConflictAnswer::Choice::keepBoth});
    worker.post(ctrl);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 5; }, 5000));

    const auto* line = std::get_if<WorkerLogLine>(&seen[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, WorkerLogLine::Level::warning);
    EXPECT_EQ(line->text, "worker: held back");
    const auto* chunkBack = std::get_if<pcmstream::UsbSendTask>(&seen[1]);
    ASSERT_TRUE(chunkBack);
    EXPECT_EQ(chunkBack->path, "/dev/rec");
    EXPECT_EQ(chunkBack->bytes, chunk.bytes);
    const auto* answer = std::get_if<ConflictAnswer>(&seen[2]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->choice, ConflictAnswer::Choice::keepBoth);
    const auto* ctrlBack = std::get_if<pcmstream::UsbCtrlTask>(&seen[3]);
    ASSERT_TRUE(ctrlBack);
    EXPECT_EQ(ctrlBack->ctrl, 2);
    // optNum is not set above, so this checks that its default value survives the trip both ways.
    EXPECT_EQ(ctrlBack->optNum, ctrl.optNum);
    EXPECT_EQ(ctrlBack->fileName, "a.pcm");
    const auto* progress = std::get_if<TransferProgressChanged>(&seen[4]);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->projectId, 5);
    EXPECT_EQ(progress->transferProgress, 2);
}

class WorkerResultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is shared by the whole process and captures this fixture, so TearDown has to
        // clear it before `log` is destroyed.
        UsbLog::setSink([this](UsbLogLevel, const QString& tag, const QString& m) { log << tag + ": " + m; });
    }
    void TearDown() override { UsbLog::setSink({}); }
    QStringList log;
};

// Of the three messages, the log line is diverted to the sink, the reading with 1 becomes the
// result, and the reading with 2 comes too late to replace it.
TEST_F(WorkerResultTest, LogLinesGoToTheLogAndTheFirstOtherMessageIsTheResult) {
    const auto reply = awaitTask(runWorkerForResult(
        [](WorkerContext& context) {
            context.send(LogUtil::isolateInfo("worker", "before the result"));
            context.send(BatteryReading{1, 0});
            context.send(BatteryReading{2, 0});
        },
        5s));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(std::holds_alternative<BatteryReading>(*reply));
    EXPECT_EQ(std::get<BatteryReading>(*reply).useBattery, 1);
    EXPECT_EQ(log.filter("before the result").size(), 1);
}

// Nothing is ever posted to this worker, so only the 50 ms limit can end the run, and the reply is
// then empty.
TEST_F(WorkerResultTest, AWorkerThatNeverAnswersGivesNoneAfterItsTimeOut) {
    const auto reply = awaitTask(runWorkerForResult([](WorkerContext& context) { context.receive(); }, 50ms));
    EXPECT_FALSE(reply);
}

}  // namespace

namespace {

TEST(UsbWorkerTest, StopAllEndsEveryWorkerAtOnceAndJoinAllJoinsThem) {
    std::atomic<int> ended{0};
    // One body shared by two workers that run it on separate threads, hence the atomic counter.
    auto waiting = [&](WorkerContext& context) {
        try {
            context.receive();
        } catch (const WorkerStopped&) {
            ++ended;
            throw;
        }
    };
    UsbWorker first(waiting, [](const UsbMessage&) {});
    UsbWorker second(waiting, [](const UsbMessage&) {});
    // The count covers the whole process, so it is 2 only if no worker of an earlier test is still
    // alive.
    EXPECT_EQ(UsbWorker::liveWorkers(), 2u);
    const auto start = std::chrono::steady_clock::now();
    UsbWorker::stopAll();
    // Takes a point in time, not a duration, so one deadline covers the joining of both workers.
    EXPECT_TRUE(UsbWorker::joinAll(start + 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(ended.load(), 2);
}

TEST(UsbWorkerTest, ReceiveForGivesNoneAfterItsLimit) {
    std::atomic<int> outcome{0};
    UsbWorker worker(
        [&](WorkerContext& context) {
            // Each wait adds one decimal digit: 1 for a message, 2 for none. An empty first wait
            // gives 2, and a message in the second gives 2 * 10 + 1 = 21; a second time-out would
            // give 22.
            outcome = context.receiveFor(30ms) ? 1 : 2;
            outcome = outcome * 10 + (context.receiveFor(5s) ? 1 : 2);
        },
        [](const UsbMessage&) {});
    // The message goes out once the first wait has run out, however late a
    // loaded machine starts the worker; the second wait then gets it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.load() != 0; }, 10000));
    // Stops here on a wrong first digit, because the post below only makes sense once the worker
    // is in its second wait.
    ASSERT_EQ(outcome.load(), 2) << "the first wait got a message when none was sent";
    worker.post(note(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.load() == 21; }, 10000)) << outcome.load();
}

// A one-shot exchange on one port holds only that port: another port is
// marked at once, the same port after the exchange.
TEST(BusyPortsTest, AnExchangeHoldsOnlyItsOwnPort) {
    // The registry is shared by the whole process, so the tests keep apart by using port names of
    // their own.
    auto& ports = BusyPorts::instance();
    std::atomic<bool> inside{false};
    std::thread exchange([&] {
        ports.runIfFree("/dev/port-a", [&] {
            inside = true;
            std::this_thread::sleep_for(300ms);
        });
    });
    while (!inside) std::this_thread::sleep_for(1ms);
    auto start = std::chrono::steady_clock::now();
    { BusyPortMark other("/dev/port-b"); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "another port does not wait";
    // isBusy reports marks, not a running exchange: port-a is still inside its 300 ms exchange
    // here and yet not busy.
    EXPECT_FALSE(ports.isBusy("/dev/port-a"));
    start = std::chrono::steady_clock::now();
    {
        BusyPortMark same("/dev/port-a");
        // The exchange lasts 300 ms and marking port-b may have used up to 100 of them, so about
        // 200 remain; the bound of 150 leaves some slack.
        EXPECT_GT(std::chrono::steady_clock::now() - start, 150ms) << "the same port waits for its exchange";
        // While the mark stands, runIfFree refuses with false. After the scope closes, the same
        // call below succeeds.
        EXPECT_FALSE(ports.runIfFree("/dev/port-a", [] {}));
    }
    exchange.join();
    EXPECT_TRUE(ports.runIfFree("/dev/port-a", [] {}));
}

TEST(BusyPortsTest, ARemovalTellsEachHolderOnceAndTheLastReleaseIsHeard) {
    auto& ports = BusyPorts::instance();
    std::vector<std::string> released;
    ports.setReleasedListener([&](const std::string& path) { released.push_back(path); });
    int told = 0;
    std::unique_ptr<BusyPortMark> second;
    // The second holder lets go inside the first one's callback: it is not told.
    auto first = std::make_unique<BusyPortMark>("/dev/port-c", [&] {
        ++told;
        second.reset();
    });
    // Created after `first`, and the test counts on holders being told in that order: the first
    // callback has to remove this mark before its own turn comes.
    second = std::make_unique<BusyPortMark>("/dev/port-c", [&] { ADD_FAILURE() << "told after it let go"; });
    auto plain = std::make_unique<BusyPortMark>("/dev/port-c");  // asked for nothing
    // The first removal runs the callback of `first`, which releases `second`; `first` and `plain`
    // still hold the port. The repeated removal must not tell `first` again.
    ports.portRemoved("/dev/port-c");
    ports.portRemoved("/dev/port-c");
    EXPECT_EQ(told, 1) << "once";
    EXPECT_TRUE(released.empty()) << "two marks still stand";
    plain.reset();
    EXPECT_TRUE(released.empty());
    first.reset();
    // Three marks were released, but the listener hears the path once, when the last of them goes.
    EXPECT_EQ(released, std::vector<std::string>{"/dev/port-c"});
    // The listener refers to the local `released`, and the registry outlives this test, so it has
    // to be detached.
    ports.setReleasedListener({});
}

}  // namespace
