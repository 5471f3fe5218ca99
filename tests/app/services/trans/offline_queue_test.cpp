// The offline queue against the cloud simulator's order model: the whole
// flow byte for byte, the order of tasks, the waits on the fake clock, the
// failures of each step and the signed-in user's boundary.

#include <QElapsedTimer>

#include "app/models/tovmar/segment.h"
#include "app/models/tovmar/transcript_file.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "tests/app/services/trans/offline_queue_fixture.h"

namespace offline_queue {
namespace {

// Not a real WAV, just bytes whose place can be told. i * 31 alone would repeat every 256 bytes;
// mixing in i >> 8 makes neighbouring blocks differ, so byte 0 is 0 and byte 256 is 1. A block
// lost or swapped with its neighbour on the way up therefore shows in a comparison.
QByteArray wavBytes(int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) bytes.append(static_cast<char>((i * 31) ^ (i >> 8)));
    return bytes;
}

// A file that can't be opened reads as empty, so a missing transcript fails the comparison with
// the expected bytes instead of stopping the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `readyAfter` counts the polls answered "not ready" before the result: 2 means that the third
// poll gets the transcript, 0 that the first one does.
cloudsim::OrderScript script(int readyAfter, Json transcript) {
    cloudsim::OrderScript s;
    s.readyAfterPolls = readyAfter;
    s.transcript = std::move(transcript);
    return s;
}

// Two groups, so the stored file has a line break segment in it, and an end time of 1200.7, so it
// also passes through the dropping of fractions.
const Json kTranscript{{"issmooth", true},
                       {"datalist", Json::array({sentence(1, 0, 1200.7, "你好"), sentence(2, 1300, 2000, "再见")})}};

// Follows one task from the queue to the stored file, stopping at the first poll to inspect the
// upload and then stepping through the two waits by hand.
TEST_F(OfflineQueueTest, TransServiceUploadsOrdersPollsAndStoresTheSmoothFile) {
    const QByteArray wav = wavBytes(300000);
    const auto project = addProject("rec1", wav);
    addTask(project.id, 1);
    // The script has to be queued before start(), since the run may place its order as soon as the
    // event loop turns.
    m_sim.orders().queueOrder(script(2, kTranscript));
    start();

    // Upload: byte-exact, under the grant's path and query.
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls() == 1; }, 15000));
    const auto grant = m_sim.orders().grants().at(0);
    // The grant is asked for with the file's real size and name, before a byte of it is sent.
    EXPECT_EQ(grant.fileSize, wav.size());
    EXPECT_EQ(grant.fileName, "rec1.wav");
    const auto received = m_sim.received();
    const auto upload = std::find_if(received.begin(), received.end(),
                                     [](const auto& r) { return r.path == cloudsim::kStorageUploadPath; });
    // The checks below dereference the iterator, so the test must end here if no upload arrived.
    ASSERT_NE(upload, received.end());
    EXPECT_TRUE(upload->problem.empty()) << upload->problem;
    EXPECT_EQ(upload->part("file")->content, wav.toStdString());
    EXPECT_EQ(upload->part("path")->content, grant.path);
    EXPECT_EQ(upload->queryValue("signature"), grant.signature);
    // The simulator notes what it finds wrong with a request in `problem`, so this covers the
    // grant, callback, order and poll as well as the upload.
    for (const auto& r : received) EXPECT_TRUE(r.problem.empty()) << r.path << ": " << r.problem;

    // "300008" twice: two 3 s waits on the clock, then the result.
    ASSERT_TRUE(waitingOnClock());
    // One millisecond short of the 3 s wait. The real 100 ms that follow give a poll sent too
    // early the time to arrive and be counted.
    m_clock.advance(2999);
    QTest::qWait(100);
    EXPECT_EQ(polls(), 1);
    m_clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls() == 2; }, 10000));
    // The second wait must be on the fake clock before the clock moves. Advanced any sooner, the
    // 3000 ms would pass before the timer exists and the run would hang.
    ASSERT_TRUE(waitingOnClock());
    m_clock.advance(3000);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(polls(), 3);
    // A finished task's row is deleted, not marked as done.
    EXPECT_TRUE(tasks().isEmpty());

    const auto stored = awaitTask(QuarnUtil::findProjectById(project.id)).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->projectId, "project-1");
    EXPECT_EQ(stored->orderId, QString::fromStdString(m_sim.orders().orders().at(0).orderId));
    const auto files = awaitTask(QuarnUtil::findByProjectInfoId(project.id)).value();
    // The audio record comes first and the transcript is added after it, which the indexes 0 and 1
    // below depend on.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].objectId, QString::fromStdString(m_sim.orders().objects().at(0).objectId));
    EXPECT_EQ(files[1].jsonType, QString("smooth"));
    EXPECT_EQ(files[1].fileName, "rec1_smooth.json");
    // The expected bytes come from the adapter and the encoder themselves, so this checks that the
    // queue stores their output unchanged; what the adapter produces is tested in
    // ist_struct_test.cpp.
    const auto expected = TransService::_structAdapter(*stored, "smooth", IstStruct::fromJson(kTranscript));
    EXPECT_EQ(readAll(files[1].filePath).toStdString(), tovmar::encodeTranscript(expected));
    EXPECT_EQ(files[1].size, readAll(files[1].filePath).size());

    // The order as the service got it.
    const Json order = m_sim.orders().orders().at(0).request;
    EXPECT_EQ(order["orderName"], "rec1");
    EXPECT_EQ(order["language"], "cn");
    // Without a target language the key is still sent, as null.
    EXPECT_TRUE(order["translateLanguage"].is_null());
    EXPECT_EQ(order["files"][0]["duration"], 4000);
}

