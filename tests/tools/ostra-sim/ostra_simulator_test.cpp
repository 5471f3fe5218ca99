// The simulator itself: it must catch every malformed frame it receives and
// misbehave exactly as scripted, or the tests built on it prove nothing.
// Driven through its real pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "tests/tools/ostra-sim/recorder_fixture.h"

using namespace std::chrono_literals;
using ostrasim::Fault;
using usb::Bytes;
using usb::Json;
using usb::ProtocolUtil;

namespace {

// The host's end of the line, opened the plain way.
class RawPort {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps read() from hanging when nothing is there. Frames are binary, so raw mode
    // is needed: otherwise the terminal could echo bytes, translate line ends or take some bytes
    // as control characters.
    explicit RawPort(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios t{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~RawPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The constructor cannot return a failure, so whoever opens a port asks here before using it.
    bool ok() const { return m_fd >= 0; }
    // A short write counts as a failure too, since half a frame would spoil the test. The ASSERT
    // leaves only this function: the calling test is marked failed but runs on.
    void write(const Bytes& bytes) { ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Everything that arrives until the line is quiet for `quiet`.
    Bytes read(std::chrono::milliseconds first = 300ms, std::chrono::milliseconds quiet = 60ms) {
        Bytes out;
        // The first byte may take up to `first`; after that each chunk restarts the shorter
        // `quiet` wait. With the defaults, silence costs 300 ms and a reply ends 60 ms after its
        // last byte. A pause inside a reply must stay below `quiet`, as the 30 ms given to the
        // Split fault does, or the reply would be cut in two.
        auto wait = first;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            // A timeout (0) and an error (below 0) both end the read with whatever has arrived, so
            // an empty result means that nothing came.
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
            uint8_t buf[1024];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) return out;
            out.insert(out.end(), buf, buf + n);
            wait = quiet;
        }
    }

private:
    int m_fd;
};

// The protocol helper gives the frame as hex text, which is turned back into the bytes that go
// over the line.
Bytes commandFrame(const Json& command) {
    return ProtocolUtil::hexToBytes(ProtocolUtil::appendRequestData(command)).value();
}

// Leaves version, opCode, handle and the JSON text to the caller, so a test can send a properly
// built frame whose header or content is wrong. commandFrame offers no such choice.
Bytes frameOf(uint8_t version, uint8_t opCode, uint32_t handle, std::string_view data) {
    usb::ProtocolHeader header;
    header.version = version;
    header.opCode = opCode;
    header.handle = handle;
    return ProtocolUtil::buildFrame(header, {1, 1, Bytes(data.begin(), data.end())});
}

// As the tests below use it, ctrl 0 starts a transfer, 1 pauses it, 2 lets audio flow again, 3
// ends it and 4 is the exit after the end. The other fields stay fixed, so frames differ only in
// the step they ask for.
Json control(int ctrl) {
    return Json{
        {"opt", 72028},      {"optNum", 5},  {"fileName", "rec.pcm"}, {"recorderTime", "2026-01-01T10:00:00.000"},
        {"systemTime", "1"}, {"ctrl", ctrl}, {"realtime", 0}};
}

// Violations are what several of these tests expect, so each test checks
// them itself.
class SimulatorTest : public SimulatedRecorderTest {
protected:
    // The base class goes first, because the port opens the path of the simulator that it sets up.
    void SetUp() override {
        SimulatedRecorderTest::SetUp();
        port = std::make_unique<RawPort>(path);
        ASSERT_TRUE(port->ok());
    }
    // Overriding this with nothing keeps the base class's TearDown from running.
    void TearDown() override {}
    // Sends one frame and parses everything that comes back until the line is quiet. That wait
    // also gives the simulator time to handle the frame before a test looks at its records. The
    // result is empty when the reply does not parse, so callers use it unchecked only where a good
    // answer is due.
    std::optional<Json> exchange(const Bytes& frame) {
        port->write(frame);
        return ProtocolUtil::getJsonDataFromHex(ProtocolUtil::toHex(port->read()));
    }

