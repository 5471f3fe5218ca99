// The component's binding of the host's serial exports and of the channel
// "native_usb_factory", against the real exports (this executable exports
// them, as the host does) and simulated recorders. The first test runs before
// the window handle is stored.
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "engine/component_messenger.h"
#include "engine/engine_host.h"
#include "engine/method_channel.h"
#include "runner/serial/usb_channel.h"
#include "runner/serial/usb_exports.h"
#include "tests/tools/ostra-sim/recorder_fixture.h"
#include "tests/support/captured_api.h"

using namespace std::chrono_literals;
using ostrasim::Fault;

namespace {

// Drives the binding's static calls against simulated recorders and compares their answers with
// what the simulator received. The first test builds its own environment while no window handle is
// stored; the fixture then stores one for the tests after it. An open-port exchange runs in a
// fixed order: open, send the start command, read its reply, send PCM frames, close. The handle,
// the closed state of the exports and the bound channel outlive a single test, so the tests that
// change the last two put them back.
std::string request(int opt) { return usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(opt)); }

// One full chunk, every byte 7, which toBytes frames; the tests look only at the answer to it and
// at the count of frames received.
std::vector<uint8_t> pcmFrame() { return usb::PcmData(std::vector<uint8_t>(usb::PcmData::kChunkSize, 7)).toBytes(); }

class NativeUsbUtilTest : public SimulatedRecorderTest {
protected:
    // Runs once, before this suite's first test, and is not undone. The check without a handle
    // therefore has a suite of its own, whose test is defined ahead of this suite's tests;
    // googletest keeps that order unless told to shuffle.
    static void SetUpTestSuite() { setFfiWindowHandle(reinterpret_cast<void*>(0x1)); }
};

// A free coroutine: a lambda's captures would die before it resumes.
QCoro::Task<void> startMonitor(std::optional<engine::Result<bool>>& out) {
    // `out` refers to the caller's variable, which must outlive the coroutine. It stays empty
    // until the reply has come, so has_value() shows that the call has ended.
    out = co_await NativeUsbUtil::startUsbChangedMonitor();
}

}  // namespace

// The calls succeed but carry an empty form of their answer: an empty string for the two that
// read, nullopt for both sends and the ids, false for open. A null from the host is thus not an
// error here.
TEST(NativeUsbUtilBeforeWindow, NullAnswersBecomeTheirEmptyValues) {
    ostrasim::SimEnvironment env;
    auto sim = env.plug("early");
    ASSERT_TRUE(sim);
    EXPECT_EQ(NativeUsbUtil::readUsbHexData(sim->path()).value(), "");
    EXPECT_EQ(NativeUsbUtil::sendUsbHexData(sim->path(), "00").value(), std::nullopt);
    EXPECT_EQ(NativeUsbUtil::sendUsbHexDataAndClose(sim->path(), request(62014), "t").value(), std::nullopt);
    EXPECT_EQ(NativeUsbUtil::getVidPid(sim->path()).value(), std::nullopt);
    EXPECT_FALSE(NativeUsbUtil::open(sim->path()).value());
    EXPECT_EQ(NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(sim->path(), pcmFrame()).value(), "");
}

TEST_F(NativeUsbUtilTest, IdsOfARecorderAndNoneForAnUnknownPort) {
    EXPECT_EQ(NativeUsbUtil::getVidPid(path).value(), (NativeUsbUtil::VidPid{4310, 45066}));
    // A path without ids is a successful result holding nullopt, not a failure.
    EXPECT_EQ(NativeUsbUtil::getVidPid("/dev/null").value(), std::nullopt);
}

