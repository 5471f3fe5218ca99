// The port manager against simulated recorders on real pseudo-terminals,
// registered through a real virtual-ports folder.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "runner/logging/logger.h"
#include "runner/serial/hex_text.h"
#include "runner/serial/usb_factory.h"
#include "tests/tools/ostra-sim/recorder_fixture.h"

using namespace std::chrono_literals;
using ostrasim::Fault;
using ostrasim::ReplyFault;
using serial::UsbFactory;
namespace code = serial::code;

namespace {

// The virtual ports of the test's folder only, so ports of the machine
// running the tests never enter the expectations.
class FolderPorts : public serial::PortEnumerator {
public:
    // Holds just the folder. Nothing is read until the port list is asked for.
    explicit FolderPorts(std::string folder) : m_folder(std::move(folder)) {}
    // Reads the folder again at each call, so a test can add or remove port files after the
    // manager exists and see the change on its next listing.
    std::vector<serial::PortInfo> ports() const override { return serial::readVirtualPorts(m_folder); }

private:
    std::string m_folder;
};

class UsbFactoryTest : public SimulatedRecorderTest {
protected:
    // The command's body in the hex form that sendUsbHexData and sendUsbHexDataAndClose take.
    std::string request(int opt) { return usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(opt)); }
    // Decodes a hex reply. It gives no value when the reply can't be read, so tests use the result
    // as a check before looking at fields.
    static std::optional<usb::Json> object(const std::string& hex) {
        return usb::ProtocolUtil::getJsonDataFromHex(hex);
    }

    // A started transfer on the recorder's side, for PCM frames.
    void startTransfer() {
        // The port must already be open in `factory`, because the send is otherwise refused with
        // kPortNotOpen.
        EXPECT_EQ(factory.sendUsbHexData(sim->path(), usb::ProtocolUtil::appendRequestData(usb::Json{{"opt", 72028},
                                                                                                     {"optNum", 1},
                                                                                                     {"fileName", "a.pcm"},
                                                                                                     {"recorderTime", "t"},
                                                                                                     {"systemTime", "1"},
                                                                                                     {"ctrl", 0},
                                                                                                     {"realtime", 1}})),
                  code::kSuccess);
        // Reading the answer here matters beyond the check: left unread, it could be taken for the
        // acknowledgement of the first PCM frame.
        EXPECT_EQ((*object(factory.readHexData(sim->path())))["errCode"], 0);
    }

    // The null first argument means a manager without a window, so device changes reach it only
    // when a test calls onDeviceChange. The fixture's base is built before this member, which is
    // why its ports folder can be used here.
    UsbFactory factory{nullptr, std::make_shared<FolderPorts>(env.portsFolder())};
};

// Uses the steady clock, so a change of the system time can't disturb the limits checked below.
// Fractions of a millisecond are cut off.
long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(HexText, PairsFromTheStartAndALastDigitIgnored) {
    // "0a" gives 0x0a and the unpaired "1" is dropped.
    EXPECT_EQ(serial::hexToBytes("0a1"), (std::vector<uint8_t>{0x0a}));
    // Too short for one pair is an empty result, not a failure. Only the bad digit in "0g" below
    // gives nullopt.
    EXPECT_EQ(serial::hexToBytes("a"), std::vector<uint8_t>{});
    EXPECT_EQ(serial::hexToBytes("FFaa00"), (std::vector<uint8_t>{0xff, 0xaa, 0x00}));
    EXPECT_EQ(serial::hexToBytes("0g"), std::nullopt);
    // Upper and lower case are both read, but text is written in lower case, which comparisons
    // with a reply's text depend on.
    EXPECT_EQ(serial::bytesToHex({0x0A, 0x1B, 0xFF}), "0a1bff");
    EXPECT_EQ(serial::bytesToHex({}), "");
}

// Seven files join the recorder's own entry, and one bad file must not hide the good ones. 70000
// is refused because an id has to fit 16 bits, at most 65535. Entry "g" has different ids and is
// still listed: listing doesn't filter by vendor or product.
TEST_F(UsbFactoryTest, ListsRegisteredPortsAndSkipsMalformedEntries) {
    env.writePort("a-missing-path.json", R"({"vendorId":4310,"productId":45066})");
    env.writePort("b-string-id.json", R"({"path":"/dev/x","vendorId":"4310","productId":45066})");
    env.writePort("c-out-of-range.json", R"({"path":"/dev/y","vendorId":70000,"productId":1})");
    env.writePort("d-broken.json", "{not json");
    env.writePort("e-array.json", "[1]");
    env.writePort("f-not-json-extension.txt", ostrasim::SimEnvironment::portJson("/dev/z"));
    env.writePort("g-other.json", ostrasim::SimEnvironment::portJson("/dev/other", 1, 2));
    EXPECT_EQ(factory.listPorts(), (std::vector<std::string>{"/dev/other", sim->path()}));
}

