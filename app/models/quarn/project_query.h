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

}  // namespace quarn