TEST_F(NativeUsbUtilTest, CommandAndPcmExchangesPassTheHostAnswersOn) {
    ASSERT_TRUE(NativeUsbUtil::open(path).value());
    // The send answers with a result code only; the recorder's JSON reply is left for the separate
    // read below.
    EXPECT_EQ(NativeUsbUtil::sendUsbHexData(path, usb::ProtocolUtil::appendRequestData(usb::Json{{"opt", 72028},
                                                                                                 {"optNum", 3},
                                                                                                 {"fileName", "x.pcm"},
                                                                                                 {"recorderTime", "t"},
                                                                                                 {"systemTime", "0"},
                                                                                                 {"ctrl", 0},
                                                                                                 {"realtime", 1}}))
                  .value(),
              "REAL_SUCCESS");
    EXPECT_TRUE(usb::ProtocolUtil::getJsonDataFromHex(NativeUsbUtil::readUsbHexData(path).value()));

    auto ack = NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(path, pcmFrame());
    ASSERT_TRUE(ack.isOk()) << ack.error();
    // The acknowledgement comes back as hex from the same call, so no separate read follows a PCM
    // frame.
    EXPECT_EQ((*usb::ProtocolUtil::getJsonDataFromHex(ack.value()))["status"], 0);

    // Empty input succeeds with an empty string, and the count below stays at 1, from the frame
    // before it.
    EXPECT_EQ(NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(path, {}).value(), "");
    EXPECT_EQ(sim->pcmFrames(), 1u) << "empty bytes never reach the host";

    // A silent recorder keeps the host reading for ~100 ms: an answer later
    // than the limit fails, and the call is never cut short, so nothing of
    // it disturbs the next one.
    sim->scriptPcm({{Fault::Silence}});
    auto timedOut = NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(path, pcmFrame(), 10ms);
    ASSERT_FALSE(timedOut.isOk());
    // A timeout is a failed result here, unlike the one-shot call, where REAL_TIMEOUT is a
    // successful value.
    EXPECT_EQ(timedOut.error(), NativeUsbUtil::kTimeoutError);
    // The script held a single fault, so this frame is answered again.
    auto next = NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(path, pcmFrame());
    ASSERT_TRUE(next.isOk());
    EXPECT_TRUE(usb::ProtocolUtil::getJsonDataFromHex(next.value()));

    EXPECT_TRUE(NativeUsbUtil::close(path).value());
}

// The limit starts when the exchange gets its turn, not when it is called. After the 50 ms sleep
// the other call has about 450 ms left, three times the 150 ms limit, so a limit that included the
// wait would fail here.
TEST_F(NativeUsbUtilTest, ThePcmLimitLeavesTheWaitForAnotherCallOut) {
    ASSERT_TRUE(NativeUsbUtil::open(path).value());
    const usb::Json start{{"opt", 72028},      {"optNum", 4}, {"fileName", "y.pcm"}, {"recorderTime", "t"},
                          {"systemTime", "0"}, {"ctrl", 0},   {"realtime", 0}};
    ASSERT_EQ(NativeUsbUtil::sendUsbHexData(path, usb::ProtocolUtil::appendRequestData(start)).value(), "REAL_SUCCESS");
    NativeUsbUtil::readUsbHexData(path);

    // Another thread's one-shot exchange with a busy recorder runs for about
    // half a second (three open tries); the PCM exchange waits for it, then
    // is answered at once, well within its own limit.
    auto other = env.plug("other");
    ASSERT_TRUE(other);
    other->setBusy(true);
    std::thread busy([&] { NativeUsbUtil::sendUsbHexDataAndClose(other->path(), request(62014), "busy"); });
    // Gives the thread time to enter its call first; the check on `waited` catches a run where it
    // did not.
    std::this_thread::sleep_for(50ms);
    const auto begun = std::chrono::steady_clock::now();
    const auto ack = NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(path, pcmFrame(), 150ms);
    const auto waited = std::chrono::steady_clock::now() - begun;
    // Joined before the next ASSERT, which returns on failure: destroying a thread that is still
    // joinable ends the process.
    busy.join();
    EXPECT_GT(waited, 200ms) << "the exchange did wait for the other call";
    ASSERT_TRUE(ack.isOk()) << ack.error();
    EXPECT_EQ((*usb::ProtocolUtil::getJsonDataFromHex(ack.value()))["status"], 0);
    EXPECT_EQ(sim->pcmFrames(), 1u);
    EXPECT_TRUE(NativeUsbUtil::close(path).value());
}

