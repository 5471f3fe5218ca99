/*
 * Runs the app framework's parts on the test thread's Qt event loop: the controller registry and
 * router, observables, the port between threads, the fake clock, fire-and-forget tasks and wait
 * work. Test controllers log their callbacks in one global event list, from which the registry
 * tests read order and count. Several effects are queued rather than immediate, so the tests check
 * the state once before the loop turns and again after it.
 */
#include <QLabel>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/framework/fake_clock.h"
#include "app/framework/message_port.h"
#include "app/framework/observable.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/framework/wait_work.h"

namespace {

// Shared by every PageLogic in the process. Only RegistryTest empties it before a test, so entries
// written by the task test's controller can still be here until then.
std::vector<std::string> g_events;

// Logs each life-cycle callback as name plus suffix, for example "home.init". The subclasses add
// only a name, but they must be separate types because the registry finds its entries by type.
class PageLogic : public fw::Controller {
public:
    explicit PageLogic(std::string name) : m_name(std::move(name)) {}
    void onInit() override { g_events.push_back(m_name + ".init"); }
    void onReady() override { g_events.push_back(m_name + ".ready"); }
    void onClose() override { g_events.push_back(m_name + ".close"); }
    std::string m_name;
};
class HomeRouteLogic : public PageLogic {
public:
    HomeRouteLogic() : PageLogic("home") {}
};
class FileRouteLogic : public PageLogic {
public:
    FileRouteLogic() : PageLogic("file") {}
};
class ScaleRouteLogic : public PageLogic {
public:
    ScaleRouteLogic() : PageLogic("scale") {}
};
// Not a fw::Controller, so it shows that the registry also holds plain objects. The value tells
// which of two registrations was kept.
struct PlainService {
    int value = 0;
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
    void TearDown() override { m_registry.clear(); }
    // Must stay declared above the router, which receives a reference to it: members are built in
    // this order and destroyed in reverse.
    fw::Registry m_registry;
    fw::Router m_router{m_registry};
};

TEST_F(RegistryTest, TheFirstRegistrationWinsAndTheSecondIsDropped) {
    auto first = m_registry.put(std::make_unique<PlainService>(PlainService{1}));
    // The second put returns the object already stored, so both results are equal and find still
    // sees value 1, not 2.
    auto second = m_registry.put(std::make_unique<PlainService>(PlainService{2}));
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_registry.find<PlainService>()->value, 1);
    EXPECT_EQ(m_registry.find<HomeRouteLogic>(), nullptr);

    auto logic = m_registry.put(std::make_unique<HomeRouteLogic>());
    EXPECT_EQ(m_registry.put(std::make_unique<HomeRouteLogic>()), logic);
    EXPECT_EQ(g_events, std::vector<std::string>{"home.init"}) << "the dropped duplicate is never initialised";
}

TEST_F(RegistryTest, LifeCycleRunsInitReadyAndCloseThenDeletesLater) {
    // QPointer turns null when the object is destroyed, so the test can watch for the deletion
    // without touching freed memory.
    QPointer<HomeRouteLogic> logic = m_registry.put(std::make_unique<HomeRouteLogic>());
    EXPECT_EQ(g_events, std::vector<std::string>{"home.init"});
    // onReady is queued by put and runs only when the loop turns, hence one event before this call
    // and two after it.
    QCoreApplication::processEvents();
    EXPECT_EQ(g_events, (std::vector<std::string>{"home.init", "home.ready"}));
    EXPECT_TRUE(m_registry.remove<HomeRouteLogic>());
    EXPECT_EQ(g_events.back(), "home.close");
    EXPECT_FALSE(logic.isNull()) << "never deleted inside its own callback";
    // Deferred deletes have to be sent explicitly here, since processEvents called outside a
    // running event loop leaves them queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(logic.isNull());
    EXPECT_FALSE(m_registry.remove<HomeRouteLogic>());
}

TEST_F(RegistryTest, ARouteReleasesItsControllersAndPermanentOnesStay) {
    // Registered before any route is opened and marked permanent, so it must outlive both the back
    // and the replace below.
    m_registry.putPermanent(std::make_unique<ScaleRouteLogic>());
    ASSERT_TRUE(m_router.replaceAll("/home"));
    // A controller belongs to the route that is current when it is put: this one to "/home", the
    // next one to "/file".
    QPointer<HomeRouteLogic> home = m_registry.put(std::make_unique<HomeRouteLogic>());
    ASSERT_TRUE(m_router.push("/file"));
    m_registry.put(std::make_unique<FileRouteLogic>());
    // Drops the init entries so that the next check sees exactly what back closes. The loop has
    // not been turned since home was put, so its onReady is still pending when replace closes it.
    g_events.clear();

    ASSERT_TRUE(m_router.back());
    EXPECT_EQ(g_events, std::vector<std::string>{"file.close"});
    EXPECT_EQ(m_registry.find<FileRouteLogic>(), nullptr);
    ASSERT_TRUE(m_router.replace("/settings"));
    EXPECT_EQ(g_events.back(), "home.close");
    QCoreApplication::processEvents();  // a closed controller never gets onReady
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(home.isNull());
    EXPECT_NE(m_registry.find<ScaleRouteLogic>(), nullptr);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "home.ready"), 0);
}

