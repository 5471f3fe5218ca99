// The ffi_* exports, looked up by name in the running executable as the
// component does, against simulated recorders. The first test runs before the
// window handle is stored (each test runs in a process of its own under
// CTest; run directly, the tests run in this order).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "engine/host_export.h"
#include "runner/serial/usb_exports.h"
#include "tests/tools/ostra-sim/recorder_fixture.h"

using namespace std::chrono_literals;
using ostrasim::Fault;

namespace {

// Holds each export as a typed function pointer. The decltype of the member itself passes its type
// to the lookup, so a signature is written once and has to match the export exactly: a lookup by
// name cannot check it.
struct Exports {
    bool (*open)(const char*) = engine::lookupHostFunction<decltype(open)>("ffi_open_usb");
    void (*close)(const char*) = engine::lookupHostFunction<decltype(close)>("ffi_close_usb");
    bool (*getVidPid)(const char*, uint16_t*,
                      uint16_t*) = engine::lookupHostFunction<decltype(getVidPid)>("ffi_get_vid_pid");
    uint8_t* (*readBytes)(const char*,
                          int32_t*) = engine::lookupHostFunction<decltype(readBytes)>("ffi_read_usb_bytes_data");
    char* (*readHex)(const char*) = engine::lookupHostFunction<decltype(readHex)>("ffi_read_usb_hex_data");
    char* (*sendBytes)(const char*, const uint8_t*,
                       int32_t) = engine::lookupHostFunction<decltype(sendBytes)>("ffi_send_usb_bytes_data");
    char* (*sendBytesAndRead)(const char*, const uint8_t*, int32_t) =
        engine::lookupHostFunction<decltype(sendBytesAndRead)>("ffi_send_usb_bytes_and_read_usb_hex");
    char* (*sendHex)(const char*, const char*) = engine::lookupHostFunction<decltype(sendHex)>("ffi_send_usb_hex_data");
    char* (*exchange)(const char*, const char*, int32_t,
                      const char*) = engine::lookupHostFunction<decltype(exchange)>("ffi_send_usb_hex_data_and_close");
    void (*startMonitor)(void (*)(const char*,
                                  bool)) = engine::lookupHostFunction<decltype(startMonitor)>("ffi_start_usb_monitor");
    // Also takes the byte blocks from readBytes, cast to char*; blocks and texts both go back
    // through this export and not through free() or delete.
    void (*freeString)(char*) = engine::lookupHostFunction<decltype(freeString)>("ffi_free_string");

    // Copies a returned text and hands the block back; "<null>" for null.
    std::string take(char* text) const {
        if (!text) return "<null>";
        std::string copy(text);
        freeString(text);
        return copy;
    }
};

// The lookups run during static initialisation, before main() and so before any window handle is
// stored.
const Exports ffi;

// The returned string is a temporary that lives until the end of the full expression, so
// request(...).c_str() may be passed straight to an export but must not be kept in a variable.
std::string request(int opt) { return usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(opt)); }

// Globals, because the monitor takes a plain function pointer, which cannot carry captured state.
std::vector<std::pair<std::string, bool>> g_reports;
bool g_callbackReachedExport = false;
void recordReport(const char* port, bool attached) {
    g_reports.emplace_back(port, attached);
    // Calling an export from the report must not deadlock on the export lock.
    uint16_t vid = 0, pid = 0;
    // Set before the call, so it proves that the callback got this far; a deadlock in the export
    // would show as a hanging test.
    g_callbackReachedExport = true;
    ffi.getVidPid(port, &vid, &pid);
}

class ExportsTest : public SimulatedRecorderTest {
protected:
    // The value 0x1 points at no object, so the tests hold only while the exports do not
    // dereference it. It is set once for this suite and stays set for the rest of the process,
    // which is why ExportsBeforeWindow has to run earlier.
    static void SetUpTestSuite() { setFfiWindowHandle(reinterpret_cast<void*>(0x1)); }
};

}  // namespace

