#pragma once
// Method calls on a named channel, encoded with the standard codec.
// GUI thread only. A handler's exception never crosses the channel: it is
// answered as an "ERROR" reply.

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace engine {

// The answer slot of one incoming call. Copyable; the first answer wins and
// later ones are ignored. A call dropped without an answer is answered as not
// implemented, so its caller never waits forever.
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);

    void success(const EncodableValue& value = {}) const;
    void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {}) const;
    void notImplemented() const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
using MethodReplyHandler = std::function<void(const MethodReply& reply)>;

class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, std::string name);

    const std::string& name() const { return m_name; }
    BinaryMessenger* messenger() const { return m_messenger; }

    void invokeMethod(const std::string& method, const EncodableValue& arguments = {},
                      MethodReplyHandler onReply = {}) const;
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    BinaryMessenger* m_messenger;
    std::string m_name;
};

}  // namespace engine
