#pragma once
// A new database file that is whole before it has its name. It is built in
// a temporary file beside the target, with no journal and no syncs (nothing
// reads it yet), switched to WAL and closed so that everything is in that one
// file, synced once, given the target's name only while nothing has it, and
// the folder synced: two syncs where building in place takes six. A crash
// leaves no file under the name or a complete one; the temporary files of
// a crashed build are removed by removeStaleBuilds at the next start.
// Blocking file I/O; any thread.

#include <functional>
#include <span>
#include <string>

#include "app/models/quarn/db/sqlite_database.h"
#include "app/models/quarn/db/status.h"

namespace quarn {

// The moments of a build, in order.
enum class NewDatabasePoint {
    Built,   // the temporary file holds the schema; its connection is open
    Synced,  // the temporary file is closed and on disk; the name is free
    Named,   // the file has the target's name; the folder is not synced yet
};

struct NewDatabaseSteps {
    // Called at each NewDatabasePoint on the calling thread; unset outside
    // tests.
    std::function<void(NewDatabasePoint)> reached;
};

// Makes the database file `path`, which must not exist: `build` fills a
// connection to the temporary file (no journal, no syncs; a failure
// discards the file), then it becomes a WAL file and takes the name. Ok
// too when another file took the name meanwhile: that one is kept and the
// build dropped. A failure leaves no file behind.
Status createDatabaseFile(const std::string& path, const std::function<Status(SqliteDatabase&)>& build,
                          const NewDatabaseSteps& steps = {});

// The same from `image`, the bytes of a file that createDatabaseFile made
// (a WAL file with no companion): written into the temporary file instead
// of built by SQL, then synced and named alike, at the same points.
Status createDatabaseFileFrom(const std::string& path, std::span<const unsigned char> image,
                              const NewDatabaseSteps& steps = {});

// Removes the temporary files of builds of `path` that no live process
// holds (a crashed build's leftovers), with their journals; nothing else.
void removeStaleBuilds(const std::string& path);

}  // namespace quarn
