/*
 * Stops the sources of work first, then the work itself: no new attaches, a stop signal to the
 * workers, then transfers, streams, threads and the exports. One deadline is fixed on entry and
 * shared, so a slow step leaves less time for the later ones.
 */
#include "app/services/usb/device_link_shutdown.h"

#include <QString>

#include "app/models/usb/native_usb_util.h"
#include "app/services/usb/pcm_stream_service.h"
#include "app/services/usb/usb_log.h"
#include "app/services/usb/usb_service.h"
#include "app/services/usb/usb_transfer_file_service.h"
#include "app/services/usb/usb_worker.h"

bool shutdownDeviceLink(std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const QString tag = QString::fromLatin1(UsbService::kTag);
    UsbLog::info(tag, QString("shutdown: stopping %1 device workers").arg(UsbWorker::liveWorkers()));
    UsbService::instance().stopAttaching();
    // At once for all: none starts another host call, so the steps below
    // wait for at most the one that runs.
    UsbWorker::stopAll();
    UsbTransferFileService::instance().abortAllForShutdown();
    UsbTransferPcmService::shutdownAll(deadline);
    const bool joined = UsbWorker::joinAll(deadline);
    // Runs even when the join timed out, so the exports are closed either way; the result needs
    // both.
    const bool quiet = NativeUsbUtil::closeExports(deadline);
    if (!joined || !quiet)
        UsbLog::error(tag,
                      QString("shutdown: a device worker was still in a host call after %1 ms").arg(budget.count()));
    return joined && quiet;
}
