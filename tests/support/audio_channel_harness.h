#pragma once
// The audio channel inside one process, as the window will hold it: an
// EngineHost with an in-process component, the host's NativeAudioChannel on
// its messenger, and a component-side handler that records every event.
// GUI thread only; needs the Qt test main's event loop.

#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/component_messenger.h"
#include "engine/engine_host.h"
#include "engine/method_channel.h"
#include "runner/audio/native_audio_channel.h"
#include "tests/support/captured_api.h"

class AudioChannelHarness {
public:
    struct Event {
        std::string method;
        engine::Bytes bytes;
        engine::EncodableValue arguments;  // as sent, for events that carry more than bytes
    };

    explicit AudioChannelHarness(CaptureSourceFactory sources = {}) {
        m_root = std::make_unique<QWidget>();
        m_host = std::make_unique<engine::EngineHost>(engine::EngineProject{}, m_root.get());
        g_capturedApi = nullptr;
        m_started = m_host->run(&captureApi).isOk() && g_capturedApi;
        if (!m_started) return;
        m_component = std::make_unique<engine::ComponentMessenger>(g_capturedApi);
        channel = std::make_unique<NativeAudioChannel>(m_host->hostMessenger(), m_windowQueue, std::move(sources));
        componentChannel().setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            const engine::Bytes* bytes = call.arguments.getIf<engine::Bytes>();
            events.push_back(
                {call.method, bytes ? *bytes : engine::Bytes{}, bytes ? engine::EncodableValue{} : call.arguments});
            if (onEvent) onEvent(call.method);
            result.success();
        });
    }
    ~AudioChannelHarness() {
        channel.reset();
        m_component.reset();
        m_host.reset();
    }

    bool started() const { return m_started; }
    // The component side, for code under test that binds it (its own
    // handler then replaces the recording one).
    engine::ComponentMessenger* component() const { return m_component.get(); }

    // Calls from the component side and waits for the answer.
    engine::MethodReply call(const std::string& method, const engine::EncodableValue& args = {}) {
        std::optional<engine::MethodReply> reply;
        componentChannel().invokeMethod(method, args, [&](const engine::MethodReply& r) { reply = r; });
        if (!QTest::qWaitFor([&] { return reply.has_value(); }, 15000)) return engine::MethodReply::error("TIMEOUT");
        return *reply;
    }

    // An event from the host side to the component, as the recorder sends its own.
    void sendToComponent(const std::string& method, const engine::EncodableValue& args) {
        engine::MethodChannel(&m_host->hostMessenger(), NativeAudioChannel::kChannelName)
            .invokeMethod(method, args, {});
    }

    size_t count(const std::string& method) const {
        return size_t(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.method == method; }));
    }
    bool waitFor(const std::string& method, size_t n, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return count(method) >= n; }, timeoutMs);
    }
    // Lets the events still queued after a stop or pause arrive.
    void settle() {
        size_t before;
        do {
            before = events.size();
            QTest::qWait(100);
        } while (events.size() != before);
    }
    engine::Bytes joined(const std::string& method) const {
        engine::Bytes all;
        for (const auto& e : events)
            if (e.method == method) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
        return all;
    }
    // Whether every `method` event carries `bytes`, but the last, which may carry fewer.
    bool sizedButTheLast(const std::string& method, size_t bytes) const {
        std::vector<size_t> sizes;
        for (const auto& e : events)
            if (e.method == method) sizes.push_back(e.bytes.size());
        if (sizes.empty() || sizes.back() > bytes) return false;
        return std::all_of(sizes.begin(), sizes.end() - 1, [&](size_t size) { return size == bytes; });
    }

    // The window-thread queue the channel posts to, for tests that count its wakes.
    engine::TaskQueue& windowQueue() { return m_windowQueue; }

    std::unique_ptr<NativeAudioChannel> channel;
    std::vector<Event> events;
    // Called as each event arrives, after it is recorded.
    std::function<void(const std::string& method)> onEvent;

private:
    engine::MethodChannel componentChannel() {
        return engine::MethodChannel(m_component.get(), NativeAudioChannel::kChannelName);
    }

    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<engine::EngineHost> m_host;
    std::unique_ptr<engine::ComponentMessenger> m_component;
    engine::TaskQueue m_windowQueue;
    bool m_started = false;
};
