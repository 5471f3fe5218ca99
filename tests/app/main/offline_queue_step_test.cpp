// The start-up step "offlineQueue" from the standard table, against the
// cloud simulator, a real database and the fake clock: it resets tasks left
// "processing", starts the 5 s tick and a first run that it does not await,
// sends nothing while nobody is signed in, and does nothing the second time.

#include <QTest>

#include "app/main/startup_sequence.h"
#include "tests/app/services/trans/offline_queue_fixture.h"

namespace {

class OfflineQueueStartupStep : public offline_queue::OfflineQueueTest {
protected:
    // Runs the standard table's "offlineQueue" step alone.
    engine::Result<bool> runStep() {
        std::vector<StartupStep> steps;
        for (auto& s : StartupSequence::standardSteps())
            if (s.name == "offlineQueue") steps.push_back(s);
        EXPECT_EQ(steps.size(), 1u);
        StartupSequence sequence(std::move(steps));
        return awaitTask(sequence.run());
    }
    TransTaskManager& queue() { return TransTaskManager::instance(); }
};

}  // namespace

TEST_F(OfflineQueueStartupStep, SignedOutItResetsStaleTasksAndOnlyStartsTheTick) {
    UserInfo::instance().clear();
    const auto a = addProject("a", QByteArray(100, 'a'));
    const auto b = addProject("b", QByteArray(100, 'b'));
    addTask(a.id, 1, "processing");  // left by a process that ended mid-attempt
    addTask(b.id, 2);
    const int timers = m_clock.activeTimers();
    const auto result = runStep();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(queue().initialised());
    EXPECT_FALSE(queue().running());
    EXPECT_EQ(m_clock.activeTimers(), timers + 1) << "the 5 s tick";
    const QStringList pending{"pending@" + QString::number(a.id), "pending@" + QString::number(b.id)};
    EXPECT_EQ(tasks(), pending);
    m_clock.advance(TransTaskManager::kTickMs * 2);
    QTest::qWait(100);
    EXPECT_TRUE(m_sim.received().empty());
    EXPECT_EQ(tasks(), pending);

    // Signed in, the next tick runs the queue.
    signIn();
    m_clock.advance(TransTaskManager::kTickMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tasks().isEmpty(); }, 20000)) << tasks().join(' ').toStdString();
    EXPECT_EQ(m_sim.orders().orders().size(), 2u);
}

TEST_F(OfflineQueueStartupStep, SignedInItsFirstRunGoesOnAfterTheStepHasEnded) {
    const auto a = addProject("a", QByteArray(100, 'a'));
    addTask(a.id, 1);
    const auto result = runStep();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(queue().running()) << "the step does not await the run";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !queue().running(); }, 20000));
    EXPECT_TRUE(tasks().isEmpty()) << tasks().join(' ').toStdString();
    ASSERT_EQ(m_sim.orders().orders().size(), 1u);
    EXPECT_EQ(m_sim.orders().orders()[0].request["orderName"], "a");

    // A second start-up step changes and sends nothing.
    const auto b = addProject("b", QByteArray(100, 'b'));
    addTask(b.id, 2);
    const size_t sent = m_sim.received().size();
    ASSERT_TRUE(runStep());
    EXPECT_FALSE(queue().running());
    QTest::qWait(100);
    EXPECT_EQ(m_sim.received().size(), sent);
    EXPECT_EQ(tasks(), QStringList{"pending@" + QString::number(b.id)});
}
