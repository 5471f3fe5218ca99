// What the live stream's worker makes of a chunk's reply, and the wire order
// of its control command. (Its messages crossing a worker's port: see the
// device workers' tests.)

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/models/usb/protocol_util.h"
#include "app/services/usb/pcm_stream_worker.h"

using namespace pcmstream;

namespace {

// Replies are built with the same framing as requests, so the classifier has to unwrap a frame
// before it sees the JSON.
std::string replyFrame(const usb::Json& object) { return usb::ProtocolUtil::appendRequestData(object); }

struct ReplyCase {
    const char* name;
    std::string reply;
    bool success;
    std::string message;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class PcmReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PcmReply, Classifies) {
    // Needs no worker or recorder: the verdict depends on the reply text alone.
    const UsbSendResult result = classifyPcmReply(GetParam().reply);
    EXPECT_EQ(result.success, GetParam().success);
    EXPECT_EQ(result.message, GetParam().message);
}

// Blank text counts as empty. Anything else must hold a JSON object, so a result code, an array or
// a frame cut after 30 characters is invalid JSON. Only then does the status matter: a missing one
// is reported as null, and the text "0" keeps its quotes in the message because it is not the
// number 0.
INSTANTIATE_TEST_SUITE_P(
    StatusTable, PcmReply,
    ::testing::Values(
        ReplyCase{"Acknowledged", replyFrame({{"status", 0}}), true, "ACK"},
        ReplyCase{"DelayedRetry", replyFrame({{"status", 10000}}), false, "delayed retry requested"},
        ReplyCase{"ImmediateRetry", replyFrame({{"status", 10001}}), false, "immediate retry requested"},
        ReplyCase{"OtherStatus", replyFrame({{"status", 7}}), false, "unexpected status=7"},
        ReplyCase{"NoStatus", replyFrame({{"errCode", 0}}), false, "unexpected status=null"},
        ReplyCase{"StatusAsText", replyFrame({{"status", "0"}}), false, "unexpected status=\"0\""},
        ReplyCase{"Empty", "", false, "device returned empty response"},
        ReplyCase{"Blank", " \n", false, "device returned empty response"},
        ReplyCase{"ResultCode", "REAL_PORT_NOT_OPEN", false, "device response invalid JSON"},
        ReplyCase{"JsonArray", replyFrame(usb::Json::array({{{"status", 0}}})), false, "device response invalid JSON"},
        ReplyCase{"CutShort", replyFrame({{"status", 0}}).substr(0, 30), false, "device response invalid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbCtrlTask, WritesItsKeysInTheWorkersOrder) {
    UsbCtrlTask task;
    task.ctrl = 1;
    task.optNum = 4660;
    task.fileName = "会议_1.pcm";
    task.recorderTime = "2026-12-01T10:20:30.400";
    const usb::Json json = task.toJson();
    std::vector<std::string> keys;
    // Walks the object in its own order. A plain nlohmann::json would sort the keys and put ctrl
    // first, so this also holds usb::Json to insertion order.
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"opt", "ctrl", "realtime", "optNum", "fileName", "recorderTime",
                                              "systemTime"}));
    // The test never set opt or realtime; both come from the task itself.
    EXPECT_EQ(json["opt"], 72028);
    EXPECT_EQ(json["realtime"], 1);
    // Only the type is checked, since the test supplies no value for it.
    EXPECT_TRUE(json["systemTime"].is_string());
}

}  // namespace