TEST_F(UsbFactoryTest, IdsAreFoundByExactName) {
    // "rec10" is listed first and contains "rec1": a substring match would take its ids.
    env.writePort("0.json", ostrasim::SimEnvironment::portJson(sim->path() + "0", 0x1111, 0x2222));
    uint16_t vid = 0, pid = 0;
    ASSERT_TRUE(factory.getVidPid(sim->path(), vid, pid));
    // The decoy entry would have given 0x1111, which is 4369.
    EXPECT_EQ(vid, 4310);
    EXPECT_EQ(pid, 45066);
    // A value that neither lookup could produce, so a write on the failing path would show.
    vid = pid = 7;
    EXPECT_FALSE(factory.getVidPid("", vid, pid));
    EXPECT_FALSE(factory.getVidPid("/dev/null", vid, pid));
    EXPECT_EQ(vid, 7) << "outputs stay untouched on failure";
}

TEST_F(UsbFactoryTest, OpenedPortExchangesCommandsAndPcm) {
    ASSERT_TRUE(factory.open(sim->path()));
    EXPECT_EQ(factory.sendUsbHexData(sim->path(), request(usb::kOptDeviceInfo)), code::kSuccess);
    auto info = object(factory.readHexData(sim->path()));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["sn"], "OS1A0000001");

    // A PCM frame needs a started transfer on the recorder's side.
    startTransfer();
    // 2560 bytes of payload become a frame of 2577 bytes, the length the log test below expects,
    // so 17 bytes are framing.
    const auto frame = usb::PcmData(std::vector<uint8_t>(2560, 0x42)).toBytes();
    auto ack = object(factory.sendUsbBytesAndReadHex(sim->path(), frame));
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["status"], 0);
    // The recorder keeps the payload alone: 2560 bytes, without the 17 of framing.
    EXPECT_EQ(sim->transfers().at(0).pcm.size(), 2560u);

    factory.close(sim->path());
    // After close the manager no longer tracks the port, so the send is refused although the
    // recorder is still there and listed.
    EXPECT_EQ(factory.sendUsbHexData(sim->path(), "00"), code::kPortNotOpen);
}

// The lines of a frame are built only while the host log is on; on, they
// are all there.
TEST_F(UsbFactoryTest, AFramesLinesAreWrittenWhileTheHostLogIsOn) {
    std::string folder = (std::filesystem::temp_directory_path() / "usb-factory-log-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so from here on `folder` holds the name of
    // the directory really created.
    ASSERT_TRUE(::mkdtemp(folder.data()));
    ASSERT_TRUE(factory.open(sim->path()));
    startTransfer();
    const auto frame = usb::PcmData(std::vector<uint8_t>(2560, 0x42)).toBytes();
    factory.sendUsbBytesAndReadHex(sim->path(), frame);  // while off
    // The logger is one instance for the whole process, so it has to be switched off again before
    // the test ends.
    Logger::instance().init(folder, true);
    factory.sendUsbBytesAndReadHex(sim->path(), frame);
    // Flushed before the file is read, so that lines still held by the logger are not missed.
    Logger::instance().flush();
    // The path is taken while the log is still on, before the next init replaces the settings.
    std::ifstream file(Logger::instance().filePath());
    Logger::instance().init("", false);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove_all(folder);
    const std::string log = text.str();
    // Each line must occur exactly once. The order in the file is not checked, and the "duration="
    // entry stops before its value because that differs from run to run.
    for (const std::string& line :
         {"[sendUsbBytesData] [Send Start] path=" + sim->path() + ", len=2577",
          "[sendUsbBytesData] [Send End] path=" + sim->path() + ", totalWritten=2577, duration=",
          "[readHexData] Begin Read; Path: " + sim->path(), "[readBytesData] Begin Read; Path: " + sim->path(),
          "[readBytesData] Begin ReadFile; Path: " + sim->path(), "[readBytesData] After ReadFile; Path: " + sim->path(),
          "[readHexData] After Read; Path: " + sim->path()}) {
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << line << "\n" << log;
        // Searching again from one character past the first hit finds a second copy, which would
        // belong to the frame sent before init.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "the frame sent while off was logged: " << line;
    }
}

TEST_F(UsbFactoryTest, UnopenedOrUnlistedPortsAreRefused) {
    // Without an open port, sends answer with a code while reads answer with empty data, so a
    // reader can't tell a closed port from silence by the result alone.
    EXPECT_EQ(factory.sendUsbBytesData(sim->path(), {1, 2}), code::kPortNotOpen);
    EXPECT_EQ(factory.sendUsbHexData(sim->path(), "0102"), code::kPortNotOpen);
    EXPECT_TRUE(factory.readBytesData(sim->path()).empty());
    EXPECT_EQ(factory.readHexData(sim->path()), "");
    // A real terminal that exists but is not listed, and other paths.
    EXPECT_FALSE(factory.open("/dev/ptmx"));
    EXPECT_FALSE(factory.open("/dev/null"));
    // This text begins with a listed path, so a lookup by prefix would wrongly accept it.
    EXPECT_FALSE(factory.open(sim->path() + "/../rec1"));
    factory.close("/dev/null");  // ignored
}

TEST_F(UsbFactoryTest, ExclusiveOpenMakesASecondOpenFail) {
    ASSERT_TRUE(factory.open(sim->path()));
    // A second manager over the same folder lists the same port, so its failure comes from the
    // port being held and not from a missing entry.
    UsbFactory other(nullptr, std::make_shared<FolderPorts>(env.portsFolder()));
    EXPECT_FALSE(other.open(sim->path()));
    // The one-shot exchange tells the two cases apart: a listed port that is held answers
    // kPortBusy, an unlisted one kPortNotFound.
    EXPECT_EQ(other.sendUsbHexDataAndClose(sim->path(), request(usb::kOptBattery), 300, "t"), code::kPortBusy);
    factory.close(sim->path());
    EXPECT_TRUE(other.open(sim->path()));
}

struct ExchangeCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // characters GoogleTest accepts in names.
    const char* name;
    // An empty value lets the recorder answer normally.
    ReplyFault fault;
    int timeoutMs;
    // What the exchange answers: a code, or "object" for a readable reply.
    std::string expect;
};

