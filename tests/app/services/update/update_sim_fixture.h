#pragma once
// A running cloud simulator with the component configured for it (its
// update keys, and optionally an installer command), a private support
// folder with the preferences open, and a fake clock near the real time
// (the update service checks Date and Nonce against its own clock).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/api/service_settings.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/preferences/pref_util.h"
#include "app/services/update/app_updater.h"
#include "app/services/update/update_api.h"
#include "tests/support/await_task.h"
#include "tests/support/temp_home.h"
#include "tools/cloud-sim/cloud_sim.h"
#include "tools/cloud-sim/update_service.h"

class UpdateSimFixture : public TempSupport {
protected:
    void SetUp() override {
        TempSupport::SetUp();
        ASSERT_TRUE(PrefUtil::initPref());
        ASSERT_TRUE(m_sim.start());
        configure({});
        UpdateApi::setTimeouts({});
        AppUpdater::instance().resetForTesting();
        fw::Registry::instance().clear();
    }
    void TearDown() override {
        AppUpdater::instance().resetForTesting();
        fw::Registry::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_sim.stop();
        qunsetenv("SONVALE_CONFIG");
        ServiceSettings::reload();
        TempSupport::TearDown();
    }

    // The simulator's configuration with `changes` laid over it.
    void configure(const nlohmann::ordered_json& changes) {
        auto config = nlohmann::ordered_json::parse(m_sim.servicesConfig());
        for (const auto& item : changes.items()) config[item.key()] = item.value();
        const QString file = m_config.filePath("services.json");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(config.dump()));
        out.close();
        qputenv("SONVALE_CONFIG", file.toUtf8());
        ServiceSettings::reload();
        ASSERT_TRUE(ServiceSettings::current().loadError.isEmpty());
    }

    cloudsim::UpdateService& update() { return m_sim.update(); }
    size_t checkGets(const std::string& name) { return update().packageRequests(name); }

    template <typename T>
    static T await(QCoro::Task<T>&& task) {
        return awaitTask(std::move(task));
    }
    static void await(QCoro::Task<void>&& task) { awaitTask(std::move(task)); }
    static bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
        return QTest::qWaitFor(condition, ms);
    }

    QTemporaryDir m_config;
    cloudsim::CloudSim m_sim;
    fw::FakeClock m_clock{QDateTime::currentDateTime()};
    fw::FakeClock::Installed m_installed{m_clock};
};
