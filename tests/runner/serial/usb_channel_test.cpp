// The channel "native_usb_factory" as the component sees it: calls through a
// ComponentMessenger over the engine table, events back on the same channel,
// device changes from a real virtual-ports folder.
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/models/usb/protocol_util.h"
#include "engine/component_messenger.h"
#include "engine/engine_host.h"
#include "engine/method_channel.h"
#include "runner/serial/usb_channel.h"
#include "tools/ostra-sim/sim_environment.h"
#include "tests/support/captured_api.h"

using namespace engine;

namespace {

using Event = std::pair<std::string, bool>;

// Puts both ends of the channel in one process: the UsbChannel on the host's messenger and a
// component side that calls it and collects its events. A simulated recorder is already plugged in
// when a test body starts.
class UsbChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_unique<QWidget>();
        host = std::make_unique<EngineHost>(EngineProject{"", "", {}}, root.get());
        ASSERT_TRUE(host->run(&captureApi).isOk());
        // Takes g_capturedApi, so it is built only after the host has run with captureApi.
        component = std::make_unique<ComponentMessenger>(g_capturedApi);
        std::string error;
        // Plugged in before the channel exists, so the port counts as already present when a test
        // starts the monitor.
        sim = env.plug("rec", {}, &error);
        ASSERT_TRUE(sim) << error;
        channel = std::make_unique<serial::UsbChannel>(host->hostMessenger(), queue);
        // Events and replies in one log, in arrival order.
        componentChannel().setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
            // An event becomes "<path>:in" or "<path>:out". A missing path shows as "?" and a
            // missing attached flag as "out", so a malformed event spoils the comparison instead
            // of being lost.
            if (call.method == "onUsbDeviceChanged")
                log.push_back(call.arguments.stringAt("path").value_or("?") + ":" +
                              (call.arguments.boolAt("attached").value_or(false) ? "in" : "out"));
            result.success();
        });
    }
    // Taken down from the user to the used: the channel works on the host's messenger and has to
    // go before the host does.
    void TearDown() override {
        channel.reset();
        component.reset();
        host.reset();
    }

    // Returned by value for each use, so the handler set in SetUp has to stay registered after
    // this object is gone.
    MethodChannel componentChannel() { return MethodChannel(component.get(), "native_usb_factory"); }

    // Turns the asynchronous call into a blocking one: qWaitFor runs the event loop until the
    // reply callback has filled the optional, for at most 5 seconds. On a time-out the test fails
    // and gets a TEST_TIMEOUT error, so callers can read the result without checking for an empty
    // one.
    MethodReply call(const std::string& method, const EncodableValue& args = {}) {
        std::optional<MethodReply> reply;
        componentChannel().invokeMethod(method, args, [&](const MethodReply& r) {
            reply = r;
            // Shares the log with the events, which lets a test compare the order of replies and
            // events.
            log.push_back("reply:" + method);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
        return reply.value_or(MethodReply::error("TEST_TIMEOUT"));
    }

    std::unique_ptr<QWidget> root;
    std::unique_ptr<EngineHost> host;
    std::unique_ptr<ComponentMessenger> component;
    // Declared before the channel that uses it, and so destroyed after it; sim and env below stand
    // in the same relation.
    TaskQueue queue;
    ostrasim::SimEnvironment env;
    std::unique_ptr<ostrasim::OstraSimulator> sim;
    std::unique_ptr<serial::UsbChannel> channel;
    std::vector<std::string> log;
};

struct ArgCase {
    const char* name;
    std::string method;
    EncodableValue args;
    std::string message;  // of the INVALID_ARGS error
};

// Adds the parameter through WithParamInterface because UsbChannelTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class UsbChannelArgs : public UsbChannelTest, public ::testing::WithParamInterface<ArgCase> {};

}  // namespace

TEST_P(UsbChannelArgs, RefusesBadArguments) {
    const ArgCase& c = GetParam();
    auto reply = call(c.method, c.args);
    ASSERT_TRUE(reply.isError()) << c.method;
    EXPECT_EQ(reply.errorCode, "INVALID_ARGS");
    EXPECT_EQ(reply.errorMessage, c.message);
}

