#pragma once
// The settings subsystem as a signed-in user meets it: the account screens'
// fixture (window, router, fake clock and network probe, one cloud simulator
// for account, business, update and event services), an installer command
// in the services file, the update manager reset with counting prompts and
// the running build at version 1.

#include <algorithm>
#include <optional>

#include "app/framework/registry.h"
#include "app/pages/settings/settings_logic.h"
#include "app/services/update/app_updater.h"
#include "app/services/update/update_api.h"
#include "tests/app/pages/auth/auth_fixture.h"
#include "tests/support/configured_installer.h"
#include "tools/cloud-sim/update_service.h"

namespace settings_test {

class SettingsFixture : public auth_test::AuthFixture {
protected:
    static constexpr const char* kPackage = "Sonvale_Setup_1.1.0.exe";

    void SetUp() override {
        AuthFixture::SetUp();
        installer.emplace();
        UpdateApi::setTimeouts({2000, 5000});
        updater().resetForTesting();
        updater().setPrompts({[this] { ++notices; }, [this](bool) { ++installPrompts; }});
        updater().setTimeouts({.connectMs = 2000, .stallMs = 2000});
        updater().setCurrentVersionForTesting(QStringLiteral("1"));
    }
    void TearDown() override {
        updater().resetForTesting();
        installer.reset();
        AuthFixture::TearDown();
        UpdateApi::setTimeouts({});
    }
    static AppUpdater& updater() { return AppUpdater::instance(); }
    cloudsim::UpdateService& update() { return sim().update(); }

    // A controller registered as the page registers it (onInit runs).
    SettingsLogic* registerLogic() { return fw::Registry::instance().put(std::make_unique<SettingsLogic>()); }
    void offer(const char* version = "2", const char* force = "0") {
        cloudsim::UpdateOffer o;
        o.versionCode = version;
        o.force = force;
        update().offer(cloudsim::UpdatePackage{.name = kPackage, .bytes = std::string(64 * 1024, 'p')}, o);
    }
    int updateChecks() const {
        int n = 0;
        for (const auto& r : usage->sim().received())
            if (r.path == cloudsim::kUpdateCheckPath) ++n;
        return n;
    }
    // Each report travels on its own thread, so events arrive in any order.
    std::vector<std::string> sortedIds() {
        auto out = ids();
        std::sort(out.begin(), out.end());
        return out;
    }
    bool waitDownloadEnd() {
        return QTest::qWaitFor([] { return !AppUpdater::instance().isDownloading(); }, 10000);
    }

    // Reset or replaced by a test that needs no installer, or another one.
    std::optional<ConfiguredInstaller> installer;
    int notices = 0, installPrompts = 0;
};

}  // namespace settings_test
