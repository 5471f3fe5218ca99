#pragma once
// Opens web addresses in the desktop's default browser. Only http and https
// (scheme compared without case) are handed over, as one argument of
// "xdg-open", never through a shell. UI thread; never blocks (the handler is
// started detached); never fails: a refusal or error answers false and logs
// a warning under "NativeUrlLauncher".

#include <QString>

class UrlHandler {
public:
    virtual ~UrlHandler() = default;
    // Hands `url` over; false with `error` filled when that fails.
    virtual bool open(const QString& url, QString* error) = 0;
};

class NativeUrlLauncher {
public:
    static constexpr const char* kTag = "NativeUrlLauncher";
    static bool openUrlonDefaultBrowser(const QString& address);
    static bool isValidUrl(const QString& address);
    // Replaces the handler (not owned); nullptr restores xdg-open.
    static void setHandler(UrlHandler* handler);
};
