#pragma once
// The search index of project names and summaries: an FTS5 table whose
// tokenizer emits every case-folded character and, at the same position,
// the pair it starts. A key of one character is one character token; a
// longer key is the phrase of its pairs, which only matches where the key's
// characters stand side by side, so the index answers containment exactly
// as quarn_contains does (the same folding) without re-reading the rows.
// Scene and owner are indexed as whole values so that the count never
// touches the project table. Projects with `deleted` set are not indexed.
//
// Upkeep: triggers on "ProjectInfo" note every changed id in
// "QuarnSearchPending" (plain SQL, so a program that knows nothing of the
// index keeps it honest too); the store re-indexes the noted ids. Pure
// helpers and SQL text; any thread. The tokenizer must be registered on a
// connection before it reads or writes the index.

#include <sqlite3.h>

#include <string>

#include "app/models/quarn/project_query.h"

namespace quarn {

inline constexpr const char* kSearchTable = "QuarnSearch";
inline constexpr const char* kSearchPendingTable = "QuarnSearchPending";

// Registers the tokenizer "quarn_grams"; the result is SQLite's code.
int registerSearchTokenizer(sqlite3* db);

// Creates the index, the pending table and the triggers, and notes every
// project as pending; for a file that has none of them.
std::string createSearchIndexSql();
// SQL that counts the objects createSearchIndexSql makes (5 when present).
std::string searchIndexObjectsSql();

// Re-indexes one pending project (parameter 1: its id): drops its entry
// and, unless it is gone or deleted, adds it again from the stored row.
std::string searchIndexDropSql();
std::string searchIndexAddSql();

// The MATCH expression for a query with a search key: the key in the name
// (page) or in the name or summary (count), with the scene and owner
// filters that the query applies.
std::string searchMatchExpression(const ProjectQuery& query, bool nameOrSummary);

}  // namespace quarn
