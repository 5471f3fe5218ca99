// Recording transfer to a simulated recorder: the worker's frames as the
// recorder sees them, what lands in the database, the conflict dialog, the
// abort and the recorder that goes away.

#include <QTimer>

#include "app/models/usb/pcm_data.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/usb_service.h"
#include "app/services/usb/usb_transfer_file_service.h"
#include "tests/app/services/usb/usb_link_fixture.h"

using namespace std::chrono_literals;
using ostrasim::Fault;

namespace {

constexpr int kChunk = static_cast<int>(usb::PcmData::kChunkSize);

QByteArray bytesOf(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), v.size());
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& service = UsbTransferFileService::instance();
        m_savedHooks = service.hooks();
        service.delays() = TransferDelays{5ms, 500ms, 500ms};
        service.hooks().showWarning = [this](const QString& text) { toasts << text; };
        service.hooks().showCommonDialog = [this](const QString& message, std::function<void()> onCancel,
                                                  std::function<void()> onKeepBoth,
                                                  std::function<void()> onReplace) -> QCoro::Task<bool> {
            dialogs << message;
            if (dialogChoice == "cancel") onCancel();
            if (dialogChoice == "keepBoth") onKeepBoth();
            if (dialogChoice == "replace") onReplace();
            co_return dialogChoice != "cancel";
        };
        service.hooks().beginBackgroundTask = [this]() -> QCoro::Task<void> {
            ++awake;
            co_return;
        };
        service.hooks().endBackgroundTask = [this]() -> QCoro::Task<void> {
            --awake;
            co_return;
        };
        sim = link.plug("rec");
        link.select(*sim);
    }
    void TearDown() override {
        UsbTransferFileService::instance().hooks() = m_savedHooks;
        EXPECT_EQ(awake, 0) << "the keep-awake is always released";
        const auto violations = sim->violations();
        EXPECT_TRUE(violations.empty()) << violations.front();
    }

    engine::Result<int> send(const quarn::ProjectInfo& project,
                             std::shared_ptr<UsbTransferFileAbortController> controller = nullptr) {
        if (!controller) controller = std::make_shared<UsbTransferFileAbortController>();
        return awaitTask(UsbTransferFileService::instance().send(project, controller));
    }
    std::vector<int> controls() const {
        auto transfers = sim->transfers();
        return transfers.empty() ? std::vector<int>{} : transfers.back().controls;
    }
    size_t controlCommands(int opt) const {
        size_t n = 0;
        for (const auto& c : sim->commands()) n += c.value("opt", 0) == opt;
        return n;
    }

    UsbLink link;
    std::unique_ptr<ostrasim::OstraSimulator> sim;
    QStringList toasts, dialogs;
    QString dialogChoice = "cancel";
    int awake = 0;
    UsbTransferFileService::Hooks m_savedHooks;
};

// --- the data stage ---

struct SizeCase {
    int pcmBytes;
    size_t frames;
};
class TransferSizeTest : public TransferTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TransferSizeTest, TheWavArrivesByteExactBetweenStartAndEnd) {
    const QByteArray pcm = pcmOf(GetParam().pcmBytes);
    const auto project = link.addProject("会议 01", pcm);
    const auto result = send(project);
    ASSERT_TRUE(result) << result.error().c_str();
    EXPECT_EQ(result.value(), 0);
    EXPECT_EQ(sim->pcmFrames(), GetParam().frames);
    ASSERT_EQ(sim->transfers().size(), 1u);
    const auto t = sim->transfers().back();
    EXPECT_EQ(t.fileName, "会议_01.pcm") << "the name is sanitised";
    EXPECT_EQ(t.realtime, 0);
    EXPECT_EQ(t.controls, (std::vector<int>{0, 3}));
    EXPECT_FALSE(t.keepOldFile.has_value());
    EXPECT_EQ(bytesOf(t.pcm), pcm);
    const auto stored = link.project(project.id);
    EXPECT_EQ(stored.transferProgress, 2);
    if (GetParam().frames > 0) {
        EXPECT_GT(stored.transferPercent, 0);
        EXPECT_LE(stored.transferPercent, 100);
    }
    EXPECT_FALSE(BusyPorts::instance().isBusy(sim->path())) << "the port is released with the send";
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferSizeTest,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{kChunk * 3 + 1, 4}, SizeCase{kChunk * 2, 2}));

// --- retries of one chunk ---

