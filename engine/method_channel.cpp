/*
 * Turns method calls into encoded bytes on a named channel and decodes the answers. An incoming
 * call is decoded and passed to the handler with a MethodResult, whose copies share one State and
 * so give one answer between them. That answer can come from the handler, a decoding failure, an
 * exception or the destruction of the last copy.
 */
#include "engine/method_channel.h"

#include <exception>

namespace engine {

struct MethodResult::State {
    explicit State(BinaryReply r) : reply(std::move(r)) {}
    ~State() {
        if (!done && reply) reply({});
    }
    void answer(const Bytes& bytes) {
        if (done) return;
        // Set before the reply runs, so a second answer made from inside it is ignored.
        done = true;
        if (reply) reply(bytes);
    }
    BinaryReply reply;
    bool done = false;
};

MethodResult::MethodResult(BinaryReply reply) : m_state(std::make_shared<State>(std::move(reply))) {}

void MethodResult::success(const EncodableValue& value) const { m_state->answer(encodeSuccessEnvelope(value)); }

void MethodResult::error(const std::string& code, const std::string& message, const EncodableValue& details) const {
    m_state->answer(encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented() const { m_state->answer({}); }

bool MethodResult::answered() const { return m_state->done; }

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)) {}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodReplyHandler onReply) const {
    BinaryReply reply;
    if (onReply) reply = [onReply = std::move(onReply)](const Bytes& bytes) { onReply(decodeReply(bytes)); };
    m_messenger->send(m_name, encodeMethodCall({method, arguments}), std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    // Captures the handler but not this object, so the registration outlives the MethodChannel.
    m_messenger->setMessageHandler(m_name, [handler = std::move(handler)](const Bytes& message, BinaryReply reply) {
        MethodResult result(std::move(reply));
        auto call = decodeMethodCall(message.data(), message.size());
        if (!call) {
            result.error("INVALID_ARGS", "malformed method call: " + call.error());
            return;
        }
        try {
            handler(call.value(), result);
        } catch (const std::exception& e) {
            // If the handler called success(5) and then threw, done is already true and this error
            // is dropped: the caller gets 5.
            result.error("ERROR", e.what());
        } catch (...) {
            result.error("ERROR", "unknown failure");
        }
    });
}

}  // namespace engine
