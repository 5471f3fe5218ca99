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
#include "tests/support/captured_api.h"

class InProcessHost {
public:
    InProcessHost() {
        root = std::make_unique<QWidget>();
        host = std::make_unique<engine::EngineHost>(engine::EngineProject{"", "", {}}, root.get());
        EXPECT_TRUE(host->run(&captureApi).isOk());
        component = std::make_unique<engine::ComponentMessenger>(g_capturedApi);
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
