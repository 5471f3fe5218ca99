#pragma once
// The signed-in world of one test: the component's window, router, overlay
// and fake clock (AppWindowTest), a private data and config home (so the
// preferences and the DataProtector key are the test's own), the session
// event bus, and one cloud simulator for everything: the account client
// (with one user), the business service and the usage events.

#include <QJsonDocument>
#include <QJsonObject>

#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/account/account_api.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/preferences/pref_util.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/session/session_checker.h"
#include "app/store/store.h"
#include "app/utils/crypto/data_protector.h"
#include "tests/app/router/app_window_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/temp_home.h"
#include "tests/support/usage_events.h"
#include "tools/cloud-sim/account_service.h"
#include "tools/cloud-sim/cloud_sim.h"

namespace session_test {

struct SignedIn {
    QString userId, session, sign;
};

class SessionFixture : public AppWindowTest {
protected:
    static constexpr const char* kPhone = "13800000001";
    static constexpr const char* kPassword = "abc123";
    static constexpr const char* kCheckPath = "/session/check";

    void SetUp() override {
        ASSERT_TRUE(m_home.enter());
        DataProtector::resetForTesting();
        AppWindowTest::SetUp();
        // The account service checks that a request's Date is within 15
        // minutes of its own clock.
        clock.set(QDateTime::currentDateTime());
        ASSERT_TRUE(PrefUtil::initPref());
        usage = std::make_unique<UsageEvents>();
        sim().account().addUser(kPhone, kPassword);
        AccountAPI::getInstance().reset();
        AccountAPI::getInstance().setTimeouts({2000, 3000});
        ConfigOptions o;
        o.url = QString::fromStdString(sim().baseUrl());
        o.accessKeyId = QString::fromStdString(sim().secrets().accountKeyId);
        o.accessKeySecret = QString::fromStdString(sim().secrets().accountKeySecret);
        o.requestBase.appId = QString::fromStdString(sim().secrets().accountAppId);
        const auto started = awaitTask(AccountVetraSdk::instance().init(o));
        ASSERT_TRUE(started) << started.error();
        bus = fw::Registry::instance().putPermanent(std::make_unique<SessionEventBus>());
        UserInfo::instance().clear();
        UserInfo::instance().phone.reset();
        LoginSessionManager::setMemberData(std::nullopt);
    }
    void TearDown() override {
        SessionChecker::instance().resetForTesting();
        UserInfo::instance().clear();
        LoginSessionManager::setMemberData(std::nullopt);
        AppWindowTest::TearDown();
        AccountAPI::getInstance().reset();
        usage.reset();
        DataProtector::resetForTesting();
        m_home.leave();
    }

    cloudsim::CloudSim& sim() { return usage->sim(); }
    cloudsim::AccountService& account() { return sim().account(); }
    int checks() {
        int n = 0;
        for (const auto& r : account().requests())
            if (r.path == kCheckPath) ++n;
        return n;
    }
    // A real session of the simulator's user, by SMS code.
    SignedIn signInAtService() {
        auto& sdk = AccountVetraSdk::instance();
        const AccountResult sent = awaitTask(sdk.sendLoginCode(kPhone));
        EXPECT_EQ(sent.value("code").toString(), "000000") << sent.value("desc").toString().toStdString() << " " << sent.value("error").toString().toStdString();
        const QString msgid =
            QJsonDocument::fromJson(sent.value("data").toString().toUtf8()).object().value("msgid").toString();
        const QString code = QString::fromStdString(account().lastSmsCode(kPhone));
        const AccountResult in = awaitTask(sdk.loginByCode(kPhone, code, msgid, 604800));
        EXPECT_EQ(in.value("code").toString(), "000000");
        const QJsonObject data = QJsonDocument::fromJson(in.value("data").toString().toUtf8()).object();
        return {data.value("userid").toString(), data.value("session").toString(), data.value("sign").toString()};
    }
    // Stored as a sign-in stores it, then completed as automatic sign-in does.
    SignedIn signIn() {
        const SignedIn s = signInAtService();
        awaitTask(LoginSessionManager::saveSession(kPhone, s.session, s.sign, s.userId));
        awaitTask(LoginSessionManager::_loginSuccess());
        return s;
    }
    // The database opened in the private home with one project in it, which
    // a transfer to the recorder can name; none when either fails.
    std::optional<quarn::ProjectInfo> storedProject() {
        if (!awaitTask(QuarnUtil::initQuarn(m_home.filePath("data")))) return std::nullopt;
        quarn::ProjectInfo project;
        project.fileName = "会议";
        project.scene = "transcribe";
        if (!awaitTask(QuarnUtil::insertProject(project))) return std::nullopt;
        return project;
    }
    // The file once the store's thread has written every change.
    static QByteArray prefsFile() {
        PrefUtil::flush();
        QFile f(PrefUtil::storeFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // AppWindowTest owns the log.
    TempHome m_home{{.config = true, .resetsLog = false}};
    std::unique_ptr<UsageEvents> usage;
    SessionEventBus* bus = nullptr;
};

}  // namespace session_test
