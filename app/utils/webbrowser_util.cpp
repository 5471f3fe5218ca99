/*
 * An address must pass the scheme check before it reaches the current handler, either the one set
 * or a built-in that starts xdg-open.
 */
#include "app/utils/webbrowser_util.h"

#include <QProcess>
#include <QUrl>

#include "app/utils/log_util.h"

namespace {

class DesktopUrlHandler : public UrlHandler {
public:
    bool open(const QString& url, QString* error) override {
        // True means only that the process started; xdg-open's own exit status is not seen here.
        if (QProcess::startDetached(QStringLiteral("xdg-open"), {url})) return true;
        if (error) *error = QStringLiteral("cannot start xdg-open");
        return false;
    }
};

UrlHandler* g_handler = nullptr;

UrlHandler& handler() {
    static DesktopUrlHandler desktop;
    return g_handler ? *g_handler : desktop;
}

}  // namespace

bool NativeUrlLauncher::isValidUrl(const QString& address) {
    // Strict parsing rejects malformed text that the default tolerant mode would repair.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

bool NativeUrlLauncher::openUrlonDefaultBrowser(const QString& address) {
    if (!isValidUrl(address)) {
        LogUtil::warning(kTag, "invalid url : " + address);
        return false;
    }
    QString error;
    if (!handler().open(address, &error)) {
        LogUtil::warning(kTag, "url launch error : " + error);
        return false;
    }
    return true;
}

// Only the pointer is kept, so a handler must stay alive until it is replaced.
void NativeUrlLauncher::setHandler(UrlHandler* h) { g_handler = h; }