TEST_F(RegistryTest, RouterStackOperations) {
    m_router.setRouteNames({"/auth", "/home", "/file"});
    // With route names set, a name outside the list is refused and the stack stays empty.
    EXPECT_FALSE(m_router.push("/nowhere"));
    EXPECT_EQ(m_router.currentName(), "");
    ASSERT_TRUE(m_router.replaceAll("/auth", 1));
    ASSERT_TRUE(m_router.push("/home", QVariantMap{{"autoRestart", true}}));
    EXPECT_EQ(m_router.depth(), 2u);
    EXPECT_EQ(m_router.currentArgument().toMap().value("autoRestart"), true);
    // Replace swaps only the top entry: the stack goes from /auth, /home to /auth, /file, still
    // two deep. Going back then uncovers /auth with its own argument 1.
    ASSERT_TRUE(m_router.replace("/file"));
    EXPECT_EQ(m_router.depth(), 2u);
    ASSERT_TRUE(m_router.back());
    EXPECT_EQ(m_router.currentName(), "/auth");
    EXPECT_EQ(m_router.currentArgument(), 1);
    EXPECT_FALSE(m_router.back()) << "the root stays";
    ASSERT_TRUE(m_router.replaceAll("/home"));
    EXPECT_EQ(m_router.depth(), 1u);
}

TEST(ObservableTest, NotifiesChangesOnlyAndBindingsEndWithTheirWidget) {
    fw::Observable<int> value{1};
    std::vector<int> heard;
    // Of the three sets, the first repeats the current 1 and is silent, the second is heard, and
    // the third comes after unlisten, which leaves just 2.
    const int id = value.listen([&](int v) { heard.push_back(v); });
    value.set(1);
    value.set(2);
    value.unlisten(id);
    value.set(3);
    EXPECT_EQ(heard, std::vector<int>{2});

    auto label = std::make_unique<QLabel>();
    // Binding applies the current value at once, so the label reads "3" before any further set.
    fw::bind(value, label.get(), [l = label.get()](int v) { l->setText(QString::number(v)); });
    EXPECT_EQ(label->text(), "3");
    value.set(4);
    EXPECT_EQ(label->text(), "4");
    label.reset();
    EXPECT_EQ(value.listenerCount(), 0u);
    value.set(5);  // no dangling widget is touched
}

TEST(MessagePortTest, CarriesCopiesInOrderAndDropsAfterClose) {
    fw::ReceivePort<int32_t> port;
    std::vector<int64_t> received;
    // The callback runs on the thread that turns the loop, so the vector needs no lock although
    // the values come from a worker.
    port.listen([&](const int32_t& v) { received.push_back(v); });
    const fw::SendPort<int32_t> send = port.sendPort();
    std::thread worker([send] {
        for (int32_t i = 0; i < 100; ++i) send.send(i);
    });
    worker.join();
    EXPECT_TRUE(received.empty()) << "drained on the UI loop only";
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 100; }, 2000));
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));

    // Queued while the port is still open, but the loop does not turn before close, so 500 must
    // never reach the listener.
    send.send(500);
    port.close();
    EXPECT_FALSE(send.send(501));
    QTest::qWait(20);
    EXPECT_EQ(received.size(), 100u) << "what was queued before close is dropped too";
    EXPECT_FALSE(fw::SendPort<int32_t>().send(1));
}

TEST(FakeClockTest, FiresTimersInDueOrderAndRepeats) {
    fw::FakeClock clock(QDateTime({2025, 1, 1}, {0, 0}));
    std::vector<std::string> fired;
    auto second = clock.createTimer();
    auto five = clock.createTimer();
    second->start(1000, true, [&] { fired.push_back("1s@" + clock.now().toString("ss").toStdString()); });
    five->start(5000, false, [&] { fired.push_back("5s@" + clock.now().toString("ss").toStdString()); });
    // Both timers fall due at 5 s, and the repeating one, created and started first, is expected
    // first. Inside a callback now() reads the due time, not the end of the advance, hence "1s@01"
    // and not 05.
    clock.advance(5500);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s@01", "1s@02", "1s@03", "1s@04", "1s@05", "5s@05"}));
    EXPECT_FALSE(five->isActive());
    // Destroying the handle stops the timer. Otherwise the next 3 s would add firings at 6, 7 and
    // 8 s to the six already noted.
    second.reset();
    clock.advance(3000);
    EXPECT_EQ(fired.size(), 6u);
    EXPECT_EQ(clock.now(), QDateTime({2025, 1, 1}, {0, 0, 8, 500}));
}

