#pragma once
// Usage events as the event-collection service receives them: a cloud
// simulator on loopback, the application's services configuration pointed
// at it (SONVALE_CONFIG in a temporary folder), a signed-in user's phone,
// and the decrypted events read back in arrival order. Reports are posted
// from worker threads, so events() first waits until every report started
// has been answered. One per test; GUI thread.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/api/report/log_report_utils.h"
#include "app/api/service_settings.h"
#include "app/packages/lib_account_api/user_info.h"
#include "tools/cloud-sim/cloud_sim.h"

struct UsageEvent {
    std::string id;
    nlohmann::ordered_json udmap;
};

class UsageEvents {
public:
    static constexpr const char* kPhone = "13800000000";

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
        UserInfo::instance().phone = QString(kPhone);
    }
    ~UsageEvents() {
        EXPECT_TRUE(QTest::qWaitFor([] { return LogReportUtils::pendingReports() == 0; }, 20000));
        UserInfo::instance().phone.reset();
        LogReportUtils::sources() = m_saved;
        LogReportUtils::resetHeader();
        m_sim.stop();
        qunsetenv("SONVALE_CONFIG");
        ServiceSettings::reload();
    }

    // Every event received so far, after the reports started have ended.
    std::vector<UsageEvent> events() {
        EXPECT_TRUE(QTest::qWaitFor([] { return LogReportUtils::pendingReports() == 0; }, 20000));
        std::vector<UsageEvent> out;
        for (const cloudsim::Received& r : m_sim.received()) {
            if (r.service != "event" || r.report.empty()) continue;
            const auto body = nlohmann::ordered_json::parse(r.report);
            const auto& event = body["body"][0]["event"][0];
            out.push_back({event["id"].get<std::string>(), event["udmap"]});
        }
        return out;
    }
    // The simulator, for tests that also script its business service.
    cloudsim::CloudSim& sim() { return m_sim; }

    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.id);
        return out;
    }

private:
    QTemporaryDir m_dir;
    cloudsim::CloudSim m_sim;
    LogReportUtils::Sources m_saved;
};
