#pragma once
// The component's end of the host channel "native_application_factory": the
// start-up "init" (host log settings and tray texts), the host's resource
// usage, the exit through the host, and the handler of the tray's exit
// ("menuOnExit"), of the system's shutdown ("eventByShutdown") and of the
// window's close where the desktop has no tray ("windowOnClose"), which
// ask the exit guard first. UI thread only; nothing
// blocks (host calls are awaited). Failures come back as values: the host's
// error code and message, "not implemented", or HostChannel::kNoHostCode.

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/services/host/exit_guard.h"
#include "app/utils/monitor_service.h"
#include "engine/result.h"

class NativeApplicationUtil {
public:
    static constexpr const char* kChannel = "native_application_factory";
    static constexpr const char* kTag = "nativeApplicationUtil";
    // The legal notice an about box would show.
    static constexpr const char* kCopyrightTip = "Copyright © Corvane. All rights reserved.";

    // Hands the host log folder, the log switch, the application name, the
    // menu texts and the interface's language (the title glyphs' names) to
    // the host, which starts its log and the tray icon; then
    // installs the handler of the host's calls. A failed call leaves the
    // handler uninstalled.
    static QCoro::Task<engine::Result<bool>> init(const QString& applicationName, const QString& about,
                                                  const QString& update, const QString& settings, const QString& open,
                                                  const QString& exit);

    // The host's usage text; none when the host answers something else.
    static QCoro::Task<engine::Result<std::optional<QString>>> getResourceUsage();
    // The resource monitor's source: the usage text, or none after a failure,
    // which is logged as the monitor's warning.
    static MonitorService::UsageSource monitorUsageSource();

    // Flushes the log, then asks the host to end the process.
    static QCoro::Task<engine::Result<bool>> exitApplication();

    // The tray exit's path for other callers (the installer hand-off): asks
    // the exit guard, then `lastStep` (false stops the exit), then sends
    // "eventByExit". True when the exit went on; false when the guard or the
    // last step refused, the host failed, or an exit is already under way.
    static QCoro::Task<bool> exitThroughGuard(std::function<bool()> lastStep);

    // The window's close where no tray keeps the program: the guard's
    // owners are asked as for ExitGuard::Request::windowClosed (they may ask
    // the user). While their questions are open another close is ignored,
    // but a chosen exit (tray, shutdown) goes its own way at once; it then
    // ends the program, and the questions' later answer does nothing.
    static QCoro::Task<bool> exitAfterWindowClose();

    // Checks that the tray's exit asks before "eventByExit" is sent.
    static ExitGuard& exitGuard();
    // True while a tray exit is being decided or carried out; another
    // "menuOnExit" meanwhile is ignored.
    static bool exitInProgress();
    // True while a window close's questions are open.
    static bool closeQuestionOpen();

    // For tests: empties the guard and forgets the handler state.
    static void resetForTesting();

private:
    static void installHostHandler();
    static QCoro::Task<void> onMenuExit();
    static QCoro::Task<void> onShutdownEvent();
    static QCoro::Task<void> onWindowClose();
    // After the guard agreed: "eventByExit"; false when the host failed.
    static QCoro::Task<bool> exitAgreed();
};
