#pragma once
// The host's end of "background_activity_factory": "beginBackgroundTask" keeps
// the machine awake until "endBackgroundTask" (no nesting: one end undoes any
// number of begins). GUI thread only; each call may block for the D-Bus
// time-out. A failure is answered as NATIVE_ERROR with its text and logged.

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "runner/window/keep_awake.h"

class BackgroundActivityChannel {
public:
    static constexpr const char* kName = "background_activity_factory";

    BackgroundActivityChannel(engine::BinaryMessenger& messenger, std::unique_ptr<KeepAwake> keepAwake);
    ~BackgroundActivityChannel();

    // True while the machine is kept awake.
    bool active() const { return m_active; }

private:
    void handle(const engine::MethodCall& call, const engine::MethodResult& result);

    engine::MethodChannel m_channel;
    std::unique_ptr<KeepAwake> m_keepAwake;
    bool m_active = false;
};
