/*
 * Gives each test its own simulator, folder and log list, while the client, user, settings and log
 * sink are shared by the process and set up anew each time. `SetUp` starts the simulator, writes
 * its configuration to a file and reloads the settings from it before signing in. Tests then send
 * requests through `await` and `url` and inspect `m_sim` and `m_log`. A derived fixture must call
 * this `SetUp` first and this `TearDown` last.
 */
#pragma once
// A running cloud simulator with the application configured for it: a
// services file in a temporary folder named by SONVALE_CONFIG, a signed-in
// user, and the service clients' log lines captured.

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "app/api/api_log.h"
#include "app/api/http_util.h"
#include "app/api/service_settings.h"
#include "app/packages/lib_account_api/user_info.h"
#include "tests/support/await_task.h"
#include "tools/cloud-sim/cloud_sim.h"

class SimFixture : public ::testing::Test {
public:
    template <typename T>
    static T await(QCoro::Task<T>&& task) {
        return awaitTask(std::move(task));
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.start());
        const QString path = m_dir.filePath("services.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(m_sim.servicesConfig()));
        file.close();
        qputenv("SONVALE_CONFIG", path.toUtf8());
        ServiceSettings::reload();
        ASSERT_TRUE(ServiceSettings::current().loadError.isEmpty());
        signIn();
        // Drops any source or time-out that an earlier test left in the singleton.
        HttpUtil::instance().sources() = HttpUtil::defaultSources();
        HttpUtil::instance().setTimeouts({});
        // The sink holds `this`, so `TearDown` has to remove it before the fixture is destroyed.
        ApiLog::setSink(
            [this](ApiLogLevel, const QString& tag, const QString& message) { m_log << tag + ": " + message; });
    }
    void TearDown() override {
        ApiLog::setSink({});
        UserInfo::instance().clear();
        UserInfo::instance().phone.reset();
        m_sim.stop();
    }
    void signIn() {
        UserInfo::instance().session = kSession;
        UserInfo::instance().userId = "1000001";
        UserInfo::instance().phone = "13800000000";
    }
    QString url(const QString& path) const { return QString::fromStdString(m_sim.baseUrl()) + path; }

    static constexpr const char* kSession = "sess-0123456789abcdef0123456789";
    QTemporaryDir m_dir;
    cloudsim::CloudSim m_sim;
    QStringList m_log;
};
