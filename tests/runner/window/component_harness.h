#pragma once
// The component's side of the engine for in-process host tests: an entry that
// keeps the EngineApi table, and calls on named channels that wait for their
// reply, exactly as app.so would make them.

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/component_messenger.h"
#include "engine/entry_api.h"
#include "engine/method_channel.h"
#include "tests/support/captured_api.h"

namespace harness {

class Component {
public:
    Component() : m_messenger(std::make_unique<engine::ComponentMessenger>(g_capturedApi)) {}

    engine::MethodChannel channel(const std::string& name) { return engine::MethodChannel(m_messenger.get(), name); }

    engine::MethodReply call(const std::string& channelName, const std::string& method,
                             const engine::EncodableValue& args = {}) {
        std::optional<engine::MethodReply> reply;
        channel(channelName).invokeMethod(method, args, [&](const engine::MethodReply& r) { reply = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000)) << method;
        return reply.value_or(engine::MethodReply::error("TEST_TIMEOUT"));
    }

    void firstFrame() { g_capturedApi->first_frame_drawn(g_capturedApi->host); }

private:
    std::unique_ptr<engine::ComponentMessenger> m_messenger;
};

}  // namespace harness