QCoro::Task<void> failing() {
    // Suspends first, so the exception is thrown from the event loop after startTask has returned.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("boom");
}

// The guard is made before the suspension and asked after it, because the target may go away
// during the sleep. The flag must outlive the coroutine, so callers wait 30 ms against its 5 ms.
QCoro::Task<void> guarded(QObject* target, bool* reachedEnd) {
    fw::LifeGuard guard(target);
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!guard) co_return;
    *reachedEnd = true;
}

TEST(TaskTest, AFailedFireAndForgetTaskIsReportedAndAGuardEndsOrphans) {
    std::vector<QString> reports;
    fw::setTaskFailureReporter([&](const QString& tag, const QString& error) { reports.push_back(tag + ":" + error); });
    fw::startTask(failing(), "test");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 1000));
    EXPECT_EQ(reports.front(), "test:boom");
    // Takes the reporter back, since its lambda refers to this test's local vector.
    fw::setTaskFailureReporter({});

    auto page = std::make_unique<QObject>();
    bool reached = false;
    fw::startTask(guarded(page.get(), &reached), "test");
    page.reset();
    QTest::qWait(30);
    EXPECT_FALSE(reached);

    fw::Registry registry;
    auto logic = registry.put(std::make_unique<HomeRouteLogic>());
    bool reachedClosed = false;
    fw::startTask(guarded(logic, &reachedClosed), "test");
    registry.remove<HomeRouteLogic>();
    QTest::qWait(30);
    EXPECT_FALSE(reachedClosed) << "a closed controller counts as gone";
}

}  // namespace

// The pieces run in order only while the wait lasts; those not reached wait
// for the next one, and a piece that is not ready holds back those behind it.
TEST(WaitWorkTest, PiecesFillOnlyTheWaitInOrderAndWaitUntilReady) {
    std::vector<std::string> ran;
    bool secondReady = false;
    // The queue outlives this test while the pieces refer to its locals, so each piece has to be
    // run or dropped before the end.
    fw::addWaitWork([&] { ran.push_back("first"); });
    fw::addWaitWork([&] { ran.push_back("second"); }, [&] { return secondReady; });
    fw::addWaitWork([&] { ran.push_back("third"); });

    int checks = 0, idles = 0;
    // Waiting for three checks: the first piece runs, then the second is not ready.
    fw::fillWait([&] { return ++checks <= 3; }, [&] { ++idles; });
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    // Check 1 runs the first piece, checks 2 and 3 find the second not ready and idle, and check 4
    // ends the wait. The third piece is ready but stays behind the second.
    EXPECT_EQ(idles, 2);

    // A wait that has already ended runs nothing.
    secondReady = true;
    fw::fillWait([] { return false; }, [] { FAIL() << "idle after the wait ended"; });
    EXPECT_EQ(ran, std::vector<std::string>{"first"});

    // The condition never turns false, so this returns only because fillWait stops once the queue
    // is empty.
    fw::fillWait([] { return true; }, [] { FAIL() << "idle with every piece ready"; });
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));

    fw::addWaitWork([&] { ran.push_back("dropped"); });
    fw::dropWaitWork();
    fw::fillWait([] { return true; }, [] {});
    EXPECT_EQ(ran.size(), 3u);
}

// As the database step uses it: a worker's future, which the last piece lets
// finish; the wait ends once nothing is left to run.
TEST(WaitWorkTest, FillsTheWaitForAWorkerThread) {
    std::promise<void> release;
    // Blocks until the third piece sets the promise, so the wait cannot end early and all three
    // pieces are sure to run. Without that piece, worker.get() would never return.
    auto worker = std::async(std::launch::async, [gate = release.get_future()] {
        gate.wait();
        return 7;
    });
    std::vector<int> ran;
    fw::addWaitWork([&] { ran.push_back(1); });
    fw::addWaitWork([&] { ran.push_back(2); });
    fw::addWaitWork([&] {
        ran.push_back(3);
        release.set_value();
    });
    fw::fillWait([&] { return worker.wait_for(std::chrono::seconds(0)) != std::future_status::ready; },
                 [&] { worker.wait_for(std::chrono::microseconds(200)); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(worker.get(), 7);
}