// A finished transcript is not enough when the project has a target language: the run goes on
// polling until the translation is there too.
TEST_F(OfflineQueueTest, TransServiceWithATargetPollsUntilTheTranslationArrives) {
    const auto project = addProject("rec2", wavBytes(1000), "en", "cn");
    addTask(project.id, 1);
    auto s = script(0, kTranscript);
    s.translation = Json{{"datalist", Json::array({sentence(1, 0, 1000, "hello")})}};
    // The first poll brings the transcript without its translation and the second brings both,
    // hence the two polls expected below.
    s.translationAfterPolls = 1;
    m_sim.orders().queueOrder(s);
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(polls(), 2);
    EXPECT_TRUE(tasks().isEmpty());
    EXPECT_EQ(m_sim.orders().orders().at(0).request["translateLanguage"], "cn");
    QStringList types;
    const auto files = awaitTask(QuarnUtil::findByProjectInfoId(project.id)).value();
    for (const auto& f : files) types << f.jsonType.value_or("");
    // The empty entry is the audio record, which has no jsonType.
    EXPECT_EQ(types, QStringList({"", "smooth", "translation"}));
    const auto translation = TranscriptFile::readTranscript(project.path + "/rec2_translation.json");
    ASSERT_TRUE(translation);
    ASSERT_EQ(translation.value().size(), 1u);
    EXPECT_EQ(translation.value()[0].attributes.shorthandType, QString("1"));
    // The translation's segments carry the project's source language "en", not the target "cn".
    EXPECT_EQ(translation.value()[0].attributes.shorthandLanguage, QString("en"));
}

// The tasks are added as a, b, c, d but must run as b, a, d, by their order values 1, 2 and 3. The
// failed task has the lowest value, 0, so it would come first if its status were not looked at.
TEST_F(OfflineQueueTest, TransTaskManagerRunsTasksByOrderAndSkipsOthers) {
    const auto a = addProject("a", wavBytes(100));
    const auto b = addProject("b", wavBytes(100));
    const auto c = addProject("c", wavBytes(100));
    const auto d = addProject("d", wavBytes(100));
    addTask(a.id, 2);
    addTask(b.id, 1);
    addTask(c.id, 0, "failed");
    addTask(d.id, 3, "processing");  // left by an ended process: pending again at init
    start();
    ASSERT_TRUE(runToEnd());
    const auto orders = m_sim.orders().orders();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].request["orderName"], "b");
    EXPECT_EQ(orders[1].request["orderName"], "a");
    EXPECT_EQ(orders[2].request["orderName"], "d");
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(c.id)}));

    // A second init does nothing; later ticks find nothing and send nothing.
    const size_t before = m_sim.received().size();
    start();
    // Three tick periods pass with just the failed task left, so a tick that picked it up again
    // would show as a new request.
    m_clock.advance(5000 * 3);
    QTest::qWait(200);
    EXPECT_EQ(m_sim.received().size(), before);
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(c.id)}));
}

