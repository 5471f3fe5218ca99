#pragma once
// An in-process host for the component's channel wrappers: a real EngineHost
// and, on the component side, a real ComponentMessenger bound as app.so's
// entry binds it. The host side records every call and answers each method as
// the test scripted (null by default), so tests see exactly what crossed the
// boundary. GUI thread; calls arrive through the event loop.

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/host/host_channel.h"
#include "engine/component_messenger.h"
#include "engine/engine_host.h"
#include "engine/method_channel.h"
#include "tests/support/captured_api.h"

class ScriptedHost {
public:
    struct Call {
        std::string channel;
        std::string method;
        engine::EncodableValue arguments;
    };

    ScriptedHost() {
        m_root = std::make_unique<QWidget>();
        m_host = std::make_unique<engine::EngineHost>(engine::EngineProject{}, m_root.get());
        EXPECT_TRUE(m_host->run(&captureApi).isOk());
        m_component = std::make_unique<engine::ComponentMessenger>(g_capturedApi);
        HostChannel::bind(m_component.get());
        for (const char* channel : {"native_application_factory", "background_activity_factory", "native_usb_factory",
                                    "native_audio_factory"}) {
            const std::string name = channel;
            hostChannel(name).setMethodCallHandler(
                [this, name](const engine::MethodCall& call, engine::MethodResult result) {
                    m_calls.push_back({name, call.method, call.arguments});
                    if (m_onCall) m_onCall(m_calls.back());
                    const auto scripted = m_replies.find({name, call.method});
                    if (scripted == m_replies.end()) return result.success();
                    const engine::MethodReply& r = scripted->second;
                    if (r.isSuccess()) return result.success(r.value);
                    if (r.isError()) return result.error(r.errorCode, r.errorMessage);
                    result.notImplemented();
                });
        }
    }
    ~ScriptedHost() {
        HostChannel::bind(nullptr);
        m_component.reset();
        m_host.reset();
    }

    void answer(const std::string& channel, const std::string& method, engine::MethodReply reply) {
        m_replies[{channel, method}] = std::move(reply);
    }
    // Runs as each call arrives, before it is answered.
    void onCall(std::function<void(const Call&)> hook) { m_onCall = std::move(hook); }

    const std::vector<Call>& calls() const { return m_calls; }
    // The component side, for wrappers that bind a messenger of their own.
    engine::ComponentMessenger* component() const { return m_component.get(); }
    engine::BinaryMessenger& hostMessenger() const { return m_host->hostMessenger(); }
    int count(const std::string& method) const {
        int n = 0;
        for (const Call& c : m_calls) n += c.method == method;
        return n;
    }

    // Host to component, as the tray's exit sends it; the answer, when one
    // is wanted, lands in `reply`.
    void send(const std::string& method, std::optional<engine::MethodReply>* reply = nullptr) {
        engine::MethodReplyHandler handler;
        if (reply) handler = [reply](const engine::MethodReply& r) { *reply = r; };
        hostChannel("native_application_factory").invokeMethod(method, {}, handler);
    }

    // Lets queued deliveries and the coroutines they resume run.
    static void settle(int ms = 30) { QTest::qWait(ms); }

private:
    engine::MethodChannel hostChannel(const std::string& name) {
        return engine::MethodChannel(&m_host->hostMessenger(), name);
    }

    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<engine::EngineHost> m_host;
    std::unique_ptr<engine::ComponentMessenger> m_component;
    std::vector<Call> m_calls;
    std::map<std::pair<std::string, std::string>, engine::MethodReply> m_replies;
    std::function<void(const Call&)> m_onCall;
};