TEST(ExportsBeforeWindow, AnswerNullButTheMonitorStillReports) {
    ostrasim::SimEnvironment env;
    auto sim = env.plug("early");
    ASSERT_TRUE(sim);
    const std::string path = sim->path();
    const char* p = path.c_str();
    uint16_t vid = 0, pid = 0;
    // Starts at -1, a value no read would give, so the check below can tell that the refused call
    // left it alone.
    int32_t len = -1;
    const uint8_t byte = 0;
    EXPECT_FALSE(ffi.open(p));
    ffi.close(p);
    EXPECT_FALSE(ffi.getVidPid(p, &vid, &pid));
    EXPECT_EQ(ffi.readBytes(p, &len), nullptr);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(ffi.readHex(p), nullptr);
    // Pointer and length are valid here, so the null answer comes from the missing window and not
    // from the argument checks.
    EXPECT_EQ(ffi.sendBytes(p, &byte, 1), nullptr);
    EXPECT_EQ(ffi.sendBytesAndRead(p, &byte, 1), nullptr);
    EXPECT_EQ(ffi.sendHex(p, "00"), nullptr);
    EXPECT_EQ(ffi.exchange(p, request(usb::kOptBattery).c_str(), 300, "t"), nullptr);
    EXPECT_TRUE(sim->commands().empty()) << "no port is touched";

    g_reports.clear();
    ffi.startMonitor(&recordReport);
    ffi.startMonitor(nullptr);
    EXPECT_TRUE(g_callbackReachedExport);
    // Searched for, not compared as a whole, because ports of the test machine may be reported
    // too. There is no wait before the check, so the present ports must be reported before
    // startMonitor returns.
    EXPECT_NE(std::find(g_reports.begin(), g_reports.end(), std::make_pair(sim->path(), true)), g_reports.end());
    ffi.freeString(nullptr);
}

TEST_F(ExportsTest, OpenSendAndReadOnAnOpenedPort) {
    ASSERT_TRUE(ffi.open(path.c_str()));
    EXPECT_EQ(ffi.take(ffi.sendHex(path.c_str(), request(usb::kOptBattery).c_str())), "REAL_SUCCESS");
    auto battery = usb::ProtocolUtil::getJsonDataFromHex(ffi.take(ffi.readHex(path.c_str())));
    ASSERT_TRUE(battery);
    EXPECT_EQ((*battery)["batCap"], 87);

    // Nothing waiting: an empty text, and a block of zero bytes to free.
    EXPECT_EQ(ffi.take(ffi.readHex(path.c_str())), "");
    int32_t len = -1;
    uint8_t* block = ffi.readBytes(path.c_str(), &len);
    // No data is a non-null block with length 0, while null means the call was refused; the empty
    // block still has to be freed.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(len, 0);
    ffi.freeString(reinterpret_cast<char*>(block));

    const std::string frame = request(usb::kOptDeviceInfo);
    const std::vector<uint8_t> bytes = usb::ProtocolUtil::hexToBytes(frame).value();
    EXPECT_EQ(ffi.take(ffi.sendBytes(path.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()))), "REAL_SUCCESS");
    block = ffi.readBytes(path.c_str(), &len);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(len, 0);
    // Turned back into hex because the parser takes text; this shows that the byte read returns
    // the same kind of frame as the hex read.
    EXPECT_TRUE(usb::ProtocolUtil::getJsonDataFromHex(usb::ProtocolUtil::toHex(block, static_cast<size_t>(len))));
    ffi.freeString(reinterpret_cast<char*>(block));

    uint16_t vid = 0, pid = 0;
    ASSERT_TRUE(ffi.getVidPid(path.c_str(), &vid, &pid));
    EXPECT_EQ(vid, 0x10D6);
    EXPECT_EQ(pid, 0xB00A);
    // The port is known and the call before succeeded, so the refusal is due to the null output
    // pointer alone.
    EXPECT_FALSE(ffi.getVidPid(path.c_str(), nullptr, &pid));

    ffi.close(path.c_str());
    EXPECT_EQ(ffi.take(ffi.sendHex(path.c_str(), "00")), "REAL_PORT_NOT_OPEN");
}

