// The settings page on the frame's panel, its sections in each variant, the
// feedback dialog and the usage guide.

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <optional>

#include "app/api/service_settings.h"
#include "app/components/dialog_utils.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/settings/feedback_dialog.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/user_guide_dialog.h"
#include "app/preferences/pref_util.h"
#include "app/services/session/login_session_manager.h"
#include "tools/gallery/gallery.h"

using gallery::Gallery;
using gallery::ThemedPage;

namespace {

// The settings page on the frame's panel, as "/settings" shows it to a
// signed-in member: the page at the top in both themes, after a tap on the
// last section, with a link and a box hovered; then the account section in
// each membership variant and the update section in each version status.
class SettingsScenes {
public:
    explicit SettingsScenes(Gallery& g) : m_g(g) {}

    void all() {
        // The theme mode is a preference: keep the preferences in the scene's
        // own folder, never in the user's.
        qputenv("XDG_DATA_HOME", m_folder.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_folder.path().toLocal8Bit());
        PrefUtil::initPref();
        // The hotline comes from the services file; this one holds only it.
        const QString config = m_folder.filePath("services.json");
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) file.write(R"({"serviceHotline": "400-000-0000"})");
        file.close();
        qputenv("SONVALE_CONFIG", config.toLocal8Bit());
        ServiceSettings::reload();
        UserInfo::instance().phone = QStringLiteral("13800138000");
        LoginSessionManager::setMemberData(member(1, false, std::nullopt));

        open(false);
        m_g.save("settings_page");
        open(true);
        m_g.save("settings_page_dark");

        SettingsPage* p = open(false);
        p->_scrollToSection(QStringLiteral("关于我们"));
        waitReal(SettingsPage::kScrollMs + 150);
        m_g.save("settings_page_about");

        p = open(false);
        Gallery::hover(p->findChild<QWidget*>("sendToDeviceBox"));
        Gallery::hover(p->findChild<QWidget*>("guideLink"));
        m_g.save("settings_page_hovered");

        memberships();
        versions();
        dialogStates();
        LoginSessionManager::setMemberData(std::nullopt);
        UserInfo::instance().phone.reset();
        m_g.page();
        fw::Registry::instance().remove<SettingsLogic>();
    }

private:
    static MemberData member(qint64 level, bool expired, std::optional<qint64> expireTime) {
        MemberData m;
        m.level = level;
        m.isExpire = expired;
        m.expireTime = expireTime;
        m.privilegeName = QStringLiteral("专业版");
        return m;
    }

    // A fresh page in the panel beside the navigation bar's place.
    SettingsPage* open(bool dark) {
        PrefUtil::setValue<int>(QStringLiteral("themeMode"), dark ? 2 : 1);
        QWidget* page = m_g.page();
        const auto themes = ThemeUtil::getThemeData();
        auto* frame = new ThemedPage(dark ? themes.second.primary : themes.first.primary, page);
        frame->setGeometry(page->rect());
        frame->show();
        fw::Registry::instance().remove<SettingsLogic>();
        auto* settings = new SettingsPage(frame);
        // The frame's 72-wide navigation bar on the left, 8-pixel margins right and below.
        settings->setGeometry(72, 0, page->width() - 72 - 8, page->height() - 8);
        settings->show();
        Gallery::flush();
        settings->_updateCurrentSection();
        return settings;
    }

    void memberships() {
        const std::pair<const char*, std::optional<MemberData>> variants[] = {
            {"settings_account_none", std::nullopt},
            {"settings_account_visitor", member(0, false, std::nullopt)},
            {"settings_account_expired", member(1, true, 1767225600000)},
            {"settings_account_member", member(1, false, 1798761600000)},
        };
        SettingsPage* p = open(false);
        for (const auto& [name, data] : variants) {
            LoginSessionManager::setMemberData(data);
            Gallery::flush();
            m_g.saveWidget(name, p->section(SettingsPage::sectionNames()[0]));
        }
        LoginSessionManager::setMemberData(member(1, false, std::nullopt));
    }

    void versions() {
        SettingsPage* p = open(false);
        SettingsLogic* logic = p->logic();
        logic->versionName.set(QStringLiteral("1.0.3"));
        AppUpdateData data;
        data.pkgName = QStringLiteral("Sonvale_Setup_1.1.0.exe");
        data.newAppVer = QStringLiteral("7");
        data.newAppVerName = QStringLiteral("1.1.0");
        AppUpdateResponse response;
        response.code = QStringLiteral("000000");
        response.data = std::vector<AppUpdateData>{data};
        logic->latestResponse = response;
        const std::pair<const char*, VersionStatus> statuses[] = {
            {"settings_version_normal", VersionStatus::normal},
            {"settings_version_check", VersionStatus::check},
            {"settings_version_check_fail", VersionStatus::checkFail},
            {"settings_version_no_update", VersionStatus::noUpdate},
            {"settings_version_has_update", VersionStatus::hasUpdate},
            {"settings_version_downloaded", VersionStatus::downloaded},
        };
        for (const auto& [name, status] : statuses) {
            logic->versionStatus.set(status);
            Gallery::flush();
            m_g.saveWidget(name, p->section(SettingsPage::sectionNames()[4]));
        }
    }

    // The feedback dialog with a chip hovered and the contact field focused;
    // the usage guide scrolled to its second section.
    void dialogStates() {
        QWidget* page = m_g.page();
        DialogUtils::showFeedbackDialog(page, FeedbackDialogWidget::factory(QPointer<SettingsLogic>()));
        Gallery::flush();
        if (auto body = page->window()->findChild<FeedbackDialogWidget*>()) {
            Gallery::hover(body->chip(2));
            // Focus goes only to a field of the active window.
            QApplication::setActiveWindow(body->window());
            body->contactField()->setFocus();
            body->contactField()->setText(QStringLiteral("user@example.com"));
        }
        m_g.save("settings_feedback_hovered_focused");

        // A fresh page: the one above is deleted now.
        page = m_g.page();
        DialogUtils::showUserGuideDialog(UserGuideDialog::factory());
        Gallery::flush();
        if (auto guide = page->window()->findChild<UserGuideDialog*>()) {
            QWidget* heading = guide->heading(1);
            guide->scrollArea()->verticalScrollBar()->setValue(
                heading->mapTo(guide->scrollArea()->widget(), QPoint(0, 0)).y() - 40);
        }
        m_g.save("settings_user_guide_scrolled");
    }

    // Animations run on the real clock, not the gallery's fake one.
    static void waitReal(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    Gallery& m_g;
    QTemporaryDir m_folder;
};

}  // namespace

void gallery::settingsScenes(Gallery& g) { SettingsScenes(g).all(); }
