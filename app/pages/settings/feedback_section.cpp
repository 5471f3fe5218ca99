// The feedback section: the service hotline and the link to the feedback
// dialog.

#include <QLabel>
#include <QVBoxLayout>

#include "app/api/service_settings.h"
#include "app/components/component_style.h"
#include "app/components/dialog_utils.h"
#include "app/config/theme_util.h"
#include "app/pages/settings/feedback_dialog.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/settings_page_shared.h"

using settings_page::report;

// Builds the feedback section: the hotline number, read from the service settings once when the
// section is built, above a link. A tap on the link reports the event and opens the feedback
// dialog, whose body comes from FeedbackDialogWidget::factory.
QWidget* SettingsPage::feedbackSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    auto hotline = ComponentStyle::plainLabel(QStringLiteral("客服热线: ") + ServiceSettings::current().serviceHotline,
                                              px(14), ThemeUtil::getColor(ThemeColor::settings_page_title_text), body);
    hotline->setObjectName("hotline");
    column->addWidget(hotline);
    // The dialog gets the controller as a QPointer, so a submission made after the controller has
    // gone answers false instead of reaching a deleted object.
    QPointer<SettingsLogic> logic = m_logic;
    auto link = new SettingsLink(
        QStringLiteral("意见反馈"),
        [this, logic] {
            report("FD2508005001");
            DialogUtils::showFeedbackDialog(this, FeedbackDialogWidget::factory(logic));
        },
        px(14), body);
    link->setObjectName("feedbackLink");
    column->addWidget(link);
    return sectionWidget(sectionNames()[3], body, 16);
}
