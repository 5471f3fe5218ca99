// quarn_contains as a loadable extension of the sqlite3 tool, so that the
// benchmark can run our exact search SQL there for comparison:
//     .load <path>/quarn_sqlite_ext sqlite3_quarn_init
// The tool links the same shared SQLite library, so the function is
// registered through it directly.
#include <sqlite3.h>

#include "app/models/quarn/db/text_match.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_quarn_init(sqlite3* db, char**, const void*) {
    return quarn::registerTextFunctions(db);
}
