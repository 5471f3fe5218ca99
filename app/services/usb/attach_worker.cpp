// The attach and battery workers: they run on their own threads and reach
// the UI only through their context's port.
#include <QString>
#include <QUuid>

#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/protocol_util.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/reply_fields.h"
#include "app/services/usb/usb_service.h"
#include "app/utils/log_util.h"

namespace {

const QString kAttachTag = QStringLiteral("UsbService handleDeviceAttached path:");
const QString kBatteryTag = QStringLiteral("UsbService updateDeviceBattery");

// Ten characters of the UUID are its first eight hex digits, the hyphen and one more digit, as in
// "1b9d6bcd-b". They tag the log lines of one run, so that runs of several workers can be told
// apart; nothing looks them up.
QString traceId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).left(10); }
// One-shot exchange, unless a transfer or live stream holds the port. None
// for a busy port, as for a host that answered nothing.
std::optional<std::string> exchange(WorkerContext& context, const std::string& path, const std::string& hex,
                                    const QString& trace, bool* busy = nullptr) {
    // Stays none when runIfFree refuses the port, because the work below is then never run.
    // runIfFree runs it on this thread before returning, so capturing locals by reference is
    // sound.
    std::optional<std::string> reply;
    const bool free = BusyPorts::instance().runIfFree(path, [&] {
        reply = context.call([&] {
            auto r = NativeUsbUtil::sendUsbHexDataAndClose(path, hex, trace.toStdString());
            // Folds two cases into none: the call itself failed, or it went through with no
            // answer.
            return r ? r.value() : std::nullopt;
        });
    });
    // Callers that leave `busy` out, as both battery requests do, see a busy port as no reply. The
    // attach passes it, since it has to report a busy port differently.
    if (busy) *busy = !free;
    return reply;
}

// Codes that end the attach without another try. "REAL_PORT_NOT_FOUND" is not among them: the
// attach loop tries that one again.
bool isFailureCode(const std::string& reply) {
    return reply == "REAL_PORT_OPEN_FAILED" || reply == "REAL_WRITE_FAILED" || reply == "REAL_READ_FAILED" ||
           reply == "REAL_TIMEOUT";
}

void replyNone(WorkerContext& context) { context.send(AttachFinished{}); }

}  // namespace

