#pragma once
// The stored schema: one table per collection, one column per property (and
// one per to-one link), the indexes, the identifiers kept in the metadata
// table, and the converters between records and rows. Pure descriptions
// plus helpers that bind to or read from a prepared statement; no I/O here.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/quarn/db/sqlite_database.h"
#include "app/models/quarn/db/status.h"
#include "app/models/quarn/records.h"

namespace quarn {

inline constexpr int kSchemaVersion = 1;  // PRAGMA user_version of files we write
inline constexpr const char* kCollectionVersion = "3.1.0+1";
inline constexpr const char* kMetadataTable = "QuarnSchema";

enum class PropertyType { Bool, Int, DateTime, Text };
const char* propertyTypeName(PropertyType type);

template <class R>
struct Property {
    int id;  // stored property id; -1 for a link column, which is not a property
    const char* name;
    PropertyType type;
    void (*bind)(const R&, SqliteStatement&, int);
    void (*read)(R&, const SqliteStatement&, int);
};

struct IndexSpec {
    const char* property;
    bool hash;  // hash (text, case-sensitive) or value index
};

struct LinkSpec {
    const char* name;
    const char* target;
    std::int64_t identifier;
    const char* column;  // the stored column, or nullptr for the backlink side
};

template <class R>
struct Collection {
    const char* name;
    std::int64_t identifier;
    std::vector<Property<R>> columns;  // declaration order, without "id"
    std::vector<IndexSpec> indexes;
    std::vector<LinkSpec> links;

    // `"id", "a", "b"…`: the select list that deserialize() reads.
    std::string selectList() const;
    std::string insertSql() const;  // binds columns 1..n; the id is assigned
    std::string updateSql() const;  // binds columns 1..n, then the id

    // Binds every column in order, starting at parameter 1.
    void serialize(const R& record, SqliteStatement& stmt) const;
    // Reads a row of selectList().
    R deserialize(const SqliteStatement& stmt) const;
    // Reads one property, chosen by its stored id, from a column of the row.
    Status deserializeProp(const SqliteStatement& stmt, int column, int propertyId, R& record) const;
    std::int64_t getId(const R& record) const { return record.id; }
    // After the first store: the record takes its assigned id.
    void attach(R& record, std::int64_t id) const { record.id = id; }
};

const Collection<ProjectInfo>& projectInfoSchema();
const Collection<FileInfo>& fileInfoSchema();
const Collection<TransTask>& transTaskSchema();

// The identifier of an index; the same in every collection that has it.
std::int64_t indexIdentifier(const std::string& property);

// Statements that create the three tables, their 27 indexes and the
// metadata table with its rows, for an empty file.
std::string createSchemaSql();

// Microseconds since the epoch (UTC) and back to local time. Times are
// read back in the system time zone as it was at the last
// refreshLocalZone() (each opening of the database calls it): the same
// instant and the same local wall-clock fields as Qt::LocalTime, at a
// fraction of its cost per value (Qt re-reads the zone for every
// LocalTime conversion). GUI thread.
std::int64_t toStoredTime(const QDateTime& time);
QDateTime fromStoredTime(std::int64_t micros);
void refreshLocalZone();

}  // namespace quarn