// The fixture already derives from a test class, so the parameter comes in through
// WithParamInterface rather than TestWithParam, which would bring a second test base.
class OneShotExchange : public UsbFactoryTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(OneShotExchange, AnswersReplyOrCode) {
    const ExchangeCase& c = GetParam();
    // Scripted before the exchange, because the recorder's reply is already over when the call
    // returns.
    sim->scriptCommand(usb::kOptDeviceInfo, {c.fault});
    const std::string answer =
        factory.sendUsbHexDataAndClose(sim->path(), request(usb::kOptDeviceInfo), c.timeoutMs, "t1");
    if (c.expect == "object") {
        auto info = object(answer);
        ASSERT_TRUE(info) << answer;
        EXPECT_EQ((*info)["bleName"], "Ostra-Sim");
    } else if (c.expect == "unreadable") {
        // rfind with position 0 looks at the start only, so this checks that the answer begins
        // with "aaff". It is therefore raw reply text and not one of the codes: the exchange hands
        // back a damaged reply as it came and leaves decoding to the caller.
        EXPECT_NE(answer.rfind("aaff", 0), std::string::npos) << answer;
        EXPECT_FALSE(object(answer)) << answer;
    } else {
        EXPECT_EQ(answer, c.expect);
    }
    // The exchange closes the port: it can be opened at once.
    EXPECT_TRUE(factory.open(sim->path()));
}

