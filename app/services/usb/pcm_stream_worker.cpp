#include "app/services/usb/pcm_stream_worker.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <algorithm>
#include <cctype>

#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/pcm_data.h"
#include "app/services/usb/reply_fields.h"
#include "app/services/usb/transfer_commands.h"
#include "app/services/usb/usb_log.h"
#include "app/utils/log_util.h"

namespace pcmstream {

namespace {

using engine::EncodableMap;
using engine::EncodableValue;

constexpr int kTries = 3;
const char* const kSendKind = "UsbSendTask";
const char* const kCtrlKind = "UsbCtrlTask";
const char* const kResultKind = "UsbSendResult";

bool isKind(const EncodableValue& message, const char* kind) { return message.stringAt("kind") == kind; }

int intOr(const EncodableValue& message, const char* key, int fallback) {
    return static_cast<int>(message.intAt(key).value_or(fallback));
}

class Worker {
public:
    Worker(WorkerContext& context, WorkerDelays delays) : m_context(context), m_delays(delays) {}

    void run() {
        for (;;) {
            const EncodableValue message = m_context.receive();
            if (const auto* text = message.getIf<std::string>(); text && *text == kShutdown) break;
            if (auto task = UsbSendTask::fromMessage(message)) {
                m_context.send(sendChunk(*task).toMessage());
            } else if (auto ctrl = UsbCtrlTask::fromMessage(message)) {
                sendCtrl(*ctrl);
            }
        }
        info("usbSendIsolate received shutdown command, exiting...");
        m_context.send(EncodableValue(kShutdownComplete));
    }

private:
    // Nothing crosses to the UI loop for a line nobody keeps.
    void info(const QString& m) const {
        if (UsbLog::isOn()) LogUtil::isolateInfo(m_context.port(), kWorkerTag, m);
    }
    void warn(const QString& m) const {
        if (UsbLog::isOn()) LogUtil::isolateWarning(m_context.port(), kWorkerTag, m);
    }
    void fail(const QString& m) const {
        if (UsbLog::isOn()) LogUtil::isolateError(m_context.port(), kWorkerTag, m);
    }

    UsbSendResult sendChunk(const UsbSendTask& task) {
        const std::vector<uint8_t> frame = usb::PcmData(task.bytes).toBytes();
        std::string reply;
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            auto answer = m_context.call([&] {
                return NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(task.path, frame, m_delays.exchangeLimit);
            });
            if (!answer && answer.error() != NativeUsbUtil::kTimeoutError)
                return UsbSendResult{false, "exception: " + answer.error()};
            reply = answer ? answer.value() : std::string();
            if (!isBlankReply(reply)) break;
            warn(QString("device read no response, retrying %1 ...").arg(attempt));
        }
        return classifyPcmReply(reply);
    }

    void sendCtrl(const UsbCtrlTask& task) {
        try {
            for (int attempt = 1;; ++attempt) {
                const usb::Json command = task.toJson();
                info("begin send 72028 cmd. request: " + fromStd(command.dump()));
                const auto sent = m_context.call([&] {
                    auto r = NativeUsbUtil::sendUsbHexData(task.path, usb::ProtocolUtil::appendRequestData(command));
                    return r ? r.value() : std::nullopt;
                });
                if (!sent) throw std::runtime_error("device send no response, break process");
                if (*sent != "REAL_SUCCESS")
                    throw std::runtime_error("native return failure! result: " + *sent + ", break process");
                const std::string reply = m_context.call([&] {
                    auto r = NativeUsbUtil::readUsbHexData(task.path);
                    return r ? r.value() : std::string();
                });
                info("device handshake response: " + fromStd(reply));
                if (!reply.empty()) {
                    const auto object = usb::ProtocolUtil::getJsonDataFromHex(reply);
                    info(QString("send opt:%1 ctrl:%2, success, response=%3")
                             .arg(task.opt)
                             .arg(task.ctrl)
                             .arg(fromStd(object ? object->dump() : "null")));
                    return;
                }
                warn("device read no response, retrying...");
                if (attempt >= kTries)
                    throw std::runtime_error("device read no response after 3 retries, break process");
            }
        } catch (const WorkerStopped&) {
            throw;
        } catch (const std::exception& e) {
            fail(QString("UsbCtrlTask exception: ") + e.what());
        }
    }