// Arguments that are no map at all (nothing, a list, a string) give one message for the whole
// call, such as "Missing path or data". Once there is a map, the message names the field at fault:
// with path and data present, the exchange complains about 'trace'. The wording is compared
// exactly, so changing a text in the channel means changing it here.
INSTANTIATE_TEST_SUITE_P(
    Methods, UsbChannelArgs,
    ::testing::Values(
        ArgCase{"OpenWithoutArgs", "open", {}, "Missing path"},
        ArgCase{"OpenIntegerPath", "open", EncodableMap{{"path", int32_t(5)}}, "Missing or invalid 'path'"},
        ArgCase{"CloseWithoutArgs", "close", {}, "Missing path"},
        ArgCase{"ReadBytesList", "readUsbBytesData", EncodableList{}, "Missing path"},
        ArgCase{"ReadHexString", "readUsbHexData", "COM5", "Missing path"},
        ArgCase{"SendHexWithoutArgs", "sendUsbHexData", {}, "Missing path or data"},
        ArgCase{"ExchangeWithoutArgs", "sendUsbHexDataAndClose", {}, "Missing path or data"},
        ArgCase{"SendBytesWithoutArgs", "sendUsbBytesData", {}, "Missing path or data"},
        ArgCase{"SendBytesWithoutData", "sendUsbBytesData", EncodableMap{{"path", "/p"}}, "Missing 'data' field"},
        ArgCase{"SendBytesStringData", "sendUsbBytesData", EncodableMap{{"path", "/p"}, {"data", "0102"}},
                "'data' is not a list"},
        ArgCase{"SendBytesNonIntegerElement", "sendUsbBytesData",
                EncodableMap{{"path", "/p"}, {"data", EncodableList{int32_t(1), "x"}}},
                "'data' holds an element that is not an integer"},
        ArgCase{"SendHexWithoutData", "sendUsbHexData", EncodableMap{{"path", "/p"}}, "Missing or invalid 'data'"},
        ArgCase{"ExchangeWithoutTrace", "sendUsbHexDataAndClose", EncodableMap{{"path", "/p"}, {"data", "00"}},
                "Missing or invalid 'trace'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbChannelTest, UnknownMethodIsNotImplemented) { EXPECT_TRUE(call("flashFirmware").isNotImplemented()); }

TEST_F(UsbChannelTest, PortOperationsReachTheRecorder) {
    const std::string path = sim->path();
    // An unopened port is no channel error: reading gives an empty list, and sending gives a
    // success reply whose value is the failure text.
    EXPECT_EQ(call("readUsbBytesData", EncodableMap{{"path", path}}).value, EncodableValue(EncodableList{}));
    EXPECT_EQ(call("sendUsbHexData", EncodableMap{{"path", path}, {"data", "00"}}).value,
              EncodableValue("REAL_PORT_NOT_OPEN"));

    ASSERT_EQ(call("open", EncodableMap{{"path", path}}).value, EncodableValue(true));
    const std::string request = usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(usb::kOptBattery));
    EXPECT_EQ(call("sendUsbHexData", EncodableMap{{"path", path}, {"data", request}}).value,
              EncodableValue("REAL_SUCCESS"));
    // Collects the battery reply now, so that it is not still waiting when the bytes are read
    // further down.
    const auto read = call("readUsbHexData", EncodableMap{{"path", path}});
    auto hex = read.value.getIf<std::string>();
    ASSERT_TRUE(hex);
    EXPECT_TRUE(usb::ProtocolUtil::getJsonDataFromHex(*hex)) << "[" << *hex << "]";

    // Bytes as a list of integers, each one's low 8 bits.
    EncodableList bytes;
    const auto frame = usb::ProtocolUtil::hexToBytes(request).value();
    // Sets a bit above the low eight: 0xAA is sent as 0x1AA (426) and must reach the port as 0xAA.
    // A range check in place of the mask would refuse these values.
    for (uint8_t b : frame) bytes.emplace_back(int32_t(b) | 0x100);
    EXPECT_EQ(call("sendUsbBytesData", EncodableMap{{"path", path}, {"data", bytes}}).value,
              EncodableValue("REAL_SUCCESS"));
    const auto readBytes = call("readUsbBytesData", EncodableMap{{"path", path}});
    auto list = readBytes.value.getIf<EncodableList>();
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->empty());
    // Received bytes come back as 32-bit integers from 0 to 255, so 0xAA is 170 and not a negative
    // number.
    EXPECT_EQ((*list)[0], EncodableValue(int32_t(0xAA)));
    EXPECT_TRUE(call("close", EncodableMap{{"path", path}}).value.isNull());
    // The request went out twice, once as hex and once as bytes, so the simulator must have seen
    // two commands before its list of violations is checked.
    ASSERT_TRUE(sim->waitForCommands(2, std::chrono::seconds(1)));
    EXPECT_TRUE(sim->violations().empty());
}

TEST_F(UsbChannelTest, ExchangeUsesTheDefaultTimeoutUnlessA32BitOneIsGiven) {
    const std::string request = usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(usb::kOptDeviceInfo));
    const EncodableMap base{{"path", sim->path()}, {"data", request}, {"trace", "t"}};
    // A reply 400 ms late arrives within the default 500 ms, and also when
    // the time-out comes as a 64-bit integer (which counts as the default).
    const EncodableValue timeouts[] = {EncodableValue(), EncodableValue(int64_t(1) << 40)};
    for (const EncodableValue& timeout : timeouts) {
        // Scripted anew for each round, so that both exchanges meet the late reply.
        sim->scriptCommand(usb::kOptDeviceInfo, {{ostrasim::Fault::Late, 400}});
        EncodableMap args = base;
        if (!timeout.isNull()) args[EncodableValue("timeout")] = timeout;
        const auto reply = call("sendUsbHexDataAndClose", args);
        auto hex = reply.value.getIf<std::string>();
        ASSERT_TRUE(hex);
        EXPECT_TRUE(usb::ProtocolUtil::getJsonDataFromHex(*hex)) << "[" << *hex << "]";
    }
    sim->scriptCommand(usb::kOptDeviceInfo, {{ostrasim::Fault::Late, 400}});
    EncodableMap shortWait = base;
    // The same delay of 400 ms now exceeds the wait of 100 ms; under the default of 500 ms the
    // reply would still have arrived, so the time-out shows that the given value is used.
    shortWait[EncodableValue("timeout")] = int32_t(100);
    EXPECT_EQ(call("sendUsbHexDataAndClose", shortWait).value, EncodableValue("REAL_TIMEOUT"));
}

