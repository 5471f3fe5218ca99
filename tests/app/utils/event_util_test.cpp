/*
 * Checks how typed events travel from a publisher to its listeners through the Qt event loop.
 * Publishing only schedules the delivery, and a listener's callback runs once the loop is
 * processed, which the tests do by calling drain. The last event of each type is remembered and
 * replayed to a listener that subscribes later. Since the replay picks its event when it runs, the
 * place of each drain decides what a listener sees.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/utils/event_util.h"

namespace {

struct PcmChunk {
    int seq;
};
struct OtherEvent {
    int value;
};

class EventUtilTest : public ::testing::Test {
protected:
    // The remembered events outlive a single test, so without this a listener could be replayed an
    // event from the test before.
    void SetUp() override { EventUtil::clearLastEventsForTesting(); }
    static void drain() { QCoreApplication::processEvents(); }
};

TEST_F(EventUtilTest, DeliveryIsAsynchronousAndInPublishingOrder) {
    std::vector<int> seen;
    auto sub = EventUtil::listenEvent<PcmChunk>([&](const PcmChunk& e) { seen.push_back(e.seq); });
    EventUtil::publishEvent(PcmChunk{1});
    EventUtil::publishEvent(PcmChunk{2});
    EXPECT_TRUE(seen.empty()) << "never inside the publishing call";
    drain();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(EventUtilTest, ALateListenerGetsOnlyTheLastEventFirstThenLaterOnes) {
    EventUtil::publishEvent(PcmChunk{1});
    EventUtil::publishEvent(PcmChunk{2});
    drain();
    std::vector<int> seen;
    auto sub = EventUtil::listenEvent<PcmChunk>([&](const PcmChunk& e) { seen.push_back(e.seq); });
    // Lets the replay run while 2 is still the last event. Without this drain it would find 3
    // already stored, and the listener would see 3 twice.
    drain();
    EventUtil::publishEvent(PcmChunk{3});
    drain();
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST_F(EventUtilTest, AnEventRightAfterListeningArrivesTwiceReplayFirst) {
    EventUtil::publishEvent(PcmChunk{1});
    drain();
    std::vector<int> seen;
    auto sub = EventUtil::listenEvent<PcmChunk>([&](const PcmChunk& e) { seen.push_back(e.seq); });
    EventUtil::publishEvent(PcmChunk{5});
    drain();
    // The replay reads the last event when it runs, then the bus delivers it.
    EXPECT_EQ(seen, (std::vector<int>{5, 5}));
}

TEST_F(EventUtilTest, TypesAreSeparateAndCancelledListenersHearNothing) {
    EventUtil::publishEvent(PcmChunk{1});
    drain();
    std::vector<int> other;
    auto otherSub = EventUtil::listenEvent<OtherEvent>([&](const OtherEvent& e) { other.push_back(e.value); });
    std::vector<int> pcm;
    auto pcmSub = EventUtil::listenEvent<PcmChunk>([&](const PcmChunk& e) { pcm.push_back(e.seq); });
    EventUtil::publishEvent(PcmChunk{2});
    // Both the replay of 1 and the delivery of 2 are pending at this point, and the cancel has to
    // stop the two of them.
    pcmSub.cancel();  // also drops what was already scheduled for it
    drain();
    EXPECT_TRUE(other.empty()) << "a type that never had an event replays nothing";
    EXPECT_TRUE(pcm.empty());
    EventUtil::publishEvent(OtherEvent{9});
    drain();
    EXPECT_EQ(other, std::vector<int>{9});
}

}  // namespace