    // Held by pointer so that a test can close the port before unplugging and open another after
    // the replug.
    std::unique_ptr<RawPort> port;
};

struct BadFrame {
    const char* name;
    Bytes bytes;
    std::string violation;  // a fragment of the recorded text
};

class FrameChecks : public SimulatorTest, public ::testing::WithParamInterface<BadFrame> {};

}  // namespace

TEST_P(FrameChecks, RecordsTheViolation) {
    // Written without exchange(), since the check is on what the simulator records and not on any
    // reply.
    port->write(GetParam().bytes);
    // A truncated frame is only known to be truncated once the line stays quiet.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (sim->violations().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    const auto violations = sim->violations();
    ASSERT_FALSE(violations.empty());
    // Looks at the first violation, so the expected fault must be noticed before anything that
    // follows from it.
    EXPECT_NE(violations.front().find(GetParam().violation), std::string::npos) << violations.front();
}

INSTANTIATE_TEST_SUITE_P(
    Received, FrameChecks,
    ::testing::Values(BadFrame{"BadCrc",
                               [] {
                                   Bytes f = commandFrame(Json{{"opt", 62001}, {"optNum", 1}});
                                   // XOR with a value other than zero always changes the byte, so
                                   // the last byte is sure to be wrong while the rest of the frame
                                   // stays as built.
                                   f.back() ^= 0x5A;
                                   return f;
                               }(),
                               "bad CRC-8"},
                      BadFrame{"NoiseBefore",
                               [] {
                                   // Two stray bytes ahead of a complete, valid frame: only what
                                   // comes before the frame is at fault.
                                   Bytes f{0x00, 0x13};
                                   const Bytes c = commandFrame(Json{{"opt", 62014}, {"optNum", 1}});
                                   f.insert(f.end(), c.begin(), c.end());
                                   return f;
                               }(),
                               "noise before a frame"},
                      BadFrame{"Truncated",
                               [] {
                                   Bytes f = commandFrame(Json{{"opt", 62014}, {"optNum", 1}});
                                   // The frame starts correctly but its last four bytes never
                                   // come.
                                   f.resize(f.size() - 4);
                                   return f;
                               }(),
                               "truncated frame"},
                      BadFrame{"NonZeroHandle", frameOf(1, 1, 9, R"({"opt":62014,"optNum":1})"), "handle"},
                      BadFrame{"UnknownOpCode", frameOf(2, 7, 0, R"({"opt":62014,"optNum":1})"),
                               "unknown version/opCode"},
                      BadFrame{"MissingOptNum", frameOf(1, 1, 0, R"({"opt":62014})"), "optNum"},
                      BadFrame{"OptNumOutOfRange", frameOf(1, 1, 0, R"({"opt":62014,"optNum":65535})"), "optNum"},
                      BadFrame{"UnknownOpt", frameOf(1, 1, 0, R"({"opt":1,"optNum":2})"), "unknown opt"},
                      BadFrame{"PcmOutsideTransfer", usb::PcmData(Bytes(4, 1)).toBytes(), "outside a transfer"},
                      BadFrame{"OversizedPcmChunk", usb::PcmData(Bytes(3000, 1)).toBytes(), "PCM chunk of 3000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, AnswersEachCommandFromItsProfile) {
    auto info = exchange(commandFrame(Json{{"opt", 62001}, {"optNum", 1}}));
    ASSERT_TRUE(info);
    // JSON objects compare by their content, so the order of the fields does not matter, but an
    // extra or missing field fails.
    EXPECT_EQ(*info, (Json{{"sn", "OS1A0000001"},
                           {"otaVersion", "1.2.3"},
                           {"fwVersion", "fw-1.2.3"},
                           {"bleName", "Ostra-Sim"},
                           {"storageTotal", 32000},
                           {"storageUsed", 1200}}));
    EXPECT_EQ(*exchange(commandFrame(Json{{"opt", 62014}, {"optNum", 2}})),
              (Json{{"batCap", 87}, {"storageUsed", 1200}}));

    // The profile is replaced while the simulator runs, and the very next command must already be
    // answered from the new one.
    ostrasim::DeviceProfile busy;
    busy.statusErrCode = 1;
    sim->setDevice(busy);
    EXPECT_EQ((*exchange(commandFrame(
                  Json{{"opt", 72034}, {"optNum", 3}, {"fileName", "a.pcm"}, {"recorderTime", "t"}})))["errCode"],
              1);
    // Counts the three commands sent above: two before the change of profile and one after.
    EXPECT_EQ(sim->commands().size(), 3u);
    EXPECT_TRUE(sim->violations().empty());
}

// The check gets raw bytes because several faults leave a reply that cannot be parsed into JSON.
struct FaultCase {
    const char* name;
    ostrasim::ReplyFault fault;
    // Checks the raw bytes of the reply.
    std::function<void(const Bytes&)> check;
};

class ReplyFaults : public SimulatorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReplyFaults, ShapeTheReply) {
    // Scripts exactly one fault for opt 62014, so only the first of the two commands below meets
    // it.
    sim->scriptCommand(62014, {GetParam().fault});
    port->write(commandFrame(Json{{"opt", 62014}, {"optNum", 4}}));
    // The longer first wait leaves room for the Late case, whose reply is held back by 200 ms. The
    // Silence case has to sit out the full 600 ms.
    GetParam().check(port->read(600ms));
    // The script is used up: the next reply is clean.
    EXPECT_TRUE(exchange(commandFrame(Json{{"opt", 62014}, {"optNum", 5}})));
}

namespace {
// Folds three outcomes into one string: "raises" when the bytes cannot be parsed as a frame, the
// parser's own message when it reports an error, and an empty string when the frame is good. A
// truncated reply and one with a bad checksum can so be told apart.
std::string parseError(const Bytes& b) {
    auto parsed = ProtocolUtil::parseHexData(ProtocolUtil::toHex(b));
    return parsed.isOk() ? parsed.value().value("error", "") : "raises";
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Scripted, ReplyFaults,
    ::testing::Values(
        FaultCase{"Silence", {Fault::Silence}, [](const Bytes& b) { EXPECT_TRUE(b.empty()); }},
        FaultCase{"BadCrc",
                  {Fault::BadCrc},
                  [](const Bytes& b) { EXPECT_EQ(parseError(b), "Checksum verification failed"); }},
        FaultCase{"Noise",
                  {Fault::Noise},
                  [](const Bytes& b) {
                      // Makes sure that a reply follows the noise, and that b.begin() + 3 below
                      // stays inside the buffer.
                      ASSERT_GT(b.size(), 3u);
                      EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), (Bytes{1, 2, 3}));
                  }},
        FaultCase{"TwoFrames",
                  {Fault::TwoFrames},
                  [](const Bytes& b) {
                      // Twins end with the first one's checksum, so the whole reads as the first.
                      EXPECT_EQ(parseError(b), "");
                      // An even length lets the reply be cut in the middle; the two halves must
                      // then be equal byte for byte.
                      EXPECT_EQ(b.size() % 2, 0u);
                      EXPECT_EQ(Bytes(b.begin(), b.begin() + long(b.size() / 2)),
                                Bytes(b.begin() + long(b.size() / 2), b.end()));
                  }},
        FaultCase{"Truncated", {Fault::Truncated}, [](const Bytes& b) { EXPECT_EQ(parseError(b), "raises"); }},
        FaultCase{"Split",
                  {Fault::Split, 30},
                  [](const Bytes& b) { EXPECT_TRUE(ProtocolUtil::getJsonDataFromHex(ProtocolUtil::toHex(b))); }},
        FaultCase{"Late",
                  {Fault::Late, 200},
                  [](const Bytes& b) { EXPECT_TRUE(ProtocolUtil::getJsonDataFromHex(ProtocolUtil::toHex(b))); }},
        FaultCase{"Oversized", {Fault::Oversized}, [](const Bytes& b) { EXPECT_GT(b.size(), 256u); }},
        FaultCase{"JsonArray",
                  {Fault::JsonArray},
                  [](const Bytes& b) { EXPECT_EQ(parseError(b).rfind("JSON parsing failed: ", 0), 0u); }},
        FaultCase{"WrongTypes",
                  {Fault::WrongTypes},
                  [](const Bytes& b) {
                      // The frame and its JSON must still be good: only the type of the values is
                      // wrong, so a client gets past parsing and meets the fault when it reads a
                      // field.
                      auto object = ProtocolUtil::getJsonDataFromHex(ProtocolUtil::toHex(b));
                      ASSERT_TRUE(object);
                      // The text "87", where the plain reply holds the number 87.
                      EXPECT_EQ((*object)["batCap"], "87");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, AssemblesAcknowledgedPcmThroughTheTransferStates) {
    Json start = control(0);
    start["keep_old_file"] = 1;
    ASSERT_EQ((*exchange(commandFrame(start)))["errCode"], 0);
    // Applies to the next chunk only. The first chunk gets status 10000, and the one after it gets
    // 0 again.
    sim->scriptPcmStatus({10000});
    std::vector<int> statuses;
    // Each chunk is filled with its own number, so the stored audio shows which of them was kept.
    for (uint8_t i : {1, 2})
        statuses.push_back((*exchange(usb::PcmData(Bytes(2560, i)).toBytes()))["status"].get<int>());
    EXPECT_EQ(statuses, (std::vector<int>{10000, 0}));
    // Pauses and resumes. The single byte sent next must join the same transfer, not open a second
    // one.
    for (int ctrl : {1, 2}) exchange(commandFrame(control(ctrl)));
    exchange(usb::PcmData(Bytes(1, 3)).toBytes());
    exchange(commandFrame(control(3)));

    const auto transfers = sim->transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].fileName, "rec.pcm");
    EXPECT_EQ(transfers[0].keepOldFile, 1);
    EXPECT_EQ(transfers[0].controls, (std::vector<int>{0, 1, 2, 3}));
    // 2560 bytes of 2 and one byte of 3, so 2561 in all: the chunk of ones was answered with 10000
    // and left out.
    Bytes expected(2560, 2);
    expected.push_back(3);
    EXPECT_EQ(transfers[0].pcm, expected) << "the chunk asked to be retried is not kept";
    EXPECT_TRUE(transfers[0].ended);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front();
}

TEST_F(SimulatorTest, PcmWhilePausedIsAViolation) {
    exchange(commandFrame(control(0)));
    exchange(commandFrame(control(1)));
    exchange(usb::PcmData(Bytes(8, 1)).toBytes());
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(sim->violations().size(), 1u);
    EXPECT_EQ(sim->violations()[0], "PCM frame while paused");
}

TEST_F(SimulatorTest, AfterTheEndOnlyAnExitIsTaken) {
    // Start, end and exit, in the order that must cause no violation. The exit is still written to
    // the transfer that has already ended.
    for (int ctrl : {0, 3, 4}) exchange(commandFrame(control(ctrl)));
    EXPECT_TRUE(sim->violations().empty());
    EXPECT_EQ(sim->transfers().back().controls, (std::vector<int>{0, 3, 4}));
    // A pause now has no transfer to act on and must be reported.
    exchange(commandFrame(control(1)));
    ASSERT_EQ(sim->violations().size(), 1u);
    EXPECT_EQ(sim->violations()[0], "ctrl 1 without a started transfer");
}

TEST_F(SimulatorTest, AChunkSentAgainAfterALateAcknowledgementIsReported) {
    exchange(commandFrame(control(0)));
    const Bytes chunk(2560, 9);
    // Delays the answer to the next chunk only; the chunks after it are answered promptly.
    sim->scriptPcm({{Fault::Late, 50}});
    exchange(usb::PcmData(chunk).toBytes());  // kept: status 0, read after the delay
    // Equal chunks in a row are normal, for instance in silence, so a repeat alone must not be
    // reported.
    exchange(usb::PcmData(Bytes(2560, 8)).toBytes());
    exchange(usb::PcmData(Bytes(2560, 8)).toBytes());  // after a prompt answer: equal audio, no fault
    EXPECT_TRUE(sim->violations().empty());
    sim->scriptPcm({{Fault::Late, 50}});
    // Equal to the very first chunk, but others came in between, so this one must pass. Only the
    // next copy, sent straight after a late answer, is a fault.
    exchange(usb::PcmData(chunk).toBytes());
    exchange(usb::PcmData(chunk).toBytes());  // the sender took the late answer for none
    // Exactly one violation from five chunks shows that neither the equal pair of 8s nor the
    // return of the 9s was counted.
    ASSERT_EQ(sim->violations().size(), 1u);
    EXPECT_NE(sim->violations()[0].find("PCM chunk received twice"), std::string::npos);
    Bytes kept = chunk;
    // This insert takes a count and a value: 5120 bytes of 8, which are two chunks. The stored
    // order is 9, 8, 8, 9, 9, or 12800 bytes.
    kept.insert(kept.end(), 2 * 2560, 8);
    kept.insert(kept.end(), chunk.begin(), chunk.end());
    kept.insert(kept.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(sim->transfers().back().pcm, kept) << "the acknowledged second copy is stored as a recorder would";
}

TEST_F(SimulatorTest, TakingTransfersLeavesTheLastOneToGoOn) {
    exchange(commandFrame(control(0)));
    exchange(usb::PcmData(Bytes(2560, 1)).toBytes());
    EXPECT_TRUE(sim->takeTransfers().empty()) << "the only transfer is still open";
    exchange(commandFrame(control(3)));
    // Starting a second transfer makes the first one, already ended, no longer the last, so it can
    // be taken.
    exchange(commandFrame(control(0)));
    exchange(usb::PcmData(Bytes(2560, 2)).toBytes());

    const auto taken = sim->takeTransfers();
    // Taking returns the first transfer and holds back the second, which is still open.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].pcm, Bytes(2560, 1));
    EXPECT_EQ(taken[0].controls, (std::vector<int>{0, 3}));
    // The one left takes what follows, an exit after its end included.
    exchange(usb::PcmData(Bytes(2560, 3)).toBytes());
    for (int ctrl : {3, 4}) exchange(commandFrame(control(ctrl)));
    const auto left = sim->transfers();
    ASSERT_EQ(left.size(), 1u);
    // One chunk came before the taking and one after it. Finding both here, 5120 bytes, shows that
    // the transfer went on undisturbed.
    Bytes expected(2560, 2);
    expected.insert(expected.end(), 2560, 3);
    EXPECT_EQ(left[0].pcm, expected);
    EXPECT_EQ(left[0].controls, (std::vector<int>{0, 3, 4}));
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front();
}

TEST_F(SimulatorTest, UnplugReplugAndBusy) {
    namespace fs = std::filesystem;
    const fs::path registration = fs::path(env.portsFolder()) / "rec.json";
    ASSERT_TRUE(fs::exists(registration));
    // A host finds the port through this file, so the path in it must be the one that the
    // simulator answers on.
    EXPECT_EQ(Json::parse(std::ifstream(registration))["path"], sim->path());
    // sim->path() is a symbolic link. Its old target is kept only to be shown if the exchange
    // after the replug fails.
    const std::string before = fs::read_symlink(sim->path());

    // Closes the host's end before the device goes; this descriptor would not lead to the terminal
    // that the replug sets up.
    port.reset();
    sim->unplug();
    EXPECT_FALSE(fs::exists(registration));
    // symlink_status looks at the link itself. A plain exists() follows it and would also be false
    // for a dangling link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim->path())));

    ASSERT_TRUE(sim->replug());
    EXPECT_TRUE(fs::exists(registration));
    // The port has to be opened again through the path before anything can be exchanged.
    port = std::make_unique<RawPort>(sim->path());
    EXPECT_TRUE(exchange(commandFrame(Json{{"opt", 62014}, {"optNum", 1}}))) << "was " << before;

    sim->setBusy(true);
    // An flock belongs to one opening of a file, so the test opens the port itself to compete with
    // the simulator for the lock.
    const int fd = ::open(sim->path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock held elsewhere fail at once; without it the test would wait here
    // forever.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    sim->setBusy(false);
    // Getting the lock on the same descriptor shows that the simulator has let go of it.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST(ParseFault, ReadsNamesAndDelays) {
    EXPECT_EQ(ostrasim::parseFault("late:250")->delayMs, 250);
    // The delay may be left out; the name alone is a complete fault.
    EXPECT_EQ(ostrasim::parseFault("late")->kind, Fault::Late);
    EXPECT_EQ(ostrasim::parseFault("twoframes")->kind, Fault::TwoFrames);
    EXPECT_FALSE(ostrasim::parseFault("sometimes"));
    // A known name does not save a delay that is no number: the whole text is refused.
    EXPECT_FALSE(ostrasim::parseFault("split:x"));
}
