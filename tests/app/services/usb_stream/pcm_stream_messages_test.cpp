// What the live stream's worker makes of a chunk's reply, the wire order of
// its control command, and its messages surviving the trip through a port.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/models/usb/protocol_util.h"
#include "app/services/usb/pcm_stream_worker.h"

using namespace pcmstream;

namespace {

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
    const UsbSendResult result = classifyPcmReply(GetParam().reply);
    EXPECT_EQ(result.success, GetParam().success);
    EXPECT_EQ(result.message, GetParam().message);
}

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
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"opt", "ctrl", "realtime", "optNum", "fileName", "recorderTime",
                                              "systemTime"}));
    EXPECT_EQ(json["opt"], 72028);
    EXPECT_EQ(json["realtime"], 1);
    EXPECT_TRUE(json["systemTime"].is_string());
}

TEST(PcmStreamMessages, SurviveThePortAndAreNotTakenForEachOther) {
    UsbSendTask send;
    send.path = "/dev/rec";
    send.bytes = {1, 2, 3};
    UsbCtrlTask ctrl;
    ctrl.path = "/dev/rec";
    ctrl.ctrl = 2;
    ctrl.fileName = "a.pcm";
    ctrl.recorderTime = "t";
    const UsbSendResult result{false, "delayed retry requested"};

    const auto sendBack = UsbSendTask::fromMessage(send.toMessage());
    ASSERT_TRUE(sendBack);
    EXPECT_EQ(sendBack->path, send.path);
    EXPECT_EQ(sendBack->bytes, send.bytes);
    const auto ctrlBack = UsbCtrlTask::fromMessage(ctrl.toMessage());
    ASSERT_TRUE(ctrlBack);
    EXPECT_EQ(ctrlBack->ctrl, 2);
    EXPECT_EQ(ctrlBack->optNum, ctrl.optNum);
    EXPECT_EQ(ctrlBack->fileName, "a.pcm");
    const auto resultBack = UsbSendResult::fromMessage(result.toMessage());
    ASSERT_TRUE(resultBack);
    EXPECT_FALSE(resultBack->success);
    EXPECT_EQ(resultBack->message, result.message);

    EXPECT_FALSE(UsbCtrlTask::fromMessage(send.toMessage()));
    EXPECT_FALSE(UsbSendResult::fromMessage(ctrl.toMessage()));
    EXPECT_FALSE(UsbSendTask::fromMessage(engine::EncodableValue(kShutdown)));
}

}  // namespace