// Three "not ready" answers keep the run going through three 5 s steps. Each step is long enough
// for the tick to fire while the run is still on.
TEST_F(OfflineQueueTest, TransTaskManagerTickDuringARunStartsNothing) {
    const auto a = addProject("a", wavBytes(100));
    addTask(a.id, 1);
    cloudsim::OrderScript s;
    s.readyAfterPolls = 3;
    m_sim.orders().queueOrder(s);
    start();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitingOnClock());
        m_clock.advance(5000);  // a tick and a poll's wait
    }
    ASSERT_TRUE(runToEnd());
    // A second run for the same task would have asked for a grant and placed an order of its own.
    EXPECT_EQ(requests(kGrant), 1);
    EXPECT_EQ(requests(kOrders), 1);
}

// Such tasks have nothing to retry: their rows are removed, not marked "failed", and no request
// goes out.
TEST_F(OfflineQueueTest, TransTaskManagerEndsTasksWithoutProjectOrAudioUnsent) {
    auto noAudio = addProject("n", wavBytes(10));
    // The WAV file stays on disk; it is the missing record that ends the task.
    sql("DELETE FROM FileInfo WHERE projectInfoId = " + std::to_string(noAudio.id));
    addTask(noAudio.id, 1);
    addTask(424242, 2);  // its project is gone
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tasks().isEmpty());
    EXPECT_TRUE(m_sim.received().empty());
}

// Each step's fault fails the attempt: three attempts 2 s and 4 s apart,
// three grant requests, the task "failed".
struct StepFaultCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    cloudsim::OrderStep step;
    cloudsim::FaultKind kind;
};

class OfflineQueueFaults : public OfflineQueueTest, public ::testing::WithParamInterface<StepFaultCase> {};

// Counts attempts by their grant requests, which works for a fault in a later step too, because a
// new attempt starts over from the grant instead of resuming where the last one broke.
TEST_P(OfflineQueueFaults, ThreeAttemptsThenFailed) {
    // Network timeouts run in real time, not on the fake clock. Short ones keep the steps that
    // never answer from slowing the test.
    HttpUtil::instance().setTimeouts({5000, 400, 400});
    const auto a = addProject("a", wavBytes(2000));
    addTask(a.id, 1);
    m_sim.orders().setFault(GetParam().step, {GetParam().kind});
    start();
    ASSERT_TRUE(waitingOnClock());
    // waitingOnClock() is also true once a run has ended, so this makes sure that the first
    // failure led to a wait and not to the end.
    ASSERT_TRUE(manager().running());
    EXPECT_EQ(requests(kGrant), 1);
    // 1999 ms must not start the second attempt and one more must. The same pair of steps, 3999
    // and 1, checks the longer second wait.
    m_clock.advance(1999);
    QTest::qWait(100);
    EXPECT_EQ(requests(kGrant), 1);
    m_clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests(kGrant) == 2; }, 10000));
    ASSERT_TRUE(waitingOnClock());
    m_clock.advance(3999);
    QTest::qWait(100);
    EXPECT_EQ(requests(kGrant), 2);
    m_clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests(kGrant) == 3; }, 10000));
    // The clock is not advanced again: after the third failure there is no further wait, and the
    // task is marked at once.
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(requests(kGrant), 3);
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(a.id)}));
}