// Asks the device for its info, then for its battery, and sends the outcome as one AttachFinished:
// with the device, with the busy flag, or empty for a refusal or failure. Only WorkerStopped
// leaves without sending one, so a new early return must send its own.
void UsbService::handleDeviceAttached(WorkerContext& context, const std::string& path, Delays delays) {
    const QString id = traceId();
    const QString p = "[" + id + "] ";
    // Log lines travel to the UI thread as messages like the results do, since the worker may not
    // reach the log there directly.
    auto info = [&](const QString& m) { context.send(LogUtil::isolateInfo(kAttachTag, p + m)); };
    auto warn = [&](const QString& m) { context.send(LogUtil::isolateWarning(kAttachTag, p + m)); };
    auto fail = [&](const QString& m) { context.send(LogUtil::isolateError(kAttachTag, p + m)); };
    try {
        info("attached for device: " + fromStd(path));
        // Checked before the first exchange, so a refused port never gets a command.
        if (isRefusedPath(path)) {
            warn("blocked device path matched blacklist: " + fromStd(path));
            return replyNone(context);
        }
        const std::string request =
            usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(usb::kOptDeviceInfo));
        info("begin get device info......");
        std::optional<std::string> reply;
        // At most three tries with the same request. The pause follows every exchange that ran,
        // the successful one included, so an answer on the second try costs two pauses, and the
        // battery request below starts only after that rest.
        for (int attempt = 0; attempt < 3; ++attempt) {
            info(QString("get device info, retry time: %1, request: %2").arg(attempt).arg(fromStd(request)));
            bool busy = false;
            reply = exchange(context, path, request, id, &busy);
            if (busy) {
                // A transfer or live stream took the port meanwhile: the main
                // side attaches it once the port is let go.
                warn("port in use by a transfer, attach skipped: " + fromStd(path));
                return context.send(AttachFinished{true, std::nullopt});
            }
            context.sleepFor(delays.attachRetryPause);
            // None, an empty reply and "REAL_PORT_NOT_FOUND" are tried again. Anything else ends
            // the loop, also a code such as "REAL_TIMEOUT", which the checks below then report.
            if (reply && *reply != "REAL_PORT_NOT_FOUND" && !reply->empty()) break;
        }
        info("get device info, result: " + fromStd(reply.value_or("null")));
        // From here `reply` is what the last try gave. None, a failure code, an empty text and
        // undecodable data are told apart only for the log; each answers with an empty
        // AttachFinished.
        if (!reply) {
            info("get device info, device is not result! path: " + fromStd(path));
            return replyNone(context);
        }
        if (isFailureCode(*reply)) {
            fail(fromStd(*reply) + "! path: " + fromStd(path));
            return replyNone(context);
        }
        info("after get device info, path: " + fromStd(path) + ", response hex data: " + fromStd(*reply));
        if (reply->empty()) {
            fail("begin: device handshake failure, because device is not response!");
            return replyNone(context);
        }
        const auto object = usb::ProtocolUtil::getJsonDataFromHex(*reply);
        if (!object) {
            info("after get device info, but device is not response! path: " + fromStd(path));
            return replyNone(context);
        }

        int64_t battery = 0;
        // The battery has its own try block because it is optional: if it fails, the device is
        // still attached, with a battery of 0. A battery of 0 can therefore also mean that the
        // port was busy or the reply did not decode.
        try {
            const std::string batteryRequest =
                usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(usb::kOptBattery));
            const std::string batteryReply = exchange(context, path, batteryRequest, id).value_or("");
            info(QString::fromUtf8("获取设备电量信息 result: ") + fromStd(batteryReply));
            const auto batteryObject = usb::ProtocolUtil::getJsonDataFromHex(batteryReply);
            battery = batteryObject ? replyInt(*batteryObject, "batCap") : 0;
            info(QString::fromUtf8("电量信息 ") + fromStd(batteryObject ? batteryObject->dump() : "null"));
        } catch (const WorkerStopped&) {
            // A stop has to leave the worker; it must not be taken for a failed battery reading
            // and let the attach go on.
            throw;
        } catch (const std::exception& e) {
            battery = 0;
            fail(QString::fromUtf8("获取设备电量信息失败: ") + e.what());
        }

        usb::DeviceInfo device;
        device.path = path;
        device.sn = replyText(*object, "sn");
        device.version = replyText(*object, "otaVersion");
        device.name = replyText(*object, "bleName");
        device.storageTotal = replyInt(*object, "storageTotal");
        device.storageUsed = replyInt(*object, "storageUsed");
        device.useBattery = battery;
        // Only logged; the DeviceInfo sent back carries otaVersion as its version.
        const std::string fw = replyText(*object, "fwVersion");
        // The five-argument arg fills %1 to %5 in one pass, so a "%" in a device name cannot catch
        // another of these texts. The single calls after it each fill the lowest marker left, %6
        // and then %7.
        info(QString("device info: path=%1, name=%2 sn=%3, otaVersion=%4, fwVersion=%5, storageTotal=%6, "
                     "storageUsed=%7")
                 .arg(fromStd(path), fromStd(device.name), fromStd(device.sn), fromStd(device.version), fromStd(fw))
                 .arg(device.storageTotal)
                 .arg(device.storageUsed));
        info("successfully retrieved device info from " + fromStd(path) + ", sending back to main");
        context.send(AttachFinished{false, std::move(device)});
    } catch (const WorkerStopped&) {
        throw;
    } catch (const std::exception& e) {
        fail("exception in handleDeviceAttached for " + fromStd(path) + ": " + e.what() + "\n" +
             "(no stack trace on this platform)");
        // The main side gets its AttachFinished after an exception too.
        replyNone(context);
    }
}

// One try without a pause, unlike the attach. Unless the worker is stopped it sends a
// BatteryReading in each case, with zeros for a busy port, a missing or undecodable reply and an
// exception.
void UsbService::handleBatteryRefresh(WorkerContext& context, const std::string& path) {
    int64_t battery = 0, storage = 0;
    try {
        const QString id = traceId();
        const std::string request = usb::ProtocolUtil::appendRequestData(usb::ProtocolUtil::command(usb::kOptBattery));
        const std::string reply = exchange(context, path, request, id).value_or("");
        if (const auto object = usb::ProtocolUtil::getJsonDataFromHex(reply)) {
            battery = replyInt(*object, "batCap");
            storage = replyInt(*object, "storageUsed");
        }
    } catch (const WorkerStopped&) {
        throw;
    } catch (const std::exception& e) {
        // Both are reset because the exception may come between the two reads: with batCap 80 read
        // and storageUsed failing, the reading is 0 and 0, not 80 and 0.
        battery = storage = 0;
        context.send(LogUtil::isolateError(kBatteryTag, QString("battery refresh failed: ") + e.what()));
    }
    context.send(BatteryReading{battery, storage});
}
