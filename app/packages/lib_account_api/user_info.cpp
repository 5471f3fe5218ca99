#include "app/packages/lib_account_api/user_info.h"

UserInfo& UserInfo::instance() {
    static UserInfo info;
    return info;
}

void UserInfo::clear() {
    session.reset();
    userId.reset();
}