// The two late cases lie on either side of the limit: 100 ms against 300 is answered, 400 ms
// against 150 is a timeout. A split reply has to be joined before it is returned, or it would not
// decode. Damaged replies still count as replies and don't become a timeout.
INSTANTIATE_TEST_SUITE_P(Faults, OneShotExchange,
                         ::testing::Values(ExchangeCase{"Clean", {}, 300, "object"},
                                           ExchangeCase{"SplitReplyIsJoined", {Fault::Split, 5}, 300, "object"},
                                           ExchangeCase{"LateWithinTimeout", {Fault::Late, 100}, 300, "object"},
                                           ExchangeCase{"Silence", {Fault::Silence}, 300, code::kTimeout},
                                           ExchangeCase{"LateBeyondTimeout", {Fault::Late, 400}, 150, code::kTimeout},
                                           ExchangeCase{"OversizedIsCutAt256", {Fault::Oversized}, 300, "unreadable"},
                                           ExchangeCase{"BadCrc", {Fault::BadCrc}, 300, "unreadable"},
                                           ExchangeCase{"Truncated", {Fault::Truncated}, 300, "unreadable"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbFactoryTest, OneShotForgetsATrackedPort) {
    ASSERT_TRUE(factory.open(sim->path()));
    // Works although the port is open, because the same manager holds it. With another manager
    // holding it, the exchange answers kPortBusy. Afterwards the port is closed and must be opened
    // again before a plain send.
    EXPECT_TRUE(object(factory.sendUsbHexDataAndClose(sim->path(), request(usb::kOptBattery), 300, "t")));
    EXPECT_EQ(factory.sendUsbHexData(sim->path(), "00"), code::kPortNotOpen);
}

TEST_F(UsbFactoryTest, OneShotOnUnlistedPortAnswersNotFoundAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(factory.sendUsbHexDataAndClose("/dev/ptmx", request(usb::kOptBattery), 300, "t"), code::kPortNotFound);
    // 150 ms is less than one 200 ms retry pause, so passing shows that an unlisted port is not
    // retried.
    EXPECT_LT(msSince(start), 150);
}

TEST_F(UsbFactoryTest, OneShotOnBusyPortRetriesThenAnswersBusy) {
    sim->setBusy(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(factory.sendUsbHexDataAndClose(sim->path(), request(usb::kOptBattery), 300, "t"), code::kPortBusy);
    EXPECT_GE(msSince(start), 400) << "two 200 ms pauses between three tries";
    // No try got as far as sending: the recorder saw no command while it was busy.
    EXPECT_TRUE(sim->commands().empty());
    sim->setBusy(false);
    EXPECT_TRUE(object(factory.sendUsbHexDataAndClose(sim->path(), request(usb::kOptBattery), 300, "t")));
}

TEST_F(UsbFactoryTest, HugeAndNegativeTimeoutsAreClamped) {
    // INT_MAX must be cut to kMaxExchangeTimeoutMs, and -1 must not turn into an endless wait. The
    // silent recorder makes the exchange use up its whole limit, and 1000 ms are allowed on top
    // for opening and scheduling.
    for (int timeout : {INT_MAX, -1}) {
        sim->scriptCommand(usb::kOptBattery, {{Fault::Silence}});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(factory.sendUsbHexDataAndClose(sim->path(), request(usb::kOptBattery), timeout, "t"), code::kTimeout);
        EXPECT_LT(msSince(start), UsbFactory::kMaxExchangeTimeoutMs + 1000) << timeout;
    }
}

TEST_F(UsbFactoryTest, UnpluggedPortFailsItsIoAndReplugWorksOnTheSamePath) {
    ASSERT_TRUE(factory.open(sim->path()));
    sim->unplug();
    // Only failure is required here; which code the broken send gives is left open.
    EXPECT_NE(factory.sendUsbHexData(sim->path(), request(usb::kOptBattery)), code::kSuccess);
    EXPECT_EQ(factory.readHexData(sim->path()), "");
    // The one-shot exchange looks the port up afresh, so an unplugged recorder is not found rather
    // than busy or silent.
    EXPECT_EQ(factory.sendUsbHexDataAndClose(sim->path(), request(usb::kOptBattery), 300, "t"), code::kPortNotFound);
    ASSERT_TRUE(sim->replug());
    EXPECT_TRUE(object(factory.sendUsbHexDataAndClose(sim->path(), request(usb::kOptBattery), 300, "t")));
}

TEST_F(UsbFactoryTest, MonitorReportsInitialPortsThenArrivalsBeforeRemovals) {
    std::vector<std::pair<std::string, bool>> seen;
    factory.onDeviceChange();  // before any start: nothing, no crash
    env.writePort("port3.json", ostrasim::SimEnvironment::portJson("/dev/COM3"));
    env.writePort("port5.json", ostrasim::SimEnvironment::portJson("/dev/COM5"));
    // The first report is made inside startMonitor, since `seen` is compared right after it
    // returns without any waiting.
    factory.startMonitor([&](const std::string& port, bool attached) { seen.emplace_back(port, attached); });
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"/dev/COM3", true}, {"/dev/COM5", true}, {sim->path(), true}}));
    EXPECT_FALSE(factory.isWatching()) << "a manager without a window registers nothing";

    // Emptied so that the next comparison holds the differences alone.
    seen.clear();
    env.removePort("port3.json");
    env.writePort("port10.json", ostrasim::SimEnvironment::portJson("/dev/COM10"));
    env.writePort("port2.json", ostrasim::SimEnvironment::portJson("/dev/COM2"));
    factory.onDeviceChange();
    // COM10 comes before COM2 because names are ordered as text, not by number. COM5 and the
    // recorder did not change and are not reported. The removal of COM3 comes after both arrivals.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"/dev/COM10", true}, {"/dev/COM2", true}, {"/dev/COM3", false}}));

    seen.clear();
    factory.stopMonitor();
    sim->unplug();
    factory.onDeviceChange();  // a change that still arrives is diffed as before
    // Stopping keeps both the callback and the last known list, so a later change reports just the
    // port that went.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{sim->path(), false}}));
    sim.reset();
}
