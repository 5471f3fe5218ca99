#include "app/models/quarn/project_query.h"

#include "app/models/quarn/schema.h"
#include "app/models/quarn/search_index.h"

#include <algorithm>

namespace quarn {
namespace {

bool hasOwner(const ProjectQuery& query) { return query.ownerId && !query.ownerId->isEmpty(); }

// For the list, the scene (and without an owner the deleted flag) carries a
// unary "+" so that SQLite walks the sort time's index (the owner's one when
// an owner is set: ownerIndexesSql) and stops after one page instead of
// sorting every match. The count may use every column's index.
std::string ownerAndScene(const ProjectQuery& query, std::vector<SqlParam>& params, bool forList) {
    const char* plus = forList ? "+" : "";
    std::string where;
    if (hasOwner(query)) {
        where = "\"userId\" = ? AND \"deleted\" = 0";
        params.emplace_back(query.ownerId->toStdString());
    } else {
        where = std::string(plus) + "\"deleted\" = 0";
    }
    if (query.sceneFilter != QStringLiteral("all")) {
        where += std::string(" AND ") + plus + "\"scene\" = ?";
        params.emplace_back(query.sceneFilter.toStdString());
    }
    return where;
}

}  // namespace

const char* sortColumn(const QString& sortField) {
    if (sortField == QStringLiteral("createTime")) return "createTime";
    if (sortField == QStringLiteral("lastOpenTime")) return "lastOpenTime";
    return "updateTime";
}

namespace {

// Where a page starts: at an offset, or after a keyset cursor.
struct Paging {
    bool keyset = false;
    PageCursor after;
    bool unsetTimes = false;
    int limit = kProjectPageSize;
};

// One page of the rows of `from` that pass the filters; `from` may carry
// parameters of its own, which come first.
SqlQuery pageFrom(const ProjectQuery& query, const std::string& from, std::vector<SqlParam> params,
                  const Paging& paging = {}) {
    SqlQuery q;
    q.params = std::move(params);
    std::string where = ownerAndScene(query, q.params, true);
    if (!query.searchKey.isEmpty()) {
        where += " AND quarn_contains(\"fileName\", ?)";
        q.params.emplace_back(query.searchKey.toStdString());
    }
    const std::string column = std::string("\"") + sortColumn(query.sortField) + "\"";
    const std::string direction = query.descending ? " DESC" : " ASC";
    std::string select = projectInfoSchema().selectList();
    if (paging.keyset) {
        select += ", " + column;
        const char* beyond = query.descending ? " < " : " > ";
        if (paging.unsetTimes) {
            where += " AND " + column + " IS NULL";
            if (!paging.after.atStart) {
                where += std::string(" AND \"id\"") + beyond + "?";
                q.params.emplace_back(paging.after.id);
            }
        } else if (!paging.after.atStart && paging.after.sortValue) {
            // A row value compares as the ORDER BY does and stays a range
            // of the sort index.
            where += " AND (" + column + ", \"id\")" + beyond + "(?, ?)";
            q.params.emplace_back(*paging.after.sortValue);
            q.params.emplace_back(paging.after.id);
        } else {
            // Every set time, as a range of the sort index.
            where += " AND " + column + " >= -9223372036854775808";
        }
    }
    // The id breaks ties so that pages neither repeat nor skip a project.
    q.sql = "SELECT " + select + " FROM " + from + " WHERE " + where + " ORDER BY " + column + direction + ", \"id\"" +
            direction + " LIMIT " + std::to_string(paging.keyset ? paging.limit : kProjectPageSize);
    if (!paging.keyset) {
        q.sql += " OFFSET ?";
        q.params.emplace_back(std::max<std::int64_t>(query.offset, 0));
    }
    return q;
}

Paging keyset(const PageCursor& after, bool unsetTimes, int limit) { return {true, after, unsetTimes, limit}; }

const char* const kIndexedFrom =
    "(SELECT rowid AS \"matchId\" FROM \"QuarnSearch\" WHERE \"QuarnSearch\" MATCH ?) CROSS JOIN "
    "\"ProjectInfo\" ON \"ProjectInfo\".\"id\" = \"matchId\"";

}  // namespace

SqlQuery projectPageSql(const ProjectQuery& query) { return pageFrom(query, "\"ProjectInfo\"", {}); }

SqlQuery projectKeysetPageSql(const ProjectQuery& query, const PageCursor& after, bool unsetTimes, int limit) {
    return pageFrom(query, "\"ProjectInfo\"", {}, keyset(after, unsetTimes, limit));
}

SqlQuery projectIndexedMatchIdsSql(const ProjectQuery& query) {
    return {"SELECT rowid FROM \"QuarnSearch\" WHERE \"QuarnSearch\" MATCH ? LIMIT " +
                std::to_string(kIndexedPageLimit + 1),
            {searchMatchExpression(query, false)}};
}

SqlQuery projectMatchedKeysetPageSql(const ProjectQuery& query, std::string matchedIds, const PageCursor& after,
                                     bool unsetTimes, int limit) {
    // CROSS JOIN keeps the few ids outside, each looked up by its key.
    return pageFrom(query,
                    "(SELECT \"value\" AS \"matchId\" FROM json_each(?)) CROSS JOIN \"ProjectInfo\" ON "
                    "\"ProjectInfo\".\"id\" = \"matchId\"",
                    {std::move(matchedIds)}, keyset(after, unsetTimes, limit));
}

SqlQuery projectIndexedMatchesSql(const ProjectQuery& query) {
    return {"SELECT COUNT(*) FROM (SELECT rowid FROM \"QuarnSearch\" WHERE \"QuarnSearch\" MATCH ? LIMIT " +
                std::to_string(kIndexedPageLimit + 1) + ")",
            {searchMatchExpression(query, false)}};
}

SqlQuery projectIndexedPageSql(const ProjectQuery& query) {
    // CROSS JOIN keeps the index outside: the few matches are looked up by
    // id and sorted, instead of the sort column's index being walked. The
    // name check stays as a guard; it costs little on so few rows.
    return pageFrom(query, kIndexedFrom, {searchMatchExpression(query, false)});
}

SqlQuery projectIndexedCountSql(const ProjectQuery& query) {
    return {"SELECT COUNT(*) FROM \"QuarnSearch\" WHERE \"QuarnSearch\" MATCH ?", {searchMatchExpression(query, true)}};
}

namespace {

std::string countWhere(const ProjectQuery& query, std::vector<SqlParam>& params) {
    std::string where = ownerAndScene(query, params, false);
    if (!query.searchKey.isEmpty()) {
        where += " AND (quarn_contains(\"fileName\", ?) OR quarn_contains(\"summary\", ?))";
        params.emplace_back(query.searchKey.toStdString());
        params.emplace_back(query.searchKey.toStdString());
    }
    return where;
}

}  // namespace

SqlQuery projectCountSql(const ProjectQuery& query) {
    SqlQuery q;
    q.sql = "SELECT COUNT(*) FROM \"ProjectInfo\" WHERE " + countWhere(query, q.params);
    return q;
}

SqlQuery projectMatchSql(const ProjectQuery& query, std::int64_t id) {
    SqlQuery q;
    q.params.emplace_back(id);
    q.sql = "SELECT EXISTS (SELECT 1 FROM \"ProjectInfo\" WHERE \"id\" = ? AND " + countWhere(query, q.params) + ")";
    return q;
}

std::string ownerIndexesSql() {
    // Named after the sort time first, so a plan still reads as the walk of
    // that time's index.
    std::string sql;
    for (const char* column : {"updateTime", "createTime", "lastOpenTime", "scene"}) {
        sql += std::string("CREATE INDEX IF NOT EXISTS \"ProjectInfo_") + column + "_byOwner\" ON \"ProjectInfo\" " +
               "(\"userId\", \"deleted\", \"" + column + "\");\n";
    }
    return sql;
}

}  // namespace quarn