struct RetryCase {
    const char* name;
    std::vector<int> statuses;
    std::vector<Fault> faults;
    size_t frames;   // sent for a one-chunk recording
    bool delivered;  // the chunk acknowledged with 0
    int lost;        // counted lost: only a chunk that used up its four sends
};
class TransferRetryTest : public TransferTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TransferRetryTest, AChunkIsSentAtMostFourTimesAndNeverAfterGivingUp) {
    const auto& c = GetParam();
    sim->scriptPcmStatus(c.statuses);
    std::vector<ostrasim::ReplyFault> faults;
    for (Fault f : c.faults) faults.push_back({f});
    sim->scriptPcm(faults);
    const auto project = link.addProject("one", pcmOf(kChunk));
    ASSERT_TRUE(send(project));
    EXPECT_EQ(sim->pcmFrames(), c.frames);
    EXPECT_EQ(sim->transfers().back().pcm.size(), c.delivered ? size_t(kChunk) : 0u);
    EXPECT_EQ(controls(), (std::vector<int>{0, 3})) << "the end command follows whatever happened";
    EXPECT_EQ(link.lines("Lost packets: " + QString::number(c.lost)).size(), 1) << link.log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, TransferRetryTest,
                         ::testing::Values(RetryCase{"ack", {}, {}, 1, true, 0},
                                           RetryCase{"delayed", {10000}, {}, 2, true, 0},
                                           RetryCase{"immediate", {10001, 10001, 10001}, {}, 4, true, 0},
                                           RetryCase{"gaveUp", {10001, 10001, 10001, 10001}, {}, 4, false, 1},
                                           RetryCase{"empty", {}, {Fault::Silence}, 2, true, 0},
                                           RetryCase{"unreadable", {}, {Fault::BadCrc, Fault::BadCrc}, 3, true, 0},
                                           RetryCase{"other", {7}, {}, 1, false, 0},
                                           RetryCase{"textStatus", {}, {Fault::WrongTypes}, 1, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- status check and conflict ---

struct ConflictCase {
    const char* name;
    int statusErr;
    int64_t earlierProgress;
    QString choice;
    int result;
    int dialogs;
    std::optional<int> keepOld;
    int64_t storedProgress;
    int toasts;
};
class TransferConflictTest : public TransferTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(TransferConflictTest, TheStatusCheckDecidesAndTheChoiceTravelsInBothControls) {
    const auto& c = GetParam();
    auto device = ostrasim::DeviceProfile{};
    device.statusErrCode = c.statusErr;
    sim->setDevice(device);
    dialogChoice = c.choice;
    const auto project = link.addProject("dup", pcmOf(100), c.earlierProgress);
    const auto result = send(project);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), c.result);
    EXPECT_EQ(dialogs.size(), c.dialogs);
    if (c.dialogs) {
        EXPECT_EQ(dialogs.front(),
                  QString::fromUtf8("Ostra设备已存在名为“dup”的文件，你要使用正在传输的文件进行替换吗？"));
    }
    EXPECT_EQ(toasts.size(), c.toasts);
    if (c.result == 0) {
        const auto t = sim->transfers().back();
        EXPECT_EQ(t.keepOldFile, c.keepOld);
        size_t withKeep = 0;
        for (const auto& cmd : sim->commands())
            if (cmd.value("opt", 0) == 72028) withKeep += cmd.contains("keep_old_file");
        EXPECT_EQ(withKeep, c.keepOld ? 2u : 0u) << "start and end alike";
    } else {
        EXPECT_EQ(controlCommands(72028), 0u);
    }
    EXPECT_EQ(link.project(project.id).transferProgress, c.storedProgress);
}

INSTANTIATE_TEST_SUITE_P(Table, TransferConflictTest,
                         ::testing::Values(ConflictCase{"ready", 0, 0, "cancel", 0, 0, std::nullopt, 2, 0},
                                           ConflictCase{"recording", 1, 0, "cancel", 20000, 0, std::nullopt, -1, 1},
                                           ConflictCase{"cancel", 2, 2, "cancel", 20000, 1, std::nullopt, 2, 0},
                                           ConflictCase{"keepBoth", 2, 0, "keepBoth", 0, 1, 1, 2, 0},
                                           ConflictCase{"replace", 2, 0, "replace", 0, 1, 0, 2, 0},
                                           ConflictCase{"retryOfFailed", 2, -1, "cancel", 0, 0, std::nullopt, 2, 0},
                                           ConflictCase{"otherCode", 9, 0, "cancel", 0, 0, std::nullopt, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, RefusedBeforeAnyFrame) {
    const auto noWav = link.addProject("nowav", {}, 0, false);
    auto result = send(noWav);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), 10000);
    EXPECT_EQ(link.project(noWav.id).transferProgress, -1);

    const auto project = link.addProject("nodevice", pcmOf(10));
    link.state->updateSelectedDevice(std::nullopt);
    link.state->updateDeviceList({});
    result = send(project);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), 20000);
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
    EXPECT_TRUE(sim->commands().empty());

    auto silent = ostrasim::DeviceProfile{};
    link.select(*sim);
    sim->scriptCommand(72028, {{Fault::Silence}, {Fault::Silence}, {Fault::Silence}});
    result = send(project);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), 20000) << "three silent starts break off";
    EXPECT_EQ(controlCommands(72028), 3u);
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
}