TEST_F(UsbChannelTest, MonitorReportsPresentPortsBeforeItsReplyThenChanges) {
    env.writePort("other.json", ostrasim::SimEnvironment::portJson("/dev/ttyOther"));
    ASSERT_TRUE(call("startUsbChangedMonitor").isSuccess());
    // Ports of the machine itself may come first; ours come in folder order.
    auto ours = [&] {
        // Ports of the test machine are dropped here, so the exact comparisons below hold on any
        // computer. A find or rfind result of 0 means the entry starts with that text.
        std::vector<std::string> out;
        for (const auto& entry : log)
            if (entry.rfind("reply:", 0) == 0 || entry.find(env.linkFolder()) == 0 || entry.find("/dev/ttyOther") == 0)
                out.push_back(entry);
        return out;
    };
    // The reply comes last: when the caller learns that the monitor has started, it has already
    // been told of both ports.
    EXPECT_EQ(ours(),
              (std::vector<std::string>{"/dev/ttyOther:in", sim->path() + ":in", "reply:startUsbChangedMonitor"}));

    // Cleared before every change, so that waiting for one entry means waiting for the new event.
    log.clear();
    env.removePort("other.json");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ours().size() == 1; }, 5000));
    EXPECT_EQ(ours(), (std::vector<std::string>{"/dev/ttyOther:out"}));

    log.clear();
    auto second = env.plug("rec2");
    ASSERT_TRUE(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ours().size() == 1; }, 5000));
    EXPECT_EQ(ours(), (std::vector<std::string>{second->path() + ":in"}));

    log.clear();
    ASSERT_TRUE(call("stopUsbChangedMonitor").isSuccess());
    // The second clear removes the reply to the stop call, which ours() would otherwise count.
    log.clear();
    second->unplug();
    // The absence of an event cannot be waited for, so this gives a wrong one 300 ms to arrive.
    QTest::qWait(300);
    EXPECT_TRUE(ours().empty()) << "no events once the monitor is stopped";
}

// The window holds the first listing until its first frame: the start is
// answered at once, the present ports come when the window lets it start,
// and a stop in between leaves nothing to start.
TEST_F(UsbChannelTest, AHeldMonitorReportsThePortsOnlyOnceTheWindowStartsIt) {
    const auto ours = [&] {
        std::vector<std::string> out;
        for (const auto& entry : log)
            if (entry.rfind("reply:", 0) == 0 || entry.find(env.linkFolder()) == 0) out.push_back(entry);
        return out;
    };
    // Has to come before the start call, which would otherwise list the ports before its reply.
    channel->holdMonitorStart();
    ASSERT_TRUE(call("startUsbChangedMonitor").isSuccess());
    QTest::qWait(100);
    EXPECT_EQ(ours(), (std::vector<std::string>{"reply:startUsbChangedMonitor"})) << "nothing listed yet";
    log.clear();
    channel->startHeldMonitor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ours().empty(); }, 5000));
    EXPECT_EQ(ours(), (std::vector<std::string>{sim->path() + ":in"}));
    // The held start was used up by the first call, so this one must not list the ports again.
    channel->startHeldMonitor();
    QTest::qWait(100);
    EXPECT_EQ(ours().size(), 1u) << "started once";

    // Destroys the old channel first; plain assignment would build the new one while the old still
    // serves the same channel name.
    channel.reset();
    channel = std::make_unique<serial::UsbChannel>(host->hostMessenger(), queue);
    channel->holdMonitorStart();
    log.clear();
    ASSERT_TRUE(call("startUsbChangedMonitor").isSuccess());
    // The stop drops the start that is still held, so the later startHeldMonitor() has nothing to
    // do and the log contains the two replies and no port.
    ASSERT_TRUE(call("stopUsbChangedMonitor").isSuccess());
    channel->startHeldMonitor();
    QTest::qWait(100);
    EXPECT_EQ(ours(), (std::vector<std::string>{"reply:startUsbChangedMonitor", "reply:stopUsbChangedMonitor"}));
}
