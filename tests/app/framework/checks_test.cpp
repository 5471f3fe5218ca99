// The wiring checks: a process-wide hook slot takes one hook, refuses a
// second (loudly in debug and sanitizer builds, keeping the first in a
// release build) and takes one again once emptied; the UI-thread check tells
// the application's thread from a worker's and, where checks are on, ends a
// process that calls a UI-thread singleton from a worker.
#include <QWidget>

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <thread>

#include "app/framework/checks.h"
#include "app/framework/hook_slot.h"
#include "app/framework/registry.h"

namespace {

struct HookPair {
    std::function<int()> first;
    std::function<int()> second;
};

// A slot of each kind the component has: a callable, a struct of callables
// and a widget pointer. Each case fills a fresh slot with `first`, then
// tries `second`, and answers what the slot holds afterwards.
struct HookKindCase {
    const char* name;
    std::function<int(const char* slotName, bool clearBetween)> fillTwice;
};
void PrintTo(const HookKindCase& c, std::ostream* os) { *os << c.name; }

int fillCallableSlotTwice(const char* slotName, bool clearBetween) {
    fw::HookSlot<std::function<int()>> slot(slotName);
    EXPECT_TRUE(slot.install([] { return 1; }));
    if (clearBetween) slot.clear();
    const bool second = slot.install([] { return 2; });
    EXPECT_EQ(second, clearBetween);
    return slot.get() ? (*slot.get())() : 0;
}

int fillPairSlotTwice(const char* slotName, bool clearBetween) {
    fw::HookSlot<HookPair> slot(slotName);
    EXPECT_TRUE(slot.install(HookPair{[] { return 1; }, {}}));
    if (clearBetween) slot.clear();
    const bool second = slot.install(HookPair{[] { return 2; }, {}});
    EXPECT_EQ(second, clearBetween);
    return slot.get() ? slot.get()->first() : 0;
}

int fillPointerSlotTwice(const char* slotName, bool clearBetween) {
    QWidget one;
    QWidget two;
    one.setObjectName("1");
    two.setObjectName("2");
    fw::HookSlot<QWidget*> slot(slotName);
    EXPECT_TRUE(slot.install(&one));
    if (clearBetween) slot.clear();
    const bool second = slot.install(&two);
    EXPECT_EQ(second, clearBetween);
    return slot.get() ? (*slot.get())->objectName().toInt() : 0;
}

class HookSlotTest : public ::testing::TestWithParam<HookKindCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(HookSlotTest, ASecondInstallIsRefusedAndTheFirstHookStays) {
    const HookKindCase& c = GetParam();
    if constexpr (fw::kChecksOn) {
        EXPECT_DEATH(c.fillTwice("Owner::setHook", false), "wiring fault: Owner::setHook");
    } else {
        EXPECT_EQ(c.fillTwice("Owner::setHook", false), 1);
    }
}

TEST_P(HookSlotTest, AnEmptiedSlotTakesANewHook) { EXPECT_EQ(GetParam().fillTwice("Owner::setHook", true), 2); }

INSTANTIATE_TEST_SUITE_P(Kinds, HookSlotTest,
                         ::testing::Values(HookKindCase{"callable", fillCallableSlotTwice},
                                           HookKindCase{"values", fillPairSlotTwice},
                                           HookKindCase{"pointer", fillPointerSlotTwice}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty callable or a null pointer, as a setter's way to take a hook
// back, empties the slot instead of filling it.
TEST(HookSlotEmptyTest, AnEmptyCallableOrNullEmptiesTheSlot) {
    fw::HookSlot<std::function<int()>> callable("Owner::setCallable");
    ASSERT_TRUE(callable.install([] { return 1; }));
    EXPECT_TRUE(callable.install({}));
    EXPECT_FALSE(callable.installed());
    EXPECT_EQ(callable.get(), nullptr);
    EXPECT_TRUE(callable.install([] { return 2; }));

    QWidget widget;
    fw::HookSlot<QWidget*> pointer("Owner::setWidget");
    ASSERT_TRUE(pointer.install(&widget));
    EXPECT_TRUE(pointer.install(nullptr));
    EXPECT_FALSE(pointer.installed());
}

TEST(UiThreadCheckTest, TheApplicationsThreadIsTheUiThreadAndAWorkerIsNot) {
    EXPECT_TRUE(fw::onUiThread());
    bool onWorker = true;
    std::thread worker([&] { onWorker = fw::onUiThread(); });
    worker.join();
    EXPECT_FALSE(onWorker);
}

TEST(UiThreadCheckTest, AUiThreadSingletonCalledFromAWorkerEndsTheProcessWhereChecksAreOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fw::Registry::instance();  // made on the UI thread, as the component does
    const auto callFromWorker = [] {
        std::thread worker([] { fw::Registry::instance(); });
        worker.join();
    };
    if constexpr (fw::kChecksOn) {
        EXPECT_DEATH(callFromWorker(), "Registry::instance called off the UI thread");
    } else {
        callFromWorker();  // compiled away: no check, no cost
        SUCCEED();
    }
}

}  // namespace