// Covers all five steps, from the grant to the result, so a step that swallowed its error would
// show up under its own name.
INSTANTIATE_TEST_SUITE_P(
    EachStep, OfflineQueueFaults,
    ::testing::Values(StepFaultCase{"grantRefused", cloudsim::OrderStep::authorization, cloudsim::FaultKind::refuse},
                      StepFaultCase{"grant500", cloudsim::OrderStep::authorization, cloudsim::FaultKind::http500},
                      StepFaultCase{"uploadRefused", cloudsim::OrderStep::upload, cloudsim::FaultKind::refuse},
                      StepFaultCase{"uploadDropped", cloudsim::OrderStep::upload, cloudsim::FaultKind::drop},
                      StepFaultCase{"callbackRefused", cloudsim::OrderStep::callback, cloudsim::FaultKind::refuse},
                      StepFaultCase{"callbackSilent", cloudsim::OrderStep::callback, cloudsim::FaultKind::silent},
                      StepFaultCase{"orderRefused", cloudsim::OrderStep::create, cloudsim::FaultKind::refuse},
                      StepFaultCase{"order500", cloudsim::OrderStep::create, cloudsim::FaultKind::http500},
                      StepFaultCase{"resultRefused", cloudsim::OrderStep::result, cloudsim::FaultKind::refuse},
                      StepFaultCase{"resultDropped", cloudsim::OrderStep::result, cloudsim::FaultKind::drop}),
    [](const auto& info) { return std::string(info.param.name); });

// The missing language is noticed after the grant has been asked for, so each of the three
// attempts costs a grant request but none places an order.
TEST_F(OfflineQueueTest, TransServiceWithoutSourceLanguageFailsBeforeTheOrder) {
    const auto a = addProject("a", wavBytes(100), std::nullopt);
    addTask(a.id, 1);
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(requests(kGrant), 3);
    EXPECT_EQ(requests(kOrders), 0);
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(a.id)}));
}

TEST_F(OfflineQueueTest, TransServiceUnwritableTranscriptIsNotCompleted) {
    const auto a = addProject("a", wavBytes(100));
    ASSERT_TRUE(QDir().mkpath(a.path + "/a_smooth.json"));  // the file cannot be written where a folder stands
    addTask(a.id, 1);
    start();
    ASSERT_TRUE(runToEnd());
    // The failure comes after the result has arrived, and a retry does not reuse it: each attempt
    // places a new order.
    EXPECT_EQ(requests(kOrders), 3);
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(a.id)}));
}

// A task that runs out its poll limit three times must not block the one behind it.
TEST_F(OfflineQueueTest, TransServicePollLimitFailsTheAttemptAndTheQueueMovesOn) {
    const auto a = addProject("a", wavBytes(100));
    const auto b = addProject("b", wavBytes(100));
    addTask(a.id, 1);
    addTask(b.id, 2);
    // The three scripts are used up by the three attempts of `a`. The order for `b` then gets the
    // simulator's default, which is ready at its first poll.
    queueOrdersThatNeverFinish(10000);
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(m_sim.orders().orders().size(), 4u);
    // With a 10 s limit, the poll at 9 s is still inside it and so another 3 s wait follows; the
    // poll at 12 s is past it and ends the attempt.
    EXPECT_EQ(polls(), 3 * 5 + 1);  // 0, 3, 6, 9 and 12 s per attempt, then b's first
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(a.id)}));
}

// The limit counts the time waited, so setting the computer's clock an hour
// either way during an attempt neither ends it at once nor keeps it going.
class OfflineQueueClockStep : public OfflineQueueTest, public ::testing::WithParamInterface<int> {};

// A limit taken from the time of day would break both ways: an hour forward would cut the first
// attempt short, and an hour back would keep it polling beyond the 200 steps of runToEnd().
TEST_P(OfflineQueueClockStep, TransServicePollLimitIgnoresAWallClockStep) {
    const auto a = addProject("a", wavBytes(100));
    addTask(a.id, 1);
    queueOrdersThatNeverFinish(10000);
    start();
    // The step has to fall inside an attempt, after its time has begun to count, so the test waits
    // for the first poll.
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls() > 0; }, 15000));
    m_clock.set(m_clock.now().addSecs(GetParam()));
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(polls(), 3 * 5);  // 0, 3, 6, 9 and 12 s per attempt, as without the step
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(a.id)}));
}

