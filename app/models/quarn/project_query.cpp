#include "app/models/quarn/project_query.h"

#include "app/models/quarn/schema.h"
#include "app/models/quarn/search_index.h"

#include <algorithm>

namespace quarn {
namespace {

// The filter columns carry a unary "+" so that SQLite walks the sort
// column's index and stops after one page instead of sorting every match.
std::string ownerAndScene(const ProjectQuery& query, std::vector<SqlParam>& params) {
    std::string where = "+\"deleted\" = 0";
    if (query.sceneFilter != QStringLiteral("all")) {
        where += " AND +\"scene\" = ?";
        params.emplace_back(query.sceneFilter.toStdString());
    }
    if (query.ownerId && !query.ownerId->isEmpty()) {
        where += " AND +\"userId\" = ?";
        params.emplace_back(query.ownerId->toStdString());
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

// One page of the rows of `from` that pass the filters; `from` may carry
// parameters of its own, which come first.
SqlQuery pageFrom(const ProjectQuery& query, const std::string& from, std::vector<SqlParam> params) {
    SqlQuery q;
    q.params = std::move(params);
    std::string where = ownerAndScene(query, q.params);
    if (!query.searchKey.isEmpty()) {
        where += " AND quarn_contains(\"fileName\", ?)";
        q.params.emplace_back(query.searchKey.toStdString());
    }
    const std::string direction = query.descending ? " DESC" : " ASC";
    // The id breaks ties so that pages neither repeat nor skip a project.
    q.sql = "SELECT " + projectInfoSchema().selectList() + " FROM " + from + " WHERE " + where + " ORDER BY \"" +
            sortColumn(query.sortField) + "\"" + direction + ", \"id\"" + direction + " LIMIT " +
            std::to_string(kProjectPageSize) + " OFFSET ?";
    q.params.emplace_back(std::max<std::int64_t>(query.offset, 0));
    return q;
}

}  // namespace

SqlQuery projectPageSql(const ProjectQuery& query) { return pageFrom(query, "\"ProjectInfo\"", {}); }

SqlQuery projectIndexedMatchesSql(const ProjectQuery& query) {
    return {"SELECT COUNT(*) FROM (SELECT rowid FROM \"QuarnSearch\" WHERE \"QuarnSearch\" MATCH ? LIMIT " +
                std::to_string(kIndexedPageLimit + 1) + ")",
            {searchMatchExpression(query, false)}};
}

SqlQuery projectIndexedPageSql(const ProjectQuery& query) {
    // CROSS JOIN keeps the index outside: the few matches are looked up by
    // id and sorted, instead of the sort column's index being walked. The
    // name check stays as a guard; it costs little on so few rows.
    return pageFrom(query,
                    "(SELECT rowid AS \"matchId\" FROM \"QuarnSearch\" WHERE \"QuarnSearch\" MATCH ?) CROSS JOIN "
                    "\"ProjectInfo\" ON \"ProjectInfo\".\"id\" = \"matchId\"",
                    {searchMatchExpression(query, false)});
}

SqlQuery projectIndexedCountSql(const ProjectQuery& query) {
    return {"SELECT COUNT(*) FROM \"QuarnSearch\" WHERE \"QuarnSearch\" MATCH ?", {searchMatchExpression(query, true)}};
}

SqlQuery projectCountSql(const ProjectQuery& query) {
    SqlQuery q;
    std::string where = ownerAndScene(query, q.params);
    if (!query.searchKey.isEmpty()) {
        where += " AND (quarn_contains(\"fileName\", ?) OR quarn_contains(\"summary\", ?))";
        q.params.emplace_back(query.searchKey.toStdString());
        q.params.emplace_back(query.searchKey.toStdString());
    }
    q.sql = "SELECT COUNT(*) FROM \"ProjectInfo\" WHERE " + where;
    return q;
}

}  // namespace quarn
