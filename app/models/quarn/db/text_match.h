#pragma once
// Case-insensitive containment of UTF-8 texts by Unicode case folding, and
// its SQL function quarn_contains(text, key) for search queries. SQLite's
// LIKE folds only ASCII and treats "_" and "%" as wildcards, so it is not
// used. Pure and thread-safe; a NULL text or key never matches.

#include <sqlite3.h>

#include <string_view>

namespace quarn {

// True when key occurs in text, ignoring case; an empty key always occurs.
bool containsIgnoringCase(std::string_view text, std::string_view key);

// Registers quarn_contains on the connection; the result is SQLite's code.
int registerTextFunctions(sqlite3* db);

}  // namespace quarn
