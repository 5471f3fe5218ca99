/*
 * Gives a test one simulated recorder, a stored project and a stream whose hooks write into
 * members that the test reads. SetUp plugs in and selects the recorder; a test that wants its own
 * delays calls makeStream before init, which otherwise makes a stream with testDelays. The
 * wrappers init, end and exit wait for their coroutine to finish. Bytes passed through the
 * fixture's send are also kept in sent, to be compared with the audio in lastTransfer. TearDown
 * destroys the stream first and then checks that its port is released and the simulator saw no
 * violations.
 */
#pragma once
// A live stream to one simulated recorder: the device link's test ground
// (usb_link_fixture.h), a recording's project, and the stream with its toast
// and dialog seen by the test.

#include <QElapsedTimer>

#include <map>

#include "app/framework/task.h"
#include "app/models/usb/native_usb_util.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/pcm_stream_service.h"
#include "app/utils/file_util.h"
#include "tests/app/services/usb/usb_link_fixture.h"

using namespace std::chrono_literals;

inline constexpr int kPcmChunk = static_cast<int>(usb::PcmData::kChunkSize);

// Cuts the first bytes off a longer signal so that successive calls continue each other:
// pcmBytes(1000, 3000) gives bytes 3000 to 3999 of pcmOf(4000).
inline std::vector<uint8_t> pcmBytes(int size, int from = 0) {
    const QByteArray pcm = pcmOf(from + size).mid(from);
    return std::vector<uint8_t>(pcm.begin(), pcm.end());
}

class PcmStreamTest : public ::testing::Test {
protected:
    // Fast enough for tests; the limits stay far above a working exchange.
    static UsbTransferPcmService::Delays testDelays() { return {5000ms, 10000ms}; }

    void SetUp() override {
        sim = link.plug("rec");
        ASSERT_TRUE(sim);
        link.select(*sim);
        project = link.addProject("会议 1", {}, 0, false);
    }
    void TearDown() override {
        stream.reset();
        EXPECT_FALSE(BusyPorts::instance().isBusy(sim->path())) << "the stream releases its port";
        const auto violations = sim->violations();
        // The message is evaluated only if the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(violations.empty()) << violations.front();
    }

    UsbTransferPcmService& makeStream(UsbTransferPcmService::Delays delays = testDelays()) {
        UsbTransferPcmService::Hooks hooks;
        hooks.showWarning = [this](const QString& text, std::chrono::milliseconds duration) {
            toasts << text;
            toastDuration = duration;
        };
        hooks.showCommonDialog = [this](const QString& message, std::function<void()> onCancel,
                                        std::function<void()> onKeepBoth,
                                        std::function<void()> onReplace) -> QCoro::Task<bool> {
            dialogs << message;
            const std::map<QString, std::function<void()>> actions{
                {"cancel", onCancel}, {"keepBoth", onKeepBoth}, {"replace", onReplace}};
            // A choice that is not in the map presses no button and returns false, like cancel;
            // keepBoth and replace run their callback and return true.
            const auto action = actions.find(dialogChoice);
            if (action != actions.end()) action->second();
            co_return action != actions.end() && dialogChoice != "cancel";
        };
        stream = std::make_unique<UsbTransferPcmService>(delays, hooks);
        return *stream;
    }

    bool init() {
        if (!stream) makeStream();
        return awaitTask(stream->init(project, [this] {
            ++exists;
            if (onExist) onExist();
        }));
    }
    bool end() { return awaitTask(stream->end()); }
    bool exit() { return awaitTask(stream->exit()); }

    // Sends and remembers what was sent.
    void send(int size) {
        // The bytes sent so far are the offset of the next ones. Audio that must not count as sent
        // goes to stream->send directly.
        const auto pcm = pcmBytes(size, static_cast<int>(sent.size()));
        sent.insert(sent.end(), pcm.begin(), pcm.end());
        stream->send(pcm);
    }
    bool waitForPackets(int64_t count) {
        return QTest::qWaitFor([&] { return stream->packets() >= count; }, 10000);
    }
    // Nobody holds the port: it opens again.
    bool portIsFree() const {
        const auto opened = NativeUsbUtil::open(sim->path());
        const bool free = opened && opened.value();
        if (free) NativeUsbUtil::close(sim->path());
        return free;
    }
    ostrasim::Transfer lastTransfer() const {
        const auto transfers = sim->transfers();
        return transfers.empty() ? ostrasim::Transfer{} : transfers.back();
    }
    size_t commandCount(int opt) const {
        size_t n = 0;
        // The comparison adds 1 or 0; a command without opt counts as opt 0.
        for (const auto& c : sim->commands()) n += c.value("opt", 0) == opt;
        return n;
    }
    std::string expectedFileName() const {
        return (FileUtil::sanitizeFileName(project.fileName) + ".pcm").toStdString();
    }
    // Reads the stored project by its id, not the fixture's copy taken in SetUp.
    int64_t storedProgress() { return link.project(project.id).transferProgress; }

    UsbLink link;
    std::unique_ptr<ostrasim::OstraSimulator> sim;
    quarn::ProjectInfo project;
    // Its hooks write to members declared further down, which are destroyed before it; the reset
    // in TearDown ends the stream while they still exist.
    std::unique_ptr<UsbTransferPcmService> stream;
    std::vector<uint8_t> sent;
    QStringList toasts, dialogs;
    std::chrono::milliseconds toastDuration{0};
    QString dialogChoice = "cancel";
    int exists = 0;
    std::function<void()> onExist;
};
