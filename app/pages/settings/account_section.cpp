// The account section: the masked phone number, the membership row of a
// member and the sign-out button.

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/components/account/equity_comparison_dialog.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_utils.h"
#include "app/config/theme_util.h"
#include "app/framework/observable.h"
#include "app/framework/task.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/settings_page_shared.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/usb/transfer_file_manage.h"

using settings_page::kPageTag;
using settings_page::report;

// Builds the account section as a body whose layout stays while its content is replaced.
// fillAccount fills it once at the start and again whenever the bound member data reports a
// change. The sign-out button leads to signOut, which asks in a dialog first and then hands over
// to the controller's logOut.
QWidget* SettingsPage::accountSection() {
    auto body = new QWidget;
    body->setObjectName("accountBody");
    new QVBoxLayout(body);
    body->layout()->setContentsMargins(0, 0, 0, 0);
    fillAccount(body);
    QPointer<QWidget> guard(body);
    fw::bind(LoginSessionManager::memberData(), body, [this, guard](const std::optional<MemberData>&) {
        if (!guard) return;
        fillAccount(guard);
        // The refill has replaced the sign-out button and perhaps the comparison link, so the tab
        // order is set again for the new widgets.
        orderTabStops();
    });
    return sectionWidget(sectionNames()[0], body, 16);
}

// Empties the body's layout and builds one fresh "accountContent" widget from the current phone
// number and member data. The cast needs the QVBoxLayout that accountSection puts on the body.
void SettingsPage::fillAccount(QWidget* body) {
    auto layout = static_cast<QVBoxLayout*>(body->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The old content is deleted on a later turn of the event loop, so a refill started from
        // one of its own widgets does not destroy that widget while it runs.
        if (item->widget()) item->widget()->deleteLater();
        if (item->layout()) delete item->layout();
        delete item;
    }
    auto content = new QWidget(body);
    content->setObjectName("accountContent");
    layout->addWidget(content);
    auto phone = ComponentStyle::plainLabel(UserInfo::instance().getMaskPhoneNumber(), px(18),
                                            ThemeUtil::getColor(ThemeColor::settings_page_second_text), content);
    phone->setObjectName("phone");
    auto signOutButton = new CorvaneElevatedButton(
        QStringLiteral("退出登录"), [this] { signOut(); }, {.type = CorvaneElevatedButtonType::info, .plain = true},
        content);
    signOutButton->setObjectName("signOut");
    signOutButton->setFont(ComponentStyle::appFont(px(14)));
    const std::optional<MemberData>& member = LoginSessionManager::memberData().value();
    // Without member data, or with data that has no level, there is no membership to show: phone
    // and button share one row and the function ends here.
    if (!member || !member->level) {
        auto row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(phone);
        row->addSpacing(px(24));
        row->addWidget(signOutButton);
        row->addStretch(1);
        return;
    }
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    column->addWidget(phone);
    auto membership = new QWidget(content);
    membership->setObjectName("membershipRow");
    auto row = new QHBoxLayout(membership);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(8));
    // Level 0 is tested first, so it keeps the tourist icon whatever isExpire says; the expiry
    // only chooses between the icons of the other levels.
    const QString icon = *member->level == 0 ? QStringLiteral("assets/images/settings/icon_tourist.png")
                         : member->isExpire  ? QStringLiteral("assets/images/settings/icon_expire.png")
                                             : QStringLiteral("assets/images/settings/icon_member.png");
    auto image = new AssetImage(icon, QSize(px(20), px(20)), membership);
    image->setObjectName("membershipIcon");
    row->addWidget(image);
    auto name = ComponentStyle::plainLabel(member->privilegeName, px(14),
                                           ThemeUtil::getColor(ThemeColor::settings_page_title_text), membership,
                                           QFont::DemiBold);
    name->setObjectName("privilegeName");
    row->addWidget(name);
    // The expiry text does not look at the level. A membership that has not expired and has no
    // expireTime shows the fixed far date that formatTimestamp returns for an empty value.
    const QString validity = member->isExpire
                                 ? QStringLiteral("权益已到期")
                                 : QStringLiteral("有效期至") + SettingsLogic::formatTimestamp(member->expireTime);
    auto until = ComponentStyle::plainLabel(validity, px(14),
                                            ThemeUtil::getColor(ThemeColor::settings_page_second_text), membership);
    until->setObjectName("validity");
    row->addWidget(until);
    row->addWidget(new SettingsLink(
        QStringLiteral("权益对比"), [] { EquityComparisonDialog::show(); }, px(14), membership));
    row->addStretch(1);
    column->addWidget(membership);
    auto buttonRow = new QHBoxLayout;
    buttonRow->addWidget(signOutButton);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
}

void SettingsPage::signOut() {
    report("FD2508002001");
    // The dialog's callback may run after the controller has gone, so it holds a QPointer instead
    // of the page.
    QPointer<SettingsLogic> logic = m_logic;
    DialogUtils::showLogoutDialog(this, [logic] {
        // Both tasks are started and not awaited: logOut begins without waiting for the transfers
        // to finish aborting.
        fw::startTask(TransferFileManage::instance().abortAllTasks(), kPageTag);
        report("FD2508002003");
        if (logic) fw::startTask(logic->logOut(), kPageTag);
    });
}
