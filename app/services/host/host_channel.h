#pragma once
// The component's way to the host's process channels: the messenger the entry
// binds, and an awaited call on a named channel. UI thread only; a call never
// blocks (it is awaited on the event loop) and always completes: without a
// bound messenger it answers the error kNoHostCode at once.

#include <QString>

#include <string>

#include <qcoro/qcorotask.h>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

class HostChannel {
public:
    static constexpr const char* kNoHostCode = "NO_HOST";

    // The component's messenger; nullptr unbinds (at the component's release,
    // so nothing calls through a messenger that is gone).
    static void bind(engine::BinaryMessenger* messenger);
    static engine::BinaryMessenger* messenger();

    static QCoro::Task<engine::MethodReply> call(std::string channel, std::string method,
                                                 engine::EncodableValue arguments = {});

    // "<code>: <message>" for an error, "not implemented" for a missing method.
    static QString failureText(const engine::MethodReply& reply);
};
