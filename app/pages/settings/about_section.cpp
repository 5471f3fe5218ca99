// The about section: the agreements and the font note.

#include <QLabel>
#include <QVBoxLayout>

#include "app/components/account/policy_dialog.h"
#include "app/components/component_style.h"
#include "app/config/theme_util.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/settings_page_shared.h"

using settings_page::report;

// Builds the about section: one link for each row of a static table, then a grey line of text
// about the font. A tap on a link first opens PolicyDialog with that row's key and title, then
// reports that row's event code. The finished body goes to sectionWidget under the sixth section
// name.
QWidget* SettingsPage::aboutSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    struct Agreement {
        const char* text;
        const char* key;
        const char* event;
    };
    static const Agreement agreements[] = {
        {"服务协议", "pc-service-agreement", "FD2508007001"},
        {"隐私协议", "pc-privacy-agreement", "FD2508007002"},
        {"开源软件申明", "pc-opensource-agreement", "FD2508007003"},
    };
    for (const Agreement& a : agreements) {
        const QString title = QString::fromUtf8(a.text);
        const QString key = QString::fromLatin1(a.key);
        // The tap handler runs long after the loop has ended, so it captures copies; the pointer
        // stays valid because it points to a string literal.
        const char* event = a.event;
        auto link = new SettingsLink(
            title,
            [this, title, key, event] {
                PolicyDialog::open(this, key, title);
                report(event);
            },
            px(14), body);
        link->setObjectName(key);
        column->addWidget(link);
    }
    auto note = ComponentStyle::plainLabel(QStringLiteral("使用了“MiSans字体”"), px(12),
                                           ThemeUtil::getColor(ThemeColor::auth_page_gray), body);
    column->addWidget(note);
    return sectionWidget(sectionNames()[5], body, 16);
}
