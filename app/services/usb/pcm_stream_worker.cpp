/*
 * Turns each inbox message into blocking exchanges with the recorder and posts the outcome through
 * the WorkerContext. A chunk is framed once, exchanged until a reply is not blank, and judged by
 * classifyPcmReply; a control command is a separate write and read whose outcome appears only in
 * log messages. No state passes from one message to the next, and a shutdown is noticed only after
 * the message before it is finished.
 */
#include "app/services/usb/pcm_stream_worker.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <algorithm>
#include <cctype>

#include "app/framework/overloaded.h"
#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/pcm_data.h"
#include "app/services/usb/reply_fields.h"
#include "app/services/usb/transfer_commands.h"
#include "app/services/usb/usb_log.h"
#include "app/utils/log_util.h"

namespace pcmstream {

namespace {

// Counts the first attempt too, so 3 means one try and at most two repeats.
constexpr int kTries = 3;

class Worker {
public:
    Worker(WorkerContext& context, WorkerDelays delays) : m_context(context), m_delays(delays) {}

    void run() {
        for (bool shutdown = false; !shutdown;) {
            // The generic handler drops message kinds the worker has no use for.
            std::visit(fw::Overloaded{[&](const UsbSendTask& task) { m_context.send(sendChunk(task)); },
                                      [&](const UsbCtrlTask& task) { sendCtrl(task); },
                                      [&](const StreamShutdown&) { shutdown = true; }, [](const auto&) {}},
                       m_context.receive());
        }
        // Logged first, so that StreamShutdownComplete is the last message the worker sends.
        info("usbSendIsolate received shutdown command, exiting...");
        m_context.send(StreamShutdownComplete{});
    }

private:
    // Nothing crosses to the UI loop for a line nobody keeps.
    void info(const QString& m) const {
        if (UsbLog::isOn()) m_context.send(LogUtil::isolateInfo(kWorkerTag, m));
    }
    void warn(const QString& m) const {
        if (UsbLog::isOn()) m_context.send(LogUtil::isolateWarning(kWorkerTag, m));
    }
    void fail(const QString& m) const {
        if (UsbLog::isOn()) m_context.send(LogUtil::isolateError(kWorkerTag, m));
    }

    UsbSendResult sendChunk(const UsbSendTask& task) {
        const std::vector<uint8_t> frame = usb::PcmData(task.bytes).toBytes();
        std::string reply;
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            auto answer = m_context.call([&] {
                return NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(task.path, frame, m_delays.exchangeLimit);
            });
            // Only a timeout may be tried again; another host error ends the chunk at once,
            // without classifyPcmReply.
            if (!answer && answer.error() != NativeUsbUtil::kTimeoutError)
                return UsbSendResult{false, "exception: " + answer.error()};
            // A timeout becomes an empty text and so takes the blank-reply path. With timeouts on
            // tries 1 and 2 and a status 0 reply on try 3, the chunk counts as sent; three blanks
            // leave a blank reply, which is classified as a failure.
            reply = answer ? answer.value() : std::string();
            if (!isBlankReply(reply)) break;
            warn(QString("device read no response, retrying %1 ...").arg(attempt));
        }
        return classifyPcmReply(reply);
    }

    void sendCtrl(const UsbCtrlTask& task) {
        try {
            for (int attempt = 1;; ++attempt) {
                // Built inside the loop because toJson reads the time on each call, so a repeat
                // carries its own systemTime.
                const usb::Json command = task.toJson();
                info("begin send 72028 cmd. request: " + fromStd(command.dump()));
                const auto sent = m_context.call([&] {
                    // A host error and a missing result both become nullopt, so one check below
                    // covers them.
                    auto r = NativeUsbUtil::sendUsbHexData(task.path, usb::ProtocolUtil::appendRequestData(command));
                    return r ? r.value() : std::nullopt;
                });
                // A failed write is not repeated; only an empty read leads to another round.
                if (!sent) throw std::runtime_error("device send no response, break process");
                if (*sent != "REAL_SUCCESS")
                    throw std::runtime_error("native return failure! result: " + *sent + ", break process");
                const std::string reply = m_context.call([&] {
                    auto r = NativeUsbUtil::readUsbHexData(task.path);
                    return r ? r.value() : std::string();
                });
                info("device handshake response: " + fromStd(reply));
                // A non-empty reply ends the command whatever it says; one that does not decode is
                // logged as "null".
                if (!reply.empty()) {
                    const auto object = usb::ProtocolUtil::getJsonDataFromHex(reply);
                    info(QString("send opt:%1 ctrl:%2, success, response=%3")
                             .arg(task.opt)
                             .arg(task.ctrl)
                             .arg(fromStd(object ? object->dump() : "null")));
                    return;
                }
                warn("device read no response, retrying...");
                // The loop header has no bound, so this check ends it after the third empty read.
                if (attempt >= kTries)
                    throw std::runtime_error("device read no response after 3 retries, break process");
            }
        } catch (const WorkerStopped&) {
            // Must precede the general handler: a stop has to leave run, not end as a log line.
            throw;
        } catch (const std::exception& e) {
            // The failure ends here, and run goes on with the next message.
            fail(QString("UsbCtrlTask exception: ") + e.what());
        }
    }

    WorkerContext& m_context;
    WorkerDelays m_delays;
};

}  // namespace

usb::Json UsbCtrlTask::toJson() const {
    return usb::Json{{"opt", opt},
                     {"ctrl", ctrl},
                     {"realtime", realtime},
                     {"optNum", optNum},
                     {"fileName", fileName},
                     {"recorderTime", recorderTime},
                     {"systemTime", transfer::systemTimeNow()}};
}

UsbSendResult classifyPcmReply(const std::string& reply) {
    if (isBlankReply(reply)) return {false, "device returned empty response"};
    const auto object = usb::ProtocolUtil::getJsonDataFromHex(reply);
    if (!object) return {false, "device response invalid JSON"};
    const auto status = object->find("status");
    // A missing or non-integer status skips the switch: the text "0" is no ACK and gives
    // unexpected status="0", quotes included.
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

// The Worker keeps only a reference, so the context must outlive this call.
void usbSendIsolate(WorkerContext& context, WorkerDelays delays) { Worker(context, delays).run(); }

}  // namespace pcmstream
