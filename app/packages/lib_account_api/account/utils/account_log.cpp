/*
 * Builds trace lines and hands each to one shared write step, which serves the sink and, in a
 * trace build, stderr.
 */
#include "app/packages/lib_account_api/account/utils/account_log.h"

#include <cstdio>

namespace {

// Function-local, so the sink is constructed on first use, whatever the order of static
// initialisation.
AccountLog::Sink& sink() {
    static AccountLog::Sink s;
    return s;
}

void writeLine(const QString& line) {
    // Calling an empty std::function throws, hence the test. The sink gets the line without time
    // or level.
    if (sink()) sink()(line);
#ifdef SONVALE_ACCOUNT_TRACE
    const QString text = account::CustomLogPrinter::format(QDateTime::currentDateTime(), "info", line);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
#endif
}

}  // namespace

QString account::CustomLogPrinter::format(const QDateTime& localTime, const QString& level, const QString& line) {
    return localTime.toString("yyyy-MM-dd HH:mm:ss") + " [" + level.toUpper() + "] " + line;
}

void AccountLog::d(const QString& tag, const QString& message) {
    try {
        writeLine(tag + ": " + message);
    } catch (const std::exception& e) {
        // This writes through the same sink again, but printStackTrace swallows a second throw.
        printStackTrace(QString::fromUtf8(e.what()));
    }
}

void AccountLog::printStackTrace(const QString& error) {
    try {
        writeLine("AccountSDK.: " + error);
    } catch (...) {
        // The trace never fails its caller.
    }
}

void AccountLog::setSink(Sink s) { sink() = std::move(s); }