INSTANTIATE_TEST_SUITE_P(Steps, OfflineQueueClockStep, ::testing::Values(3600, -3600));

// The file outside exists and can be read, so the refusal can come just from where it lies.
TEST_F(OfflineQueueTest, TransServiceReadsOnlyAudioInsideTheProjectFolder) {
    const auto a = addProject("a", wavBytes(100));
    QTemporaryDir outside;
    QFile secret(outside.filePath("secret.wav"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    // Closing writes the content out, so the file is complete before the queue looks at it.
    secret.close();
    sql("UPDATE FileInfo SET filePath = '" + secret.fileName().toStdString() +
        "' WHERE projectInfoId = " + std::to_string(a.id));
    addTask(a.id, 1);
    start();
    ASSERT_TRUE(runToEnd());
    // Not even a grant is requested, so the path is checked before the first network step. Unlike
    // a task without an audio record, this one stays behind as "failed".
    EXPECT_TRUE(m_sim.received().empty());
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(a.id)}));
}

// A task runs just when both it and its project belong to the user signed in. Two of the three
// tasks mix two users and must stay pending whoever signs in; the third belongs wholly to the
// other user.
TEST_F(OfflineQueueTest, OfflineQueueTakesOnlyTheSignedInUsersTasks) {
    const auto mine = addProject("mine", wavBytes(100));
    const auto theirs = addProject("theirs", wavBytes(100), "cn", std::nullopt, "2000002");
    addTask(theirs.id, 0);                      // my task, another user's project
    addTask(mine.id, 1, "pending", "2000002");  // another user's task
    const auto own = addProject("own", wavBytes(100), "cn", std::nullopt, "2000002");
    addTask(own.id, 2, "pending", "2000002");  // the other user's own task
    // Signing out before start() means that init and its first look at the queue also happen
    // without a user.
    UserInfo::instance().clear();
    start();
    m_clock.advance(5000 * 2);
    QTest::qWait(200);
    EXPECT_TRUE(m_sim.received().empty());  // signed out: nothing sent

    signIn();
    // Signing in does not start a run by itself here; the next tick does.
    m_clock.advance(5000);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(m_sim.received().empty());
    const QStringList untouched{"pending@" + QString::number(theirs.id), "pending@" + QString::number(mine.id)};
    // The tasks are left as "pending", not "failed", so they remain available to a user who may
    // run them.
    EXPECT_EQ(tasks(), untouched + QStringList({"pending@" + QString::number(own.id)}));

    // The other user signs in: only their own task runs.
    UserInfo::instance().userId = "2000002";
    m_clock.advance(5000);
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(m_sim.orders().orders().size(), 1u);  // not the task that names my project
    EXPECT_EQ(m_sim.orders().orders()[0].request["orderName"], "own");
    EXPECT_EQ(tasks(), untouched);
}

// The run is caught in its 3 s wait between two polls. When the wait is over it must see that the
// user is gone and end without another request.
TEST_F(OfflineQueueTest, OfflineQueueSignOutMidPollStopsTheRun) {
    const auto a = addProject("a", wavBytes(100));
    addTask(a.id, 1);
    cloudsim::OrderScript never;
    never.neverReady = true;
    m_sim.orders().queueOrder(never);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls() == 1; }, 15000));
    ASSERT_TRUE(waitingOnClock());
    UserInfo::instance().clear();
    // Taken while the run is waiting, so no request is under way that could raise the count later.
    const size_t before = m_sim.received().size();
    m_clock.advance(3000);
    ASSERT_TRUE(runEnded());
    // Four more ticks go by signed out, which must not pick the task up again.
    m_clock.advance(20000);
    QTest::qWait(200);
    EXPECT_EQ(m_sim.received().size(), before);
    // Back to "pending" and not "failed": signing out doesn't use up the task's attempts.
    EXPECT_EQ(tasks(), QStringList({"pending@" + QString::number(a.id)}));

    // Signed in again, the task runs afresh.
    signIn();
    // The script that never finishes was taken by the first order. The new run places a second
    // order, which gets this default and is ready at once.
    m_sim.orders().setDefaultScript(script(0, kTranscript));
    m_clock.advance(5000);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tasks().isEmpty());
}

}  // namespace
}  // namespace offline_queue

