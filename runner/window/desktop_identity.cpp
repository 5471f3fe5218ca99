/*
 * Lends the process an environment variable until the first window exists; the flag records
 * whether this process set it, so a value the user chose is never removed.
 */
#include "runner/window/desktop_identity.h"

#include <QGuiApplication>

namespace {

bool g_instanceNameSet = false;

}  // namespace

const char* desktopAppId() { return SONVALE_APP_ID; }

void nameX11InstanceBeforeApplication() {
    if (qEnvironmentVariableIsSet("RESOURCE_NAME")) return;
    g_instanceNameSet = qputenv("RESOURCE_NAME", desktopAppId());
}

void nameDesktopFile() { QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopAppId())); }

void forgetX11InstanceName() {
    if (g_instanceNameSet) qunsetenv("RESOURCE_NAME");
    g_instanceNameSet = false;
}
