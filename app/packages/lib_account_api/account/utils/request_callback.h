#pragma once
// The outcome of one account request: onSuccess with the reply, or onFailure
// with a code, a description (none when there is none) and an error text
// (none when there is none). Every request ends in exactly one of the two.

#include <QString>

#include <functional>
#include <optional>

#include "app/packages/lib_account_api/account/entity/response.h"

struct RequestCallback {
    std::function<void(const Response&)> onSuccess;
    std::function<void(const QString& code, const std::optional<QString>& desc, const std::optional<QString>& error)>
        onFailure;
};
