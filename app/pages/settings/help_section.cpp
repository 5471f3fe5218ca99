// The help section: the link to the usage guide.

#include "app/components/dialog_utils.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/settings_page_shared.h"
#include "app/pages/settings/user_guide_dialog.h"

using settings_page::report;

// Builds the help section, whose body is the link itself without a wrapper widget; a tap reports
// the event and then opens the usage guide dialog.
QWidget* SettingsPage::helpSection() {
    auto link = new SettingsLink(
        QStringLiteral("Ostra使用说明"),
        [] {
            report("FD2508004001");
            DialogUtils::showUserGuideDialog(UserGuideDialog::factory());
        },
        px(14));
    link->setObjectName("guideLink");
    return sectionWidget(sectionNames()[2], link, 16);
}
