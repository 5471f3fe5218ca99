/*
 * Connects lower layers to the pages and services above them by handing each one a callback,
 * factory or pointer. install and clear mirror each other: a slot set in one is reset in the
 * other, in the same order. A new slot therefore needs a line in both, or it would outlive the
 * component and be found filled at the next install.
 */
#include "app/main/upward_calls.h"

#include <QWidget>

#include "app/framework/registry.h"
#include "app/packages/lib_account_api/device_probe.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/home/cards/home_basic_card_logic.h"
#include "app/pages/home/home_page.h"
#include "app/pages/record_transcribe/record_transcribe_logic.h"
#include "app/pages/record_translation/record_translation_logic.h"
#include "app/pages/settings/settings_logic.h"
#include "app/pages/settings/update_dialog_window.h"
#include "app/pages/settings/user_guide_dialog.h"
#include "app/services/host/native_application_util.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/update/app_updater.h"
#include "app/services/usb/recorder_send.h"
#include "app/utils/monitor_service.h"

namespace upward_calls {

// `root` is handed on as a plain pointer, so clear has to run before that widget is destroyed.
void install(QWidget* root) {
    // The account client's user-agent text carries the window's size.
    SystemDeviceProbe::setRootWidget(root);
    // Before any sign-in can load a membership.
    LoginSessionManager::setMembershipListener(HomeBasicCardLogic::membershipListener());
    // The cards' automatic restart removes the ending session's controller.
    HomeBasicCardLogic::setSessionControllerRemover([](CardType type) {
        // The registry is looked up when the remover is called, not at install, so the controllers
        // need not exist yet. Other card types remove nothing.
        if (type == CardType::transcribe) fw::Registry::instance().remove<RecordTranscribeLogic>();
        if (type == CardType::translation) fw::Registry::instance().remove<RecordTranslationLogic>();
    });
    AppUpdater::setSettingsRegistration(SettingsLogic::settingsRegistration());
    AppUpdater::setWindows(UpdateDialogWindow::updateWindows());
    HomePage::setUserGuideBody(UserGuideDialog::factory());
    RecorderSend::setHooks(FileLogic::recorderSendHooks());
    MonitorService::setUsageSource(NativeApplicationUtil::monitorUsageSource());
}

void clear() {
    // From here on the probe has no widget to ask for a size.
    SystemDeviceProbe::setRootWidget(nullptr);
    LoginSessionManager::setMembershipListener({});
    HomeBasicCardLogic::setSessionControllerRemover({});
    AppUpdater::setSettingsRegistration({});
    AppUpdater::clearWindows();
    HomePage::setUserGuideBody({});
    RecorderSend::clearHooks();
    MonitorService::setUsageSource({});
}

}  // namespace upward_calls
