#pragma once
// The delete journal: before a delete touches the disk it commits the
// project's folder as one row of the table "PendingDelete". The delete
// then moves the folder aside (one rename, to a hidden sibling), removes
// the records in one transaction, removes the moved folder and ends the
// row. A row still there at start-up belongs to a delete the process did
// not live to finish, and the start finishes it from where it stopped. The
// table is ours alone, beside the rename journal; a program that does not
// know it never reads it.
//
// What a row may touch is decided here, purely: the folder it names and
// that folder's moved-aside twin, both strictly inside the project root.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "app/models/quarn/project_folders.h"

namespace quarn {

struct DeleteIntent {
    std::int64_t projectId = 0;
    QString folder;  // absolute and cleaned, as the row holds it
};

inline constexpr const char* kDeleteJournalTable = "PendingDelete";
std::string deleteJournalTableSql();

// The folder of a stored project path as the journal names it: absolute
// and cleaned; empty for an empty path.
QString journalFolderOf(const QString& storedPath);

// Where the delete moves the folder before the records go: a hidden
// sibling named after the folder and the project ("." name ".deleting-" id);
// empty when the folder has no name.
QString deletingFolderOf(const DeleteIntent& intent);

// The folder and its moved-aside twin when a delete may touch them: the
// row's folder is absolute, cleaned and strictly inside the root (also
// after links are resolved), and so is the twin. None otherwise, and then
// the delete touches nothing on disk.
struct DeleteFolders {
    QString folder;
    QString deleting;
};
std::optional<DeleteFolders> confinedFolders(const DeleteIntent& intent, const ProjectFolders& folders);

}  // namespace quarn