namespace offline_queue {
namespace {

// Uploads are watched by the stall time, not the overall deadline (scaled
// down here); no log line carries the grant's signed query.
class OfflineQueueUpload : public OfflineQueueTest {
protected:
    // The base comes first because it makes the support folder that the log goes into. The second
    // timeout is the overall deadline, 800 ms, and the third the stall time, 1500 ms.
    void SetUp() override {
        OfflineQueueTest::SetUp();
        HttpUtil::instance().setTimeouts({5000, 800, 1500});
        LogUtil::resetForTesting();
        LogUtil::init(m_support.filePath("logs"), true);
    }
    // The log is closed before the base clears the support path, and the folder holding it is
    // removed later still, with the fixture's members.
    void TearDown() override {
        LogUtil::dispose();
        LogUtil::resetForTesting();
        OfflineQueueTest::TearDown();
    }
    // Every line written: the service clients' (captured by the fixture) and the log file's.
    QString allLogLines() {
        // Lines may still be buffered, so they are flushed before the file is read.
        LogUtil::flush();
        return m_log.join('\n') + '\n' + QString::fromUtf8(readAll(LogUtil::currentFilePath()));
    }
    void expectNoGrantValueLogged() {
        const QString log = allLogLines();
        // An empty log would pass the search below without proving anything.
        EXPECT_FALSE(log.isEmpty());
        for (const auto& g : m_sim.orders().grants())
            for (const std::string& value : {g.accessKeyId, g.signature, g.uuid})
                EXPECT_FALSE(log.contains(QString::fromStdString(value))) << value;
    }
};

// Sending that takes longer than the overall deadline must not be cut off as long as data keeps
// moving.
TEST_F(OfflineQueueUpload, ThrottledUploadOutlastingTheOverallDeadlineCompletes) {
    // About 4 s of reading at 1.5 MB/s; whatever the socket buffers take at
    // once is read within the 3 s stall time.
    HttpUtil::instance().setTimeouts({5000, 800, 3000});
    // 6 << 20 is 6291456 bytes; at 3u << 19, or 1572864 bytes a second, reading them takes 4 s.
    const QByteArray wav = wavBytes(6 << 20);
    const auto a = addProject("big", wav);
    addTask(a.id, 1);
    m_sim.orders().setFault(cloudsim::OrderStep::upload, {cloudsim::FaultKind::throttle, "", 0, 3u << 19}, 1);
    // Measures real time, because the transfer does not run on the fake clock.
    QElapsedTimer timer;
    timer.start();
    start();
    ASSERT_TRUE(runToEnd()) << allLogLines().toStdString();
    EXPECT_GT(timer.elapsed(), 3000);  // far past the 800 ms overall deadline
    EXPECT_TRUE(tasks().isEmpty());
    ASSERT_EQ(m_sim.orders().objects().size(), 1u);
    EXPECT_EQ(m_sim.orders().objects()[0].size, static_cast<std::size_t>(wav.size()));
    expectNoGrantValueLogged();
}

// The opposite case: when the upload makes no progress, the stall time ends each of the three
// attempts, and the waits between them pass on the fake clock.
TEST_F(OfflineQueueUpload, StalledUploadFailsAtTheStallTime) {
    const auto a = addProject("big", wavBytes(24 << 20));
    addTask(a.id, 1);
    m_sim.orders().setFault(cloudsim::OrderStep::upload, {cloudsim::FaultKind::silent});
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(requests(kGrant), 3);
    // No object may be left on the simulator's side from an upload that was given up.
    EXPECT_TRUE(m_sim.orders().objects().empty());
    EXPECT_EQ(tasks(), QStringList({"failed@" + QString::number(a.id)}));
    // Shows that the failure was in fact logged, so the search for grant values that follows
    // covers the error lines too.
    EXPECT_TRUE(allLogLines().contains("kivApi: 请求失败: "));
    expectNoGrantValueLogged();
}

}  // namespace
}  // namespace offline_queue
