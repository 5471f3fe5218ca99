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

#include "app/api/service_settings.h"
#include "app/models/usb/native_usb_util.h"
#include "app/utils/report/log_report_utils.h"
#include "engine/task_queue.h"
#include "runner/serial/usb_channel.h"
#include "tests/app/services/host/scripted_host.h"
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

// The usage reports as the event collection received them.
class UsageEvents {
public:
    struct Event {
        std::string id;
        nlohmann::ordered_json udmap;
    };

    UsageEvents() {
        EXPECT_TRUE(m_sim.start());
        const QString path = m_dir.filePath("services.json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(m_sim.servicesConfig()));
        file.close();
        qputenv("SONVALE_CONFIG", path.toUtf8());
        ServiceSettings::reload();
        m_saved = LogReportUtils::sources();
        // The network probe would reach out of this machine.
        LogReportUtils::sources().networkType = [] { return QStringLiteral("wired"); };
        LogReportUtils::sources().settings = [] { return ServiceSettings::current(); };
        LogReportUtils::resetHeader();
    }
    ~UsageEvents() {
        EXPECT_TRUE(settle());
        LogReportUtils::sources() = m_saved;
        LogReportUtils::resetHeader();
        qunsetenv("SONVALE_CONFIG");
        ServiceSettings::reload();
        m_sim.stop();
    }

    // Every report started so far has been answered.
    static bool settle() {
        return QTest::qWaitFor([] { return LogReportUtils::pendingReports() == 0; }, 20000);
    }

    std::vector<Event> received() {
        EXPECT_TRUE(settle());
        std::vector<Event> events;
        for (const auto& r : m_sim.received()) {
            const auto body = nlohmann::ordered_json::parse(r.report, nullptr, false);
            if (!body.is_object()) continue;
            for (const auto& e : body["body"][0]["event"]) events.push_back({e.value("id", ""), e["udmap"]});
        }
        return events;
    }

private:
    QTemporaryDir m_dir;
    cloudsim::CloudSim m_sim;
    LogReportUtils::Sources m_saved;
};
