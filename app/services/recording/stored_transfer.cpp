/*
 * Refreshes a project's three transfer fields from its database row, and puts that refresh in
 * front of the whole-record update.
 */
#include "app/services/recording/stored_transfer.h"

#include "app/models/quarn/quarn_util.h"

namespace live {

QCoro::Task<void> takeStoredTransfer(quarn::ProjectInfo& project) {
    const auto stored = co_await QuarnUtil::findProjectById(project.id);
    // A failed read and a project without a row are treated alike: nothing is copied.
    if (stored.isOk() && stored.value()) {
        project.transferProgress = stored.value()->transferProgress;
        project.transferPercent = stored.value()->transferPercent;
        project.transferSpeedBps = stored.value()->transferSpeedBps;
    }
}

QCoro::Task<bool> updateProjectKeepingTransfer(quarn::ProjectInfo& project) {
    co_await takeStoredTransfer(project);
    const auto status = co_await QuarnUtil::updateProject(project);
    co_return bool(status);
}

}  // namespace live
