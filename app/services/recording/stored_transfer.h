#pragma once
// The transfer bookkeeping of a recording's project: the recorder stream
// writes the project's transfer fields (progress, percent, speed) on its own
// while a live session keeps an older copy of the project, so every write of
// the whole record takes the stored ones first. UI thread only (the database
// lives there); a failed read keeps the copy's fields, a failed write is
// answered, not logged.

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"

namespace live {

// Copies the transfer fields that the database holds now into `project`.
// Every write of the whole record needs it first, a file record's insert
// included (it stores the project too).
QCoro::Task<void> takeStoredTransfer(quarn::ProjectInfo& project);
// updateProject after takeStoredTransfer; false when the update failed.
QCoro::Task<bool> updateProjectKeepingTransfer(quarn::ProjectInfo& project);

}  // namespace live
