#pragma once
// The account client's own trace. Lines go to the console only in a
// development build (the CMake option SONVALE_ACCOUNT_TRACE, off by default);
// a product build writes nothing, and nothing reaches the application's log
// files. A sink installed by a test receives every line in any build.
// Callers never pass bodies, headers, keys, secrets, passwords, sessions,
// rcodes or configuration values. UI thread only.

#include <QDateTime>
#include <QString>

#include <functional>

class AccountLog {
public:
    using Sink = std::function<void(const QString& line)>;
    // "<tag>: <message>" at info level.
    static void d(const QString& tag, const QString& message);
    // "AccountSDK.: <error>" at info level.
    static void printStackTrace(const QString& error);
    // An empty sink removes it.
    static void setSink(Sink sink);
};

namespace account {

// "yyyy-MM-dd HH:mm:ss [LEVEL] line" in local time. Its own namespace: the
// component's log has a printer of the same name and another format.
class CustomLogPrinter {
public:
    static QString format(const QDateTime& localTime, const QString& level, const QString& line);
};

}  // namespace account
