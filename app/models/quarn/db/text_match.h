#pragma once
// Case-insensitive containment of UTF-8 texts by Unicode case folding, and
// its SQL function quarn_contains(text, key) for search queries. SQLite's
// LIKE folds only ASCII and treats "_" and "%" as wildcards, so it is not
// used. Pure and thread-safe; a NULL text or key never matches.

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace quarn {

// The code points of a UTF-8 text, each case-folded as the match folds
// them (malformed input gives U+FFFD); out is replaced.
void foldCodePoints(std::string_view text, std::u32string& out);

// True when key occurs in text, ignoring case; an empty key always occurs.
bool containsIgnoringCase(std::string_view text, std::string_view key);

// Registers quarn_contains on the connection; the result is SQLite's code.
int registerTextFunctions(sqlite3* db);

}  // namespace quarn
