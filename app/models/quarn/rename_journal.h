#pragma once
// The rename journal: before a rename touches the disk it commits what it
// is about to do as one row of the table "PendingRename", and the
// transaction that stores the new names ends that row. A row still there at
// start-up belongs to a rename that died half-way; the start puts the disk
// back to what the database says (or, after the commit, finishes removing
// the old folder), so database and disk agree whatever moment the process
// ended at. The table is ours alone; the other tables are unchanged, and a
// program that does not know the table never reads it.
//
// The row's text form and the disk work of settling a row; blocking file
// system calls on the calling thread; failures are logged and answered.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/quarn/project_folders.h"

namespace quarn {

// One registered file's rename inside the project folder (plain names).
struct FileRename {
    std::int64_t fileId = 0;
    QString from;
    QString to;
};

struct RenameIntent {
    // Move: the folder is renamed in place. Copy: a new folder is built from
    // copies (another file system) and the old one stays until the commit.
    enum class Mode { Move, Copy };
    std::int64_t projectId = 0;
    Mode mode = Mode::Move;
    bool committed = false;  // Copy only: the names are stored, the old folder may remain
    QString oldFolder;
    QString newFolder;
    std::vector<FileRename> files;
};

// The table; created when missing, never changed otherwise.
inline constexpr const char* kRenameJournalTable = "PendingRename";
std::string renameJournalTableSql();

// The file list as stored in the row (a JSON array), and back; none when
// the text is not one we wrote.
std::string encodeFileRenames(const std::vector<FileRename>& files);
std::optional<std::vector<FileRename>> decodeFileRenames(const std::string& text);
const char* modeName(RenameIntent::Mode mode);

// Puts the disk back at the old names of an uncommitted rename: a moved
// folder gets its files' old names and its old name again, a copy is
// removed. Only what the row names is touched, and only where the old
// names are free; a second run after a partial one carries on. True when
// the disk holds the project under its old names.
bool undoRenameOnDisk(const RenameIntent& intent, const ProjectFolders& folders);

// The part of a committed copy rename that is left: the old folder goes.
bool finishCommittedRename(const RenameIntent& intent, const ProjectFolders& folders);

}  // namespace quarn
