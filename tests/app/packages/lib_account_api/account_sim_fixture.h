#pragma once
// The account client configured for a running cloud simulator, a machine
// without facts (so init's fallbacks show) and the client's trace captured.

#include <atomic>
#include <functional>
#include <string>

#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "app/packages/lib_account_api/account/account_api.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/packages/lib_account_api/account/utils/account_log.h"
#include "app/packages/lib_account_api/device_util.h"
#include "tests/support/await_task.h"
#include "tests/support/scripted_server.h"
#include "tools/cloud-sim/account_service.h"
#include "tools/cloud-sim/cloud_sim.h"

// A machine that answers nothing.
class BlankMachine : public DeviceProbe {
public:
    std::optional<QByteArray> readFile(const QString&) override { return std::nullopt; }
    std::optional<quint64> sysinfoTotalMemory() override { return std::nullopt; }
    std::optional<WindowMetrics> windowMetrics() override { return std::nullopt; }
    QString productVersion() override { return {}; }
};

class AccountSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.start());
        DeviceUtil::setProbe(std::make_shared<BlankMachine>());
        AccountLog::setSink([this](const QString& line) { m_trace << line; });
        AccountAPI::getInstance().reset();
        AccountAPI::getInstance().setTimeouts({});
        const auto started = awaitTask(AccountVetraSdk::instance().init(options()));
        ASSERT_TRUE(started) << started.error();
    }
    void TearDown() override {
        AccountLog::setSink({});
        AccountAPI::getInstance().reset();
        DeviceUtil::setProbe(nullptr);
        m_sim.stop();
    }
    ConfigOptions options() const {
        ConfigOptions o;
        o.url = QString::fromStdString(m_sim.baseUrl());
        o.accessKeyId = QString::fromStdString(m_sim.secrets().accountKeyId);
        o.accessKeySecret = QString::fromStdString(m_sim.secrets().accountKeySecret);
        o.requestBase.appId = QString::fromStdString(m_sim.secrets().accountAppId);
        return o;
    }
    cloudsim::AccountService& account() { return m_sim.account(); }
    QString publicKey() const { return QString::fromStdString(m_sim.account().publicKeyBase64()); }
    static AccountVetraSdk& sdk() { return AccountVetraSdk::instance(); }
    // The one request the service read, which must have passed its checks.
    cloudsim::AccountRequest onlyRequest() {
        const auto requests = account().requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty()) return {};
        EXPECT_EQ(requests.back().problem, "");
        return requests.back();
    }

    // Makes `call` against a service that reads each request and drops its
    // connection unanswered; returns how many requests arrived, counted
    // after room for another attempt.
    int arrivalsWhenDropped(const std::function<QCoro::Task<AccountResult>()>& call, AccountResult& result) {
        std::atomic<int> received{0};
        ScriptedServer server([&](int fd, ScriptedServer& s) {
            std::string head;
            if (s.readRequest(fd, head)) ++received;
        });
        ConfigOptions o = options();
        o.url = server.url("");
        AccountAPI::getInstance().reset();
        EXPECT_TRUE(awaitTask(sdk().init(o)));
        result = awaitTask(call());
        QTest::qWait(300);
        return received.load();
    }

    cloudsim::CloudSim m_sim;
    QStringList m_trace;
};
