#pragma once
// The project list and count queries as SQL text with bound parameters.
// Pure functions; any thread. The sort column comes from a fixed list and
// every outside value is a parameter, never part of the text.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarn {

inline constexpr int kProjectPageSize = 20;

struct ProjectQuery {
    QString searchKey;  // "" matches every name
    bool descending = true;
    std::int64_t offset = 0;
    QString sortField;               // "createTime", "lastOpenTime"; anything else sorts by "updateTime"
    QString sceneFilter;             // "all" matches every scene
    std::optional<QString> ownerId;  // applied only when neither none nor ""
};

using SqlParam = std::variant<std::int64_t, std::string>;

// Where the next page of a keyset walk starts: after the row with this sort
// value (none: a row whose time is unset) and id, in the query's order.
// Unset times sort as SQLite puts NULL: first ascending, last descending.
struct PageCursor {
    bool atStart = true;
    std::optional<std::int64_t> sortValue;
    std::int64_t id = 0;
};

struct SqlQuery {
    std::string sql;
    std::vector<SqlParam> params;  // in the order of the "?" marks
};

// The column a sort field orders by.
const char* sortColumn(const QString& sortField);

// One page of kProjectPageSize projects; the select list is
// projectInfoSchema().selectList().
SqlQuery projectPageSql(const ProjectQuery& query);
// The number of matches; the key matches the name or the summary.
SqlQuery projectCountSql(const ProjectQuery& query);
// 1 when the project `id` is one of the matches projectCountSql counts, else 0.
SqlQuery projectMatchSql(const ProjectQuery& query, std::int64_t id);

// Keyset paging: up to `limit` rows after `after` (query.offset is not
// used) among the rows whose sort time is unset (`unsetTimes`) or set; a
// walk takes both groups in the query's order. The select list is
// projectInfoSchema().selectList() followed by the raw sort column, which
// gives the next cursor. Each page costs the same wherever it starts.
SqlQuery projectKeysetPageSql(const ProjectQuery& query, const PageCursor& after, bool unsetTimes, int limit);

// The same answers through the search index (search_index.h), for a query
// with a search key; valid only while nothing is pending in the index.
// The page reads the index's name matches and sorts them, so it suits keys
// of at most kIndexedPageLimit name matches (projectIndexedMatchesSql
// counts them up to one more); denser keys find their page sooner by
// walking the sort column with projectPageSql.
inline constexpr std::int64_t kIndexedPageLimit = 2000;
SqlQuery projectIndexedMatchesSql(const ProjectQuery& query);
SqlQuery projectIndexedPageSql(const ProjectQuery& query);
SqlQuery projectIndexedCountSql(const ProjectQuery& query);
// The keyset walk's form: the ids of the index's name matches, up to
// kIndexedPageLimit + 1, and a keyset page among those ids (`matchedIds`,
// a JSON array of them) as projectKeysetPageSql orders it. The index is
// read once for a page: a key of common character pairs with few matches
// makes the index walk every row that holds those pairs.
SqlQuery projectIndexedMatchIdsSql(const ProjectQuery& query);
SqlQuery projectMatchedKeysetPageSql(const ProjectQuery& query, std::string matchedIds, const PageCursor& after,
                                     bool unsetTimes, int limit);

// Indexes that serve the signed-in owner's rows: the list walks the sort
// time within the owner's rows that are not deleted, the count reads the
// owner's scene index alone. Extra indexes only, so files stay readable by
// builds that do not know them; created when missing.
std::string ownerIndexesSql();

}  // namespace quarn