TEST_F(NativeUsbUtilTest, AfterCloseExportsNoCallReachesTheHost) {
    ASSERT_TRUE(NativeUsbUtil::closeExports(std::chrono::steady_clock::now() + 1s));
    const auto refused = NativeUsbUtil::sendUsbHexDataAndClose(path, request(62014), "t");
    // Reopened before anything is asserted, since an ASSERT that returned early would leave the
    // exports closed for later tests.
    NativeUsbUtil::reopenExports();
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.error(), NativeUsbUtil::kClosedError);
    // The refusal comes from the binding, as the simulator saw no command. Once reopened, the same
    // call goes through and is the one counted below.
    EXPECT_TRUE(sim->commands().empty());
    EXPECT_TRUE(NativeUsbUtil::sendUsbHexDataAndClose(path, request(62014), "t").isOk());
    EXPECT_EQ(sim->commands().size(), 1u);
}

TEST_F(NativeUsbUtilTest, OneShotAlwaysGivesTheHost300Ms) {
    // The faults are used up in order, one per command: the reply 200 ms late falls inside the 300
    // ms and is read, the one 450 ms late falls outside and gives REAL_TIMEOUT.
    sim->scriptCommand(usb::kOptDeviceInfo, {{Fault::Late, 200}, {Fault::Late, 450}});
    // The first value() opens the result, the second the optional inside it, which is empty when
    // the host answers null.
    EXPECT_TRUE(usb::ProtocolUtil::getJsonDataFromHex(
        NativeUsbUtil::sendUsbHexDataAndClose(path, request(usb::kOptDeviceInfo), "t").value().value()));
    EXPECT_EQ(NativeUsbUtil::sendUsbHexDataAndClose(path, request(usb::kOptDeviceInfo), "t").value(), "REAL_TIMEOUT");
}

TEST_F(NativeUsbUtilTest, DeviceChangesReachTheHandlerOnlyWithTheRightTypes) {
    QWidget root;
    engine::EngineHost host(engine::EngineProject{"", "", {}}, &root);
    ASSERT_TRUE(host.run(&captureApi).isOk());
    engine::ComponentMessenger component(g_capturedApi);
    engine::TaskQueue queue;
    serial::UsbChannel channel(host.hostMessenger(), queue);
    NativeUsbUtil::bindChannel(&component);

    std::vector<std::pair<std::string, bool>> seen;
    // Set before the monitor starts: the ports already present are reported ahead of the reply,
    // and a handler set later would miss them.
    NativeUsbUtil::listenToUsbChanges([&](const std::string& p, bool attached) { seen.emplace_back(p, attached); });
    std::optional<engine::Result<bool>> started;
    auto task = startMonitor(started);
    // Waiting this way keeps the event loop running, so that messages can arrive and the coroutine
    // can resume meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 5000));
    ASSERT_TRUE(started->isOk()) << started->error();
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(path, true)), seen.end())
        << "the present ports arrive before the reply";

    // Drops the ports reported at the start, so the comparison below sees only what the next calls
    // add.
    seen.clear();
    std::vector<engine::MethodReply> replies;
    engine::MethodChannel hostSide(&host.hostMessenger(), NativeUsbUtil::kChannelName);
    // The first three are wrong in one way each: text for the flag, a number for the path, no map
    // at all. Only the fourth is well formed.
    const engine::EncodableValue calls[] = {
        engine::EncodableMap{{"path", "/dev/a"}, {"attached", "yes"}},
        engine::EncodableMap{{"path", int32_t(1)}, {"attached", true}},
        engine::EncodableValue("not a map"),
        engine::EncodableMap{{"path", "/dev/b"}, {"attached", false}},
    };
    for (const auto& args : calls)
        hostSide.invokeMethod("onUsbDeviceChanged", args, [&](const engine::MethodReply& r) { replies.push_back(r); });
    hostSide.invokeMethod("somethingElse", {}, [&](const engine::MethodReply& r) { replies.push_back(r); });
    // Four argument sets and one unknown method make five replies. They are read by index below,
    // which relies on replies coming in the order of the calls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 5; }, 5000));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"/dev/b", false}}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i].errorCode, "TYPE_ERROR") << i;
    EXPECT_TRUE(replies[3].isSuccess());
    // An unknown method is answered with success and adds nothing to `seen`, whereas wrong types
    // are an error.
    EXPECT_TRUE(replies[4].isSuccess());
    // The channel is shut down and the binding let go while the host, the messenger and the queue
    // still exist.
    channel.shutdown();
    NativeUsbUtil::bindChannel(nullptr);
}
