#pragma once
// Named channels of byte messages. Both sides of the engine boundary see one of
// these: the host through EngineHost::hostMessenger(), the component through
// ComponentMessenger. GUI thread only; delivery is always queued, so a call
// never runs the receiver or the reply before it returns.

#include <functional>
#include <string>

#include "engine/encodable_value.h"

namespace engine {

// Called once with the answer; empty bytes mean "not implemented".
using BinaryReply = std::function<void(const Bytes& reply)>;
// Must call `reply` exactly once, now or later.
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const std::string& channel, Bytes message, BinaryReply reply = {}) = 0;
    // A null handler removes the channel's handler; its pending calls then
    // complete with a channel-closed error.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace engine
