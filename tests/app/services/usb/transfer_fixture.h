/*
 * Sets up sends against a simulated recorder and gives tests two ways to run one: awaited to its
 * result, or started in the background while the test watches the recorder, the database and what
 * the hooks recorded. SetUp swaps the singleton service's hooks and delays and selects the
 * simulator; TearDown waits for background sends before it puts the hooks back, because the
 * replacements write into the fixture. A test that expects a protocol violation has to take it
 * from the simulator before TearDown, which fails on what is left.
 */
#pragma once
// A recorder selected, the transfer service's dialog, toast and keep-awake
// replaced by recorders of what they were asked, and sends that run in the
// background while a test goes on.

#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include "app/models/usb/pcm_data.h"
#include "app/services/usb/usb_transfer_file_service.h"
#include "tests/app/services/usb/usb_link_fixture.h"

using namespace std::chrono_literals;
using ostrasim::Fault;

inline constexpr int kChunk = static_cast<int>(usb::PcmData::kChunkSize);

inline QByteArray bytesOf(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), v.size());
}

using SendResult = engine::Result<int>;

// A send that runs on while the test goes on; its result lands in `out`.
inline QCoro::Task<void> sendInto(quarn::ProjectInfo project,
                                  std::shared_ptr<UsbTransferFileAbortController> controller,
                                  std::optional<SendResult>* out) {
    out->emplace(co_await UsbTransferFileService::instance().send(std::move(project), std::move(controller)));
}

inline std::string abortedText(int64_t projectId) {
    return "projectId:" + std::to_string(projectId) + " transfer aborted";
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& service = UsbTransferFileService::instance();
        m_savedHooks = service.hooks();
        // The delays live in the shared service, so they are set here for each test; a test that
        // needs other limits changes them afterwards.
        service.delays() = TransferDelays{5ms, 500ms, 500ms};
        service.hooks().showWarning = [this](const QString& text) { toasts << text; };
        service.hooks().showCommonDialog = [this](const QString& message, std::function<void()> onCancel,
                                                  std::function<void()> onKeepBoth,
                                                  std::function<void()> onReplace) -> QCoro::Task<bool> {
            dialogs << message;
            // The callback runs before the dialog's answer is returned, and the answer is false
            // just for cancel.
            if (dialogChoice == "cancel") onCancel();
            if (dialogChoice == "keepBoth") onKeepBoth();
            if (dialogChoice == "replace") onReplace();
            co_return dialogChoice != "cancel";
        };
        service.hooks().beginBackgroundTask = [this]() -> QCoro::Task<void> {
            ++awake;
            ++begun;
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
        // qWaitFor keeps the event loop turning, which the background coroutines need to finish;
        // the hooks they use capture this fixture.
        EXPECT_TRUE(QTest::qWaitFor([] { return UsbTransferFileService::instance().runningSends() == 0; }, 5000));
        UsbTransferFileService::instance().hooks() = m_savedHooks;
        EXPECT_EQ(awake, 0) << "the keep-awake is always released";
        const auto violations = sim->violations();
        // front() is evaluated only when the expectation fails, so an empty list is not read.
        EXPECT_TRUE(violations.empty()) << violations.front();
    }

    engine::Result<int> send(const quarn::ProjectInfo& project,
                             std::shared_ptr<UsbTransferFileAbortController> controller = nullptr) {
        if (!controller) controller = std::make_shared<UsbTransferFileAbortController>();
        return awaitTask(UsbTransferFileService::instance().send(project, controller));
    }
    // A send of `project` running in the background.
    std::optional<SendResult>& start(const quarn::ProjectInfo& project,
                                     std::shared_ptr<UsbTransferFileAbortController> controller) {
        // Each result gets its own heap slot: the coroutine keeps the pointer and the caller the
        // reference, and both stay valid when m_running grows.
        m_running.push_back(std::make_unique<std::optional<SendResult>>());
        auto* out = m_running.back().get();
        m_tasks.push_back(sendInto(project, std::move(controller), out));
        return *out;
    }
    // A recording long enough to abort, its acknowledgements slowed down.
    quarn::ProjectInfo longRecording(const QString& name) {
        // 200 acknowledgements held back 20 ms each keep the send going for about 4 s, time enough
        // for an abort in the middle.
        sim->scriptPcm(std::vector<ostrasim::ReplyFault>(200, {Fault::Late, 20}));
        return link.addProject(name, pcmOf(kChunk * 200));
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
    // A balance, up at begin and down at end, where begun just counts the begins.
    int awake = 0;
    int begun = 0;
    UsbTransferFileService::Hooks m_savedHooks;
    std::vector<std::unique_ptr<std::optional<SendResult>>> m_running;
    std::vector<QCoro::Task<void>> m_tasks;
};
