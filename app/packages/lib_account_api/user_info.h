#pragma once
// The signed-in user's record, one per process, created empty on first use
// and never replaced. UI thread only. Each field is empty (nullopt) while
// nobody is signed in.

#include <QString>

#include <optional>

class UserInfo {
public:
    static UserInfo& instance();

    std::optional<QString> session;  // the account session token: never log it
    std::optional<QString> userId;
    std::optional<QString> phone;

    // Signs the record out: session and user id become empty.
    void clear();

    // The phone for display: its first three characters, "****", then its
    // 8th to 11th characters ("138****0000"); "" without a phone. A phone of
    // another length gives whatever of those characters it has.
    QString getMaskPhoneNumber() const;

    // True when a user id is present and not empty.
    bool hasUserId() const { return userId.has_value() && !userId->isEmpty(); }

private:
    UserInfo() = default;
};