TEST_F(ExportsTest, InvalidArgumentsAnswerNullWithoutTouchingThePort) {
    // Opened first, so that the null answers below come from the argument checks; on a closed
    // port, valid arguments would give REAL_PORT_NOT_OPEN.
    ASSERT_TRUE(ffi.open(path.c_str()));
    const uint8_t byte = 1;
    EXPECT_EQ(ffi.sendBytes(path.c_str(), &byte, 0), nullptr);
    EXPECT_EQ(ffi.sendBytes(path.c_str(), nullptr, 4), nullptr);
    EXPECT_EQ(ffi.sendBytesAndRead(path.c_str(), &byte, -3), nullptr);
    EXPECT_EQ(ffi.sendHex(nullptr, "00"), nullptr);
    EXPECT_EQ(ffi.readBytes(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(ffi.exchange(path.c_str(), "00", 300, nullptr), nullptr);
    EXPECT_FALSE(ffi.open(nullptr));
    ffi.close(nullptr);
    // Gives bytes sent by mistake time to reach the simulator before it is asked whether it
    // received anything.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim->commands().empty());
    EXPECT_EQ(sim->pcmFrames(), 0u);
    ffi.close(path.c_str());
}

TEST_F(ExportsTest, OneShotExchangeAndItsFailureCodes) {
    // No open call comes first: the exchange opens the port itself and closes it when done.
    auto info = usb::ProtocolUtil::getJsonDataFromHex(
        ffi.take(ffi.exchange(path.c_str(), request(usb::kOptDeviceInfo).c_str(), 300, "trace")));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["sn"], "OS1A0000001");

    // This device exists on Linux but is no recorder port, so the answer is about the port lookup
    // and not about a missing file.
    EXPECT_EQ(ffi.take(ffi.exchange("/dev/ptmx", request(usb::kOptBattery).c_str(), 300, "t")), "REAL_PORT_NOT_FOUND");

    sim->scriptCommand(usb::kOptBattery, {{Fault::Silence}});
    EXPECT_EQ(ffi.take(ffi.exchange(path.c_str(), request(usb::kOptBattery).c_str(), 200, "t")), "REAL_TIMEOUT");

    sim->setBusy(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ffi.take(ffi.exchange(path.c_str(), request(usb::kOptBattery).c_str(), 300, "t")), "REAL_PORT_BUSY");
    // Three tries have two pauses between them, 2 x 200 ms = 400 ms. Just the lower bound is
    // checked, since a slow machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms) << "three tries, 200 ms apart";
}

TEST_F(ExportsTest, PcmExchangeIsAcknowledgedWithItsStatus) {
    ASSERT_TRUE(ffi.open(path.c_str()));
    EXPECT_EQ(ffi.take(ffi.sendHex(path.c_str(), usb::ProtocolUtil::appendRequestData(usb::Json{{"opt", 72028},
                                                                                                {"optNum", 9},
                                                                                                {"fileName", "m.pcm"},
                                                                                                {"recorderTime", "t"},
                                                                                                {"systemTime", "0"},
                                                                                                {"ctrl", 0},
                                                                                                {"realtime", 0}})
                                                     .c_str())),
              "REAL_SUCCESS");
    // Takes the reply to the start command off the port; left there, it could be read as the
    // acknowledgement of the first chunk.
    ASSERT_TRUE(usb::ProtocolUtil::getJsonDataFromHex(ffi.take(ffi.readHex(path.c_str()))));

    // Two statuses are scripted for three chunks, so the third gets the ordinary status 0.
    sim->scriptPcmStatus({10001, 10000});
    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) {
        // Each chunk is filled with its own number, which later tells which one was stored: just
        // the third, all bytes 2, was answered with status 0.
        const auto frame = usb::PcmData(std::vector<uint8_t>(2560, static_cast<uint8_t>(i))).toBytes();
        auto ack = usb::ProtocolUtil::getJsonDataFromHex(
            ffi.take(ffi.sendBytesAndRead(path.c_str(), frame.data(), static_cast<int32_t>(frame.size()))));
        ASSERT_TRUE(ack);
        statuses.push_back((*ack)["status"].get<int>());
    }
    EXPECT_EQ(statuses, (std::vector<int>{10001, 10000, 0}));
    EXPECT_EQ(sim->transfers().at(0).pcm, std::vector<uint8_t>(2560, 2)) << "only the acknowledged chunk is kept";
    ffi.close(path.c_str());
}

// Both threads run one-shot exchanges on the same port, so without a lock one could find it busy
// or read the other's reply. Such an answer does not parse and is not counted, leaving the sum
// below 2 x 5 = 10.
TEST_F(ExportsTest, ConcurrentCallersAreSerialised) {
    auto exchange = [&] {
        int good = 0;
        for (int i = 0; i < 5; ++i)
            if (usb::ProtocolUtil::getJsonDataFromHex(
                    ffi.take(ffi.exchange(path.c_str(), request(usb::kOptBattery).c_str(), 300, "w"))))
                ++good;
        return good;
    };
    // The launch policy forces a real thread; by default std::async may defer the work until
    // get(), and the two loops would then run one after the other.
    auto a = std::async(std::launch::async, exchange);
    auto b = std::async(std::launch::async, exchange);
    EXPECT_EQ(a.get() + b.get(), 10);
}
