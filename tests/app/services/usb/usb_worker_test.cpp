// The device workers' stop: no export call of a worker starts after its
// kill, nothing it sends afterwards is seen, and a worker that waits (for a
// message or a pause) ends at once. And the one-result run that the attach
// and battery workers use.

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/services/usb/usb_log.h"
#include "app/services/usb/usb_worker.h"
#include "app/services/usb/worker_result.h"
#include "app/utils/log_util.h"
#include "tests/support/await_task.h"

using namespace std::chrono_literals;

namespace {

engine::EncodableValue note(int64_t n) { return engine::EncodableMap{{"n", n}}; }

TEST(UsbWorkerTest, AfterKillNoCallStartsAndNothingSentIsSeen) {
    std::atomic<int> callsAfterStop{0};
    std::atomic<bool> ended{false};
    std::vector<int64_t> seen;
    UsbWorker worker(
        [&](WorkerContext& context) {
            try {
                for (int64_t n = 0;; ++n) {
                    context.call([&] {
                        std::this_thread::sleep_for(100us);  // a host call in progress when the kill comes
                        if (context.stopped()) ++callsAfterStop;
                    });
                    context.send(note(n));
                }
            } catch (const WorkerStopped&) {
                ended = true;
                throw;
            }
        },
        [&](const engine::EncodableValue& m) { seen.push_back(m.intAt("n").value_or(-1)); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() > 10; }, 5000));
    worker.kill();
    const size_t seenAtKill = seen.size();
    QTest::qWait(50);
    EXPECT_TRUE(ended);
    EXPECT_EQ(callsAfterStop, 0) << "a running call finishes before the stop; none starts after it";
    EXPECT_EQ(seen.size(), seenAtKill) << "messages still queued at the kill are dropped";
}

struct WaitCase {
    const char* name;
    std::function<void(WorkerContext&)> wait;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class UsbWorkerWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(UsbWorkerWaitTest, AWaitingWorkerEndsAtTheKill) {
    std::atomic<bool> waiting{false}, stopped{false};
    auto worker = std::make_unique<UsbWorker>(
        [&](WorkerContext& context) {
            waiting = true;
            try {
                GetParam().wait(context);
            } catch (const WorkerStopped&) {
                stopped = true;
            }
        },
        [](const engine::EncodableValue&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.load(); }, 5000));
    const auto before = std::chrono::steady_clock::now();
    worker->kill();  // joins the thread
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
        [&](const engine::EncodableValue& m) { echoed.push_back(m.intAt("n").value_or(-1)); });
    for (int64_t n : {7, 8, 9}) worker.post(note(n));
    ASSERT_TRUE(QTest::qWaitFor([&] { return echoed.size() == 3; }, 5000));
    EXPECT_EQ(echoed, (std::vector<int64_t>{7, 8, 9}));
}

TEST(UsbWorkerTest, HeldBackValuesKeepTheirOrderAndAKillMidBatchDropsTheRest) {
    std::vector<int64_t> seen;
    std::unique_ptr<UsbWorker> worker;
    std::atomic<bool> sent{false};
    worker = std::make_unique<UsbWorker>(
        [&](WorkerContext& context) {
            context.sendLater(note(1));
            context.sendLater(note(2));
            context.send(note(3));  // the held-back ones go first, in one port message with it
            context.sendLater(note(4));
            context.sendLater(note(5));
            context.sendLater(note(6));
            sent = true;
        },  // the rest goes out when the body ends
        [&](const engine::EncodableValue& m) {
            seen.push_back(m.intAt("n").value_or(-1));
            if (seen.back() == 5) worker->kill();
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 5; }, 5000));
    QTest::qWait(20);
    EXPECT_TRUE(sent);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5})) << "nothing after the kill, even from the same batch";
}

class WorkerResultTest : public ::testing::Test {
protected:
    void SetUp() override {
        UsbLog::setSink([this](UsbLogLevel, const QString& tag, const QString& m) { log << tag + ": " + m; });
    }
    void TearDown() override { UsbLog::setSink({}); }
    QStringList log;
};

TEST_F(WorkerResultTest, LogLinesGoToTheLogAndTheFirstOtherMessageIsTheResult) {
    const auto reply = awaitTask(runWorkerForResult(
        [](WorkerContext& context) {
            LogUtil::isolateInfo(context.port(), "worker", "before the result");
            context.send(resultMessage({{engine::EncodableValue("v"), engine::EncodableValue(int64_t(1))}}));
            context.send(resultMessage({{engine::EncodableValue("v"), engine::EncodableValue(int64_t(2))}}));
        },
        5s));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->intAt("v"), 1);
    EXPECT_EQ(log.filter("before the result").size(), 1);
}

TEST_F(WorkerResultTest, AWorkerThatNeverAnswersGivesNoneAfterItsTimeOut) {
    const auto reply = awaitTask(runWorkerForResult([](WorkerContext& context) { context.receive(); }, 50ms));
    EXPECT_FALSE(reply);
}

}  // namespace
