#pragma once
// What discovery needs beyond the exports: the host's channel
// "native_usb_factory" served in-process by the window's own port manager
// (which watches the virtual-ports folder, so plugging a simulated recorder
// is a device change), and the cloud simulator's event collection, where the
// usage reports arrive and are opened.

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/report/log_report_utils.h"
#include "app/api/service_settings.h"
#include "app/models/usb/native_usb_util.h"
#include "engine/task_queue.h"
#include "runner/serial/usb_channel.h"
#include "tests/app/services/host/scripted_host.h"
#include "tests/support/usage_events.h"
#include "tools/cloud-sim/cloud_sim.h"

class UsbHost {
public:
    UsbHost() : m_channel(std::make_unique<serial::UsbChannel>(m_scripted.hostMessenger(), m_queue)) {
        NativeUsbUtil::bindChannel(m_scripted.component());
    }
    ~UsbHost() {
        NativeUsbUtil::bindChannel(nullptr);
        m_channel->shutdown();
    }

private:
    ScriptedHost m_scripted;  // the engine host; the channel below takes "native_usb_factory" over
    engine::TaskQueue m_queue;
    std::unique_ptr<serial::UsbChannel> m_channel;
};
