/*
 * Compares the current thread with the application object's, and reports faults through Qt's
 * logging, where qFatal ends the process and qWarning lets the caller go on.
 */
#include "app/framework/checks.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

namespace fw {

bool onUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void uiThreadFault(const char* where) { qFatal("%s called off the UI thread", where); }

void wiringFault(const char* what) {
    if constexpr (kChecksOn) {
        qFatal("wiring fault: %s", what);
    } else {
        qWarning("wiring fault: %s", what);
    }
}

}  // namespace fw
