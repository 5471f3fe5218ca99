// The window thread's task queue on a real Qt event loop: the order tasks
// run in (posts from several threads, posts from inside a task, a nested
// event loop inside a task), that Qt's own timers and posted events still
// get their turn while tasks keep coming, how close and destruction drop
// what waits, and how many posted events a burst of tasks costs.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/task_queue.h"

using engine::TaskQueue;

namespace {

// Counts the events Qt hands the queue (its wakes); nothing else is posted to it.
class WakeCounter : public QObject {
public:
    explicit WakeCounter(QObject* target) { target->installEventFilter(this); }
    int wakes = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() >= QEvent::User) ++wakes;
        return false;
    }
};

// Runs a callable when it is destroyed: a task's capture that outlives the run.
struct OnDestroy {
    std::function<void()> fn;
    ~OnDestroy() {
        if (fn) fn();
    }
};

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

}  // namespace

TEST(TaskQueueTest, TasksFromSeveralThreadsRunInEachThreadsOrder) {
    TaskQueue queue;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<int> lastSeen(kThreads, -1);
    int ran = 0;
    bool inOrder = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.post([&, t, i] {
                    inOrder = inOrder && lastSeen[t] == i - 1;
                    lastSeen[t] = i;
                    ++ran;
                });
                if (i % 50 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(waitFor([&] { return ran == kThreads * kPerThread; }));
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(TaskQueueTest, ATaskPostedFromATaskRunsAfterThoseQueuedBeforeIt) {
    TaskQueue queue;
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("a");
        queue.post([&] {
            order.push_back("a's child");
            queue.post([&] { order.push_back("a's grandchild"); });
        });
    });
    queue.post([&] { order.push_back("b"); });
    queue.post([&] { order.push_back("c"); });
    ASSERT_TRUE(waitFor([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a's child", "a's grandchild"}));
}

// A nested event loop inside a task (a modal wait) lets Qt's events through
// but no other task: tasks never run inside one another, and what waited
// runs, in order, once the task returns.
TEST(TaskQueueTest, ANestedEventLoopInsideATaskRunsNoOtherTask) {
    TaskQueue queue;
    std::vector<std::string> order;
    bool timerFiredInside = false;
    queue.post([&] {
        order.push_back("modal begins");
        queue.post([&] { order.push_back("posted inside"); });
        QEventLoop loop;
        QTimer::singleShot(30, &loop, [&] {
            timerFiredInside = true;
            queue.post([&] { order.push_back("posted by a timer inside"); });
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
        });
        loop.exec();
        order.push_back("modal ends");
    });
    queue.post([&] { order.push_back("queued behind"); });
    ASSERT_TRUE(waitFor([&] { return order.size() == 5; }));
    EXPECT_TRUE(timerFiredInside);
    EXPECT_EQ(order, (std::vector<std::string>{"modal begins", "modal ends", "queued behind", "posted inside",
                                               "posted by a timer inside"}));
    // Nothing is left waiting for a wake that the nested loop swallowed.
    queue.post([&] { order.push_back("later"); });
    ASSERT_TRUE(waitFor([&] { return order.size() == 6; }));
}

// A task that posts itself again and again (a busy producer) must leave
// Qt's turn to a timer and to events posted meanwhile to other objects.
TEST(TaskQueueTest, ATaskThatKeepsPostingDoesNotStarveQtsEvents) {
    TaskQueue queue;
    QObject other;
    int spins = 0;
    bool stop = false;
    std::function<void()> spin = [&] {
        ++spins;
        if (spins == 5)
            QMetaObject::invokeMethod(&other, [&] { stop = true; }, Qt::QueuedConnection);
        if (!stop) queue.post(spin);
    };
    queue.post(spin);
    ASSERT_TRUE(waitFor([&] { return stop; }));
    // The posted event ran within a pass or two of being posted.
    EXPECT_LE(spins, 8);

    bool timerFired = false;
    stop = false;
    spins = 0;
    QTimer::singleShot(5, &other, [&] {
        timerFired = true;
        stop = true;
    });
    std::function<void()> spinUntilTimer = [&] {
        ++spins;
        if (!stop) queue.post(spinUntilTimer);
    };
    queue.post(spinUntilTimer);
    ASSERT_TRUE(waitFor([&] { return timerFired; }));
}

TEST(TaskQueueTest, ATaskThatThrowsDoesNotStopTheOnesBehindIt) {
    TaskQueue queue;
    std::vector<int> ran;
    queue.post([] { throw std::runtime_error("broken"); });
    queue.post([&] { ran.push_back(1); });
    queue.post([] { throw 7; });
    queue.post([&] { ran.push_back(2); });
    ASSERT_TRUE(waitFor([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// close() from outside, from inside a task and by destruction: what waits
// is destroyed without running (its captures may post again, and are
// dropped too), and later posts are dropped.
TEST(TaskQueueTest, CloseAndDestructionDropWhatWaits) {
    struct Case {
        const char* name;
        bool closeFromATask;
        bool destroy;
    };
    const Case cases[] = {
        {"close before the loop runs", false, false},
        {"close inside a task", true, false},
        {"destroyed with tasks queued", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_unique<TaskQueue>();
        TaskQueue* raw = queue.get();
        int ran = 0;
        int capturesDestroyed = 0;
        if (c.closeFromATask) {
            queue->post([&, raw] {
                ++ran;
                raw->close();
            });
        }
        for (int i = 0; i < 3; ++i) {
            auto capture = std::make_shared<OnDestroy>();
            capture->fn = [&, raw] {
                ++capturesDestroyed;
                raw->post([&] { ++ran; });  // dropped: the queue is closed
            };
            queue->post([&, capture] { ++ran; });
        }
        if (c.destroy)
            queue.reset();
        else if (!c.closeFromATask)
            queue->close();
        if (c.closeFromATask) {
            ASSERT_TRUE(waitFor([&] { return ran == 1; }));
        }
        QTest::qWait(30);  // the wakes already posted arrive and find nothing
        EXPECT_EQ(ran, c.closeFromATask ? 1 : 0);
        EXPECT_EQ(capturesDestroyed, 3);
        if (queue) {
            EXPECT_EQ(queue->pending(), 0u);
            queue->post([&] { ++ran; });
            EXPECT_EQ(queue->pending(), 0u);
            QTest::qWait(10);
            EXPECT_EQ(ran, c.closeFromATask ? 1 : 0);
        }
    }
}

// A burst of posts costs one posted event: the wake is posted when the queue
// goes from empty to not empty, and one event runs what waits. Tasks posted
// while they run wait for a wake of their own.
TEST(TaskQueueTest, ABurstOfTasksCostsOneWake) {
    TaskQueue queue;
    WakeCounter counter(&queue);
    int ran = 0;
    for (int i = 0; i < 10; ++i) queue.post([&] { ++ran; });
    EXPECT_EQ(queue.pending(), 10u);
    ASSERT_TRUE(waitFor([&] { return ran == 10; }));
    EXPECT_EQ(counter.wakes, 1);

    queue.post([&] {
        ++ran;
        for (int i = 0; i < 3; ++i) queue.post([&] { ++ran; });
    });
    ASSERT_TRUE(waitFor([&] { return ran == 14; }));
    EXPECT_EQ(counter.wakes, 3);
}