// --- abort and a recorder that goes away ---

struct AbortCase {
    const char* name;
    int64_t storedBeforeAbort;  // what the project holds when the abort comes
    int64_t expected;
};
class TransferAbortTest : public TransferTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(TransferAbortTest, NoFrameAfterTheAbortAndTheAbortsProgressStands) {
    std::vector<ostrasim::ReplyFault> slow(200, {Fault::Late, 20});
    sim->scriptPcm(slow);
    const auto project = link.addProject("long", pcmOf(kChunk * 200));
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    std::optional<engine::Result<int>> result;
    auto task = [](auto project, auto controller, auto* out) -> QCoro::Task<void> {
        out->emplace(co_await UsbTransferFileService::instance().send(project, controller));
    }(project, controller, &result);
    ASSERT_TRUE(sim->waitForPcmFrames(3, 5s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.project(project.id).transferProgress == 1; }, 5000));
    if (GetParam().storedBeforeAbort == 2)
        awaitTask(QuarnUtil::updateProjectAttributes(project.id, std::nullopt, std::nullopt, 2));
    awaitTask(controller->abort());
    const size_t framesAtAbort = sim->pcmFrames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(*result);
    EXPECT_EQ(result->error(), "projectId:" + std::to_string(project.id) + " transfer aborted");
    QTest::qWait(150);  // anything the worker still had queued
    EXPECT_EQ(sim->pcmFrames(), framesAtAbort);
    EXPECT_EQ(controls(), (std::vector<int>{0})) << "no end command after an abort";
    const auto stored = link.project(project.id);
    EXPECT_EQ(stored.transferProgress, GetParam().expected);
    EXPECT_EQ(stored.transferPercent, 0);
    EXPECT_EQ(stored.transferSpeedBps, 0);
    EXPECT_EQ(UsbTransferFileService::instance().runningSends(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TransferAbortTest,
                         ::testing::Values(AbortCase{"running", 1, -1}, AbortCase{"finished", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, AnAbortWhileTheDialogIsOpenStopsTheWorkerAndTheLateChoiceIsLost) {
    auto device = ostrasim::DeviceProfile{};
    device.statusErrCode = 2;
    sim->setDevice(device);
    std::function<void()> later;
    UsbTransferFileService::instance().hooks().showCommonDialog =
        [&](const QString&, std::function<void()>, std::function<void()>,
            std::function<void()> onReplace) -> QCoro::Task<bool> {
        later = onReplace;
        co_return true;
    };
    const auto project = link.addProject("dialog", pcmOf(10));
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    std::optional<engine::Result<int>> result;
    auto task = [](auto project, auto controller, auto* out) -> QCoro::Task<void> {
        out->emplace(co_await UsbTransferFileService::instance().send(project, controller));
    }(project, controller, &result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(later); }, 5000));
    awaitTask(controller->abort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    later();
    QTest::qWait(100);
    EXPECT_EQ(controlCommands(72028), 0u);
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
}

TEST_F(TransferTest, UnpluggingTheOnlyRecorderAbortsWithOneToast) {
    std::vector<ostrasim::ReplyFault> slow(200, {Fault::Late, 20});
    sim->scriptPcm(slow);
    const auto project = link.addProject("unplug", pcmOf(kChunk * 200));
    std::optional<engine::Result<int>> result;
    auto task = [](auto project, auto* out) -> QCoro::Task<void> {
        out->emplace(co_await UsbTransferFileService::instance().send(
            project, std::make_shared<UsbTransferFileAbortController>()));
    }(project, &result);
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    sim->unplug();
    UsbService::instance().handleDeviceDetached(sim->path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(*result);
    QTest::qWait(50);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8("设备连接异常，文件传输中断。")});
    EXPECT_EQ(link.project(project.id).transferProgress, -1);
}

TEST(TransferFigures, NeverDivideByZero) {
    EXPECT_EQ(IsolatedTransfer::lossRate(0, 0), 0.0);
    EXPECT_EQ(IsolatedTransfer::lossRate(1, 4), 25.0);
    EXPECT_EQ(IsolatedTransfer::speedKBps(0, 1.0), 0.0);
    EXPECT_EQ(IsolatedTransfer::speedKBps(4, 0.0), 0.0);
    EXPECT_EQ(IsolatedTransfer::speedKBps(4, 2.0), 5.0);
}

}  // namespace