    WorkerContext& m_context;
    WorkerDelays m_delays;
};

}  // namespace

EncodableValue UsbSendTask::toMessage() const {
    return EncodableValue(EncodableMap{{EncodableValue("kind"), EncodableValue(kSendKind)},
                                       {EncodableValue("path"), EncodableValue(path)},
                                       {EncodableValue("bytes"), EncodableValue(bytes)}});
}

std::optional<UsbSendTask> UsbSendTask::fromMessage(const EncodableValue& message) {
    const auto* bytes = message.find("bytes");
    if (!isKind(message, kSendKind) || !bytes || !bytes->is<engine::Bytes>()) return std::nullopt;
    UsbSendTask task;
    task.path = message.stringAt("path").value_or("");
    task.bytes = *bytes->getIf<engine::Bytes>();
    return task;
}

usb::Json UsbCtrlTask::toJson() const {
    return usb::Json{{"opt", opt},
                     {"ctrl", ctrl},
                     {"realtime", realtime},
                     {"optNum", optNum},
                     {"fileName", fileName},
                     {"recorderTime", recorderTime},
                     {"systemTime", transfer::systemTimeNow()}};
}

EncodableValue UsbCtrlTask::toMessage() const {
    return EncodableValue(EncodableMap{{EncodableValue("kind"), EncodableValue(kCtrlKind)},
                                       {EncodableValue("path"), EncodableValue(path)},
                                       {EncodableValue("opt"), EncodableValue(opt)},
                                       {EncodableValue("ctrl"), EncodableValue(ctrl)},
                                       {EncodableValue("realtime"), EncodableValue(realtime)},
                                       {EncodableValue("optNum"), EncodableValue(optNum)},
                                       {EncodableValue("fileName"), EncodableValue(fileName)},
                                       {EncodableValue("recorderTime"), EncodableValue(recorderTime)}});
}

std::optional<UsbCtrlTask> UsbCtrlTask::fromMessage(const EncodableValue& message) {
    if (!isKind(message, kCtrlKind)) return std::nullopt;
    UsbCtrlTask task;
    task.path = message.stringAt("path").value_or("");
    task.opt = intOr(message, "opt", usb::kOptTransferControl);
    task.ctrl = intOr(message, "ctrl", 0);
    task.realtime = intOr(message, "realtime", 1);
    task.optNum = intOr(message, "optNum", 0);
    task.fileName = message.stringAt("fileName").value_or("");
    task.recorderTime = message.stringAt("recorderTime").value_or("");
    return task;
}

EncodableValue UsbSendResult::toMessage() const {
    return EncodableValue(EncodableMap{{EncodableValue("kind"), EncodableValue(kResultKind)},
                                       {EncodableValue("success"), EncodableValue(success)},
                                       {EncodableValue("message"), EncodableValue(message)}});
}

std::optional<UsbSendResult> UsbSendResult::fromMessage(const EncodableValue& message) {
    const auto success = message.boolAt("success");
    if (!isKind(message, kResultKind) || !success) return std::nullopt;
    return UsbSendResult{*success, message.stringAt("message").value_or("")};
}

UsbSendResult classifyPcmReply(const std::string& reply) {
    if (isBlankReply(reply)) return {false, "device returned empty response"};
    const auto object = usb::ProtocolUtil::getJsonDataFromHex(reply);
    if (!object) return {false, "device response invalid JSON"};
    const auto status = object->find("status");
    if (status != object->end() && status->is_number_integer()) {
        switch (status->get<int64_t>()) {
            case usb::kPcmStatusOk:
                return {true, "ACK"};
            case usb::kPcmStatusDelayedRetry:
                return {false, "delayed retry requested"};
            case usb::kPcmStatusImmediateRetry:
                return {false, "immediate retry requested"};
        }
    }
    return {false, "unexpected status=" + (status == object->end() ? std::string("null") : status->dump())};
}

void usbSendIsolate(WorkerContext& context, WorkerDelays delays) { Worker(context, delays).run(); }

}  // namespace pcmstream
