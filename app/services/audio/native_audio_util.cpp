/*
 * Sends recorder commands to the host over one method channel and hands the host's events to three
 * process-wide slots. Each command goes through call(), which turns a failed reply into an error
 * result, and all but stopRecorder then narrow the answer to a boolean. In the other direction one
 * handler picks the slot by method name. It looks the slot up at each event, so slots can be set
 * before or after the handler is installed.
 */
#include "app/services/audio/native_audio_util.h"

#include "app/services/host/host_channel.h"
#include "app/utils/log_util.h"
#include "engine/method_channel.h"

namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;

// A function-local static, built on first use; the setters and the handler share it through the
// reference. An empty slot means that nobody listens.
NativeAudioUtil::Slot& pcmSlot() {
    static NativeAudioUtil::Slot slot;
    return slot;
}

NativeAudioUtil::Slot& opusSlot() {
    static NativeAudioUtil::Slot slot;
    return slot;
}

NativeAudioUtil::ErrorSlot& errorSlot() {
    static NativeAudioUtil::ErrorSlot slot;
    return slot;
}

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
// `method` is still needed afterwards: a failed "pauseRecorder" reads "pauseRecorder: " and then
// the failure text.
QCoro::Task<engine::Result<EncodableValue>> call(std::string method, EncodableValue arguments = {}) {
    using R = engine::Result<EncodableValue>;
    const MethodReply reply = co_await HostChannel::call(NativeAudioUtil::kChannel, method, std::move(arguments));
    if (!reply.isSuccess()) co_return R::fail(method + ": " + HostChannel::failureText(reply).toStdString());
    co_return R::ok(reply.value);
}

// A boolean answer; null is false, and so is anything that is no boolean.
QCoro::Task<engine::Result<bool>> callForBool(std::string method, EncodableValue arguments = {}) {
    const auto answer = co_await call(std::move(method), std::move(arguments));
    if (!answer) co_return engine::Result<bool>::fail(answer.error());
    const bool* value = answer.value().getIf<bool>();
    co_return engine::Result<bool>::ok(value && *value);
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

NativeAudioUtil::Reply NativeAudioUtil::init() {
    // The host ignores the driver path; it is sent as the channel expects it.
    return callForBool("init",
                       EncodableMap{{"blackHolePath", "macos/Plugins/BlackHole.driver"}, {"reserveStageAudio", false}});
}

// Not a coroutine itself: the strings are encoded before it returns, so the task does not refer to
// them.
NativeAudioUtil::Reply NativeAudioUtil::startRecorder(QString recorderPath, QString wavFilePath, QString opusFilePath,
                                                      bool recorderMic) {
    return callForBool("startRecorder", EncodableMap{{"recorderMic", recorderMic},
                                                     {"recorderPath", utf8(recorderPath)},
                                                     {"wavFilePath", utf8(wavFilePath)},
                                                     {"opusFilePath", utf8(opusFilePath)}});
}

NativeAudioUtil::Reply NativeAudioUtil::pauseRecorder() { return callForBool("pauseRecorder"); }

NativeAudioUtil::Reply NativeAudioUtil::resumeRecorder() { return callForBool("resumeRecorder"); }

NativeAudioUtil::Reply NativeAudioUtil::switchMicRecorder(bool recorderMic) {
    return callForBool("switchMicRecorder", EncodableMap{{"recorderMic", recorderMic}});
}

NativeAudioUtil::Reply NativeAudioUtil::checkMicActive() { return callForBool("checkMicActive"); }

// Fails only when the call itself fails. An answer that is no map, null included, becomes an empty
// map and still counts as success, so callers must allow for missing keys.
QCoro::Task<engine::Result<EncodableMap>> NativeAudioUtil::stopRecorder() {
    using R = engine::Result<EncodableMap>;
    const auto answer = co_await call("stopRecorder");
    if (!answer) co_return R::fail(answer.error());
    EncodableMap map;
    if (const auto* m = answer.value().getIf<EncodableMap>()) map = *m;
    const EncodableValue value(map);
    // A missing key is logged as 0, the same as a real 0.
    const auto field = [&](const char* key) { return QString::number(value.intAt(key).value_or(0)); };
    LogUtil::info(kTag, "stopRecording...");
    LogUtil::info(kTag, "success: " + field("success"));
    LogUtil::info(kTag, "duration: " + field("duration"));
    LogUtil::info(kTag, "size: " + field("size"));
    if (const auto error = value.stringAt("error")) LogUtil::warning(kTag, "error: " + QString::fromStdString(*error));
    co_return R::ok(std::move(map));
}

// startRecording calls this each time. The handler captures nothing and the slots are left as they
// are; without a messenger nothing is installed.
void NativeAudioUtil::setupCallbacks() {
    engine::BinaryMessenger* messenger = HostChannel::messenger();
    if (!messenger) return;
    engine::MethodChannel(messenger, kChannel)
        .setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResult result) {
            // Answered first, so the host gets its reply whatever follows: a listener that runs
            // long, an empty slot or a payload of the wrong type.
            result.success();
            if (call.method == "onRecorderError") {
                // An error event without a code is passed on as "io_error", so the listener does
                // not get an empty code for a missing one.
                const std::string code = call.arguments.stringAt("error").value_or("io_error");
                const std::string message = call.arguments.stringAt("message").value_or("");
                LogUtil::warning(kTag, QString::fromStdString("onRecorderError: " + code + ", " + message));
                if (errorSlot()) errorSlot()(QString::fromStdString(code), QString::fromStdString(message));
                return;
            }
            const auto* bytes = call.arguments.getIf<engine::Bytes>();
            if (!bytes) return;
            const Slot* slot = call.method == "onPcmData"    ? &pcmSlot()
                               : call.method == "onOpusData" ? &opusSlot()
                                                             : nullptr;
            // An unknown method and an empty slot both end here. The QByteArray built below copies
            // the bytes, so a listener may keep the buffer after the call's arguments are gone.
            if (!slot || !*slot) return;
            (*slot)(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
        });
}

// The slots are emptied before the messenger is looked up, so what they captured is released even
// when there is no messenger.
void NativeAudioUtil::removeCallbacks() {
    pcmSlot() = nullptr;
    opusSlot() = nullptr;
    errorSlot() = nullptr;
    if (engine::BinaryMessenger* messenger = HostChannel::messenger())
        engine::MethodChannel(messenger, kChannel).setMethodCallHandler(nullptr);
}

void NativeAudioUtil::setPcmSlot(Slot slot) { pcmSlot() = std::move(slot); }

void NativeAudioUtil::setOpusSlot(Slot slot) { opusSlot() = std::move(slot); }

// Replaces the listener for write failures; an empty slot turns delivery off, while the handler
// still logs each failure.
void NativeAudioUtil::setErrorSlot(ErrorSlot slot) { errorSlot() = std::move(slot); }
