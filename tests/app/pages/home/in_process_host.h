#pragma once
// The host's side of the device link inside a test process: the engine,
// the channel "native_usb_factory" with its port manager, and the
// component's messenger bound for the device link, so the real port
// monitor reports simulated recorders. One per test; GUI thread.

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "app/models/usb/native_usb_util.h"
#include "engine/component_messenger.h"
#include "engine/engine_host.h"
#include "runner/serial/usb_channel.h"

namespace in_process_host {
inline const EngineApi* g_api = nullptr;
inline int captureApi(const EngineApi* api) {
    g_api = api;
    return 0;
}
}  // namespace in_process_host

class InProcessHost {
public:
    InProcessHost() {
        root = std::make_unique<QWidget>();
        host = std::make_unique<engine::EngineHost>(engine::EngineProject{"", "", {}}, root.get());
        EXPECT_TRUE(host->run(&in_process_host::captureApi).isOk());
        component = std::make_unique<engine::ComponentMessenger>(in_process_host::g_api);
        channel = std::make_unique<serial::UsbChannel>(host->hostMessenger(), queue);
        NativeUsbUtil::bindChannel(component.get());
    }
    ~InProcessHost() {
        NativeUsbUtil::bindChannel(nullptr);
        channel.reset();
        component.reset();
        host.reset();
    }

    std::unique_ptr<QWidget> root;
    std::unique_ptr<engine::EngineHost> host;
    std::unique_ptr<engine::ComponentMessenger> component;
    engine::TaskQueue queue;
    std::unique_ptr<serial::UsbChannel> channel;
};
