#include "app/packages/lib_account_api/user_info.h"

#include "app/framework/checks.h"

UserInfo& UserInfo::instance() {
    fw::assertUiThread("UserInfo::instance");
    static UserInfo info;
    return info;
}

void UserInfo::clear() {
    session.reset();
    userId.reset();
}

QString UserInfo::getMaskPhoneNumber() const {
    if (!phone) return {};
    // left() and mid() stop at the end of the text, so a short phone is safe.
    return phone->left(3) + QStringLiteral("****") + phone->mid(7, 4);
}
