/*
 * Describes the three stored collections as data and derives from that one description the SQL
 * that creates, fills and reads their tables. Each schema function builds its Collection once from
 * prop<>() entries, which pair a column name with code that binds or reads one record member. The
 * members of Collection then walk the same column list, so the select list, the parameters and the
 * record agree by position alone. createSchemaSql() writes the same lists out as tables, indexes
 * and metadata rows. The zone that fromStoredTime() uses is shared state, set by
 * refreshLocalZone().
 */
#include "app/models/quarn/schema.h"

#include <QTimeZone>

#include <map>
#include <optional>
#include <set>

namespace quarn {
namespace {

// Column values. Times are UTC microseconds; QDateTime holds milliseconds.
void bindValue(SqliteStatement& s, int i, const QString& v) { s.bindText(i, v.toStdString()); }
// An absent text is stored as NULL, while a present but empty one goes through the QString
// overload as text.
void bindValue(SqliteStatement& s, int i, const std::optional<QString>& v) {
    if (v)
        bindValue(s, i, *v);
    else
        s.bindNull(i);
}
void bindValue(SqliteStatement& s, int i, std::int64_t v) { s.bindInt64(i, v); }
void bindValue(SqliteStatement& s, int i, const std::optional<std::int64_t>& v) {
    if (v)
        s.bindInt64(i, *v);
    else
        s.bindNull(i);
}
void bindValue(SqliteStatement& s, int i, bool v) { s.bindInt64(i, v ? 1 : 0); }
// An invalid time has no instant to convert, so it becomes NULL; the matching read turns NULL back
// into an invalid QDateTime.
void bindValue(SqliteStatement& s, int i, const QDateTime& v) {
    if (v.isValid())
        s.bindInt64(i, toStoredTime(v));
    else
        s.bindNull(i);
}

// The view's size is passed along, so the text needs no terminating zero. The QString is a copy
// and outlives the row.
QString readText(const SqliteStatement& s, int c) {
    const auto view = s.textView(c);
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}
void readValue(const SqliteStatement& s, int c, QString& v) { v = s.isNull(c) ? QString() : readText(s, c); }
void readValue(const SqliteStatement& s, int c, std::optional<QString>& v) {
    v = s.isNull(c) ? std::nullopt : std::optional<QString>(readText(s, c));
}
// A plain integer has no empty state, so NULL reads as kNullValue; the optional overload below
// keeps it apart as nullopt.
void readValue(const SqliteStatement& s, int c, std::int64_t& v) { v = s.isNull(c) ? kNullValue : s.int64(c); }
void readValue(const SqliteStatement& s, int c, std::optional<std::int64_t>& v) {
    v = s.isNull(c) ? std::nullopt : std::optional<std::int64_t>(s.int64(c));
}
// NULL reads as false, and a number other than 0 as true.
void readValue(const SqliteStatement& s, int c, bool& v) { v = !s.isNull(c) && s.int64(c) != 0; }
void readValue(const SqliteStatement& s, int c, QDateTime& v) {
    v = s.isNull(c) ? QDateTime() : fromStoredTime(s.int64(c));
}

// Chooses the stored type from the member's C++ type. Optional members get the type of their
// content, so whether a member may be empty is not recorded. What matches no branch counts as Int,
// which is how both integer forms get there.
template <class T>
constexpr PropertyType typeOf() {
    if constexpr (std::is_same_v<T, bool>)
        return PropertyType::Bool;
    else if constexpr (std::is_same_v<T, QDateTime>)
        return PropertyType::DateTime;
    else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, std::optional<QString>>)
        return PropertyType::Text;
    else
        return PropertyType::Int;
}

// Splits a pointer to member into its record and member types. The general template has no body,
// so passing prop<>() something else fails to compile.
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};

// Builds the column entry for one member. The member pointer is a template argument and not a
// captured value, so both lambdas capture nothing and convert to the plain function pointers that
// Property holds. The bindValue and readValue overloads are picked by the member's type, so a
// member of a new type needs one of each.
template <auto M>
Property<typename MemberOf<decltype(M)>::Record> prop(int id, const char* name) {
    using R = typename MemberOf<decltype(M)>::Record;
    using T = typename MemberOf<decltype(M)>::Type;
    return {id, name, typeOf<T>(), [](const R& r, SqliteStatement& s, int i) { bindValue(s, i, r.*M); },
            [](R& r, const SqliteStatement& s, int i) { readValue(s, i, r.*M); }};
}

// Inner double quotes are not doubled, so this fits only names without one, as the literals of the
// schemas below are. The quotes are needed: "order" is a column here and also an SQL keyword.
std::string quoted(const std::string& identifier) { return '"' + identifier + '"'; }

// Makes an SQL text literal by doubling single quotes: it's becomes 'it''s'.
std::string sqlText(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += (c == '\'') ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Keyed by property name alone, so userId has one identifier in all three collections. A newly
// indexed property needs an entry here, otherwise its metadata row gets the identifier 0.
const std::map<std::string, std::int64_t>& indexIdentifiers() {
    static const std::map<std::string, std::int64_t> ids = {
        {"userId", -2005826577402374815LL},
        {"fileName", -6213672517780651480LL},
        {"sn", -4761789934066087280LL},
        {"scene", 4422348215878924226LL},
        {"mode", 7416084707875161816LL},
        {"transProgress", 1032647071248835448LL},
        {"transferProgress", -1375791364762157640LL},
        {"transferPercent", -4174743122144252685LL},
        {"transferSpeedBps", 5186518546592424559LL},
        {"deleted", 2416515181749931262LL},
        {"complete", 8445260521399676942LL},
        {"createTime", -7085130145048818916LL},
        {"updateTime", 397922507239516479LL},
        {"lastOpenTime", -3331101535457183604LL},
        {"projectInfoId", 6168556881896105590LL},
        {"fileType", 7039474923339286733LL},
        {"audioType", -9162382966723888003LL},
        {"jsonType", 2971402399727905626LL},
        {"status", -107785170620420283LL},
        {"projectId", 3305656282123791113LL},
        {"order", 5897270977454184057LL},
    };
    return ids;
}

template <class R>
std::string createCollectionSql(const Collection<R>& c) {
    // With AUTOINCREMENT SQLite does not hand out the id of a removed row again, so an old id
    // cannot come to mean a newer record.
    std::string sql = "CREATE TABLE " + quoted(c.name) + " (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& p : c.columns) {
        // Booleans and times share INTEGER with the numbers; the finer type is kept in the
        // metadata rows.
        sql += ", " + quoted(p.name) + (p.type == PropertyType::Text ? " TEXT" : " INTEGER");
    }
    sql += ");\n";
    for (const auto& index : c.indexes) {
        // Index names share one namespace in an SQLite database, hence the collection in front:
        // userId gives ProjectInfo_userId, FileInfo_userId and TransTask_userId. The hash flag
        // makes no difference here and shows up only in the metadata.
        sql += "CREATE INDEX " + quoted(std::string(c.name) + "_" + index.property) + " ON " + quoted(c.name) + " (" +
               quoted(index.property) + ");\n";
    }
    return sql;
}

// The INSERT names no columns, so the five values must keep the order in which createSchemaSql()
// declares them. A missing identifier is written as NULL.
std::string metadataRow(const std::string& kind, const std::string& collection, const std::string& name,
                        std::optional<std::int64_t> identifier, const std::string& detail) {
    return "INSERT INTO " + quoted(kMetadataTable) + " VALUES (" + sqlText(kind) + ", " + sqlText(collection) + ", " +
           sqlText(name) + ", " + (identifier ? std::to_string(*identifier) : std::string("NULL")) + ", " +
           sqlText(detail) + ");\n";
}

// The kind is part of the table's primary key, so a property and its index can both have a row
// under the same name, as userId does.
template <class R>
std::string metadataSql(const Collection<R>& c) {
    std::string sql = metadataRow("collection", c.name, c.name, c.identifier, kCollectionVersion);
    sql += metadataRow("key", c.name, "id", std::nullopt, "integer");
    for (const auto& p : c.columns) {
        // A link column has the id -1 and gets no property row; it is described by its link row
        // below.
        if (p.id >= 0) sql += metadataRow("property", c.name, p.name, p.id, propertyTypeName(p.type));
    }
    for (const auto& index : c.indexes) {
        sql += metadataRow("index", c.name, index.property, indexIdentifier(index.property),
                           index.hash ? "hash" : "value");
    }
    for (const auto& link : c.links) sql += metadataRow("link", c.name, link.name, link.identifier, link.target);
    return sql;
}

}  // namespace

// These words are stored in the metadata rows, so changing one changes what new files contain. The
// empty text answers a value outside the enumeration.
const char* propertyTypeName(PropertyType type) {
    switch (type) {
        case PropertyType::Bool:
            return "boolean";
        case PropertyType::Int:
            return "integer";
        case PropertyType::DateTime:
            return "date-time";
        case PropertyType::Text:
            return "text";
    }
    return "";
}

// Depends on the instant alone, not on the time's zone: 1500 ms after the epoch is stored as
// 1500000.
std::int64_t toStoredTime(const QDateTime& time) { return time.toMSecsSinceEpoch() * 1000; }

namespace {
// Empty until the first refreshLocalZone(). Nothing locks it, so refreshing and reading belong on
// one thread.
std::optional<QTimeZone>& localZone() {
    static std::optional<QTimeZone> zone;
    return zone;
}
}  // namespace

void refreshLocalZone() {
    const QTimeZone system = QTimeZone::systemTimeZone();
    // An invalid system zone clears the stored one, and fromStoredTime() then falls back to
    // Qt::LocalTime instead of using a stale zone.
    localZone() = system.isValid() ? std::optional<QTimeZone>(system) : std::nullopt;
}

QDateTime fromStoredTime(std::int64_t micros) {
    std::int64_t ms = micros / 1000;
    // Integer division cuts towards zero, so -1500 gives -1 with the remainder -500 and becomes
    // -2. An exact -1000 has no remainder and stays -1.
    if (micros % 1000 < 0) --ms;  // round towards the past, as for positive times
    if (!localZone()) return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return QDateTime::fromMSecsSinceEpoch(ms, *localZone());
}

// Answers 0 for a name that is not in the table.
std::int64_t indexIdentifier(const std::string& property) {
    const auto& ids = indexIdentifiers();
    auto it = ids.find(property);
    return it == ids.end() ? 0 : it->second;
}

// The id comes first because deserialize() takes it from column 0; the others follow in the order
// of columns.
template <class R>
std::string Collection<R>::selectList() const {
    std::string list = "\"id\"";
    for (const auto& p : columns) list += ", " + quoted(p.name);
    return list;
}

// The id is left out so that SQLite assigns it. For TransTask this gives five names and five
// marks, in the order serialize() binds them.
template <class R>
std::string Collection<R>::insertSql() const {
    std::string names, marks;
    for (const auto& p : columns) {
        names += (names.empty() ? "" : ", ") + quoted(p.name);
        marks += marks.empty() ? "?" : ", ?";
    }
    return "INSERT INTO " + quoted(name) + " (" + names + ") VALUES (" + marks + ")";
}

// The id is the parameter after the last column, number 6 for the five columns of TransTask.
// serialize() does not bind it; the caller must.
template <class R>
std::string Collection<R>::updateSql() const {
    std::string sets;
    for (const auto& p : columns) sets += (sets.empty() ? "" : ", ") + quoted(p.name) + " = ?";
    return "UPDATE " + quoted(name) + " SET " + sets + " WHERE \"id\" = ?";
}

template <class R>
void Collection<R>::serialize(const R& record, SqliteStatement& stmt) const {
    // SQLite counts parameters from 1 but result columns from 0, so deserialize() also starts its
    // loop at 1, there because the id takes column 0.
    int index = 1;
    for (const auto& p : columns) p.bind(record, stmt, index++);
}

// Reads by position without checking names, so the statement must select exactly selectList().
template <class R>
R Collection<R>::deserialize(const SqliteStatement& stmt) const {
    R record;
    record.id = stmt.int64(0);
    int column = 1;
    for (const auto& p : columns) p.read(record, stmt, column++);
    return record;
}

template <class R>
Status Collection<R>::deserializeProp(const SqliteStatement& stmt, int column, int propertyId, R& record) const {
    for (const auto& p : columns) {
        // The test for a negative id keeps a request for -1 from matching a link column. When no
        // property matches, the record stays untouched and the status names the id.
        if (p.id >= 0 && p.id == propertyId) {
            p.read(record, stmt, column);
            return Status::ok();
        }
    }
    return Status::fail("Unknown property with id " + std::to_string(propertyId));
}

// The member templates are defined in this source file, so other files can link only to the
// instances listed here; a further record type needs its own line.
template struct Collection<ProjectInfo>;
template struct Collection<FileInfo>;
template struct Collection<TransTask>;

const Collection<ProjectInfo>& projectInfoSchema() {
    using P = ProjectInfo;
    // Column order and property ids are independent: the ids follow the byte order of the names
    // (complete is 0, userId is 22), while userId is the first column. Moving an entry changes the
    // bind and select order together; changing an id changes the stored metadata. The link "files"
    // has no column of its own, hence the nullptr.
    static const Collection<ProjectInfo> c{"ProjectInfo",
                                           3105298118487332427LL,
                                           {prop<&P::userId>(22, "userId"),
                                            prop<&P::fileName>(5, "fileName"),
                                            prop<&P::summary>(15, "summary"),
                                            prop<&P::orderId>(8, "orderId"),
                                            prop<&P::projectId>(10, "projectId"),
                                            prop<&P::fileId>(4, "fileId"),
                                            prop<&P::path>(9, "path"),
                                            prop<&P::sn>(13, "sn"),
                                            prop<&P::size>(12, "size"),
                                            prop<&P::duration>(3, "duration"),
                                            prop<&P::scene>(11, "scene"),
                                            prop<&P::mode>(7, "mode"),
                                            prop<&P::transProgress>(17, "transProgress"),
                                            prop<&P::transferProgress>(19, "transferProgress"),
                                            prop<&P::transferPercent>(18, "transferPercent"),
                                            prop<&P::transferSpeedBps>(20, "transferSpeedBps"),
                                            prop<&P::srcLanguage>(14, "srcLanguage"),
                                            prop<&P::transLanguage>(16, "transLanguage"),
                                            prop<&P::deleted>(2, "deleted"),
                                            prop<&P::complete>(0, "complete"),
                                            prop<&P::createTime>(1, "createTime"),
                                            prop<&P::updateTime>(21, "updateTime"),
                                            prop<&P::lastOpenTime>(6, "lastOpenTime")},
                                           {{"userId", true},
                                            {"fileName", true},
                                            {"sn", true},
                                            {"scene", true},
                                            {"mode", true},
                                            {"transProgress", false},
                                            {"transferProgress", false},
                                            {"transferPercent", false},
                                            {"transferSpeedBps", false},
                                            {"deleted", false},
                                            {"complete", false},
                                            {"createTime", false},
                                            {"updateTime", false},
                                            {"lastOpenTime", false}},
                                           {{"files", "FileInfo", 3520402829493174375LL, nullptr}}};
    return c;
}

const Collection<FileInfo>& fileInfoSchema() {
    using F = FileInfo;
    // "project" is bound and read like the other columns, but it holds a link, so its id is -1 and
    // the link entry at the end names it as its column.
    static const Collection<FileInfo> c{
        "FileInfo",
        2165139815478821557LL,
        {prop<&F::project>(-1, "project"), prop<&F::projectInfoId>(8, "projectInfoId"), prop<&F::userId>(12, "userId"),
         prop<&F::sn>(10, "sn"), prop<&F::fileName>(3, "fileName"), prop<&F::filePath>(4, "filePath"),
         prop<&F::objectId>(7, "objectId"), prop<&F::size>(9, "size"), prop<&F::duration>(2, "duration"),
         prop<&F::fileType>(5, "fileType"), prop<&F::audioType>(0, "audioType"), prop<&F::jsonType>(6, "jsonType"),
         prop<&F::createTime>(1, "createTime"), prop<&F::updateTime>(11, "updateTime")},
        {{"userId", true},
         {"sn", true},
         {"fileType", true},
         {"audioType", true},
         {"jsonType", true},
         {"projectInfoId", false},
         {"createTime", false},
         {"updateTime", false}},
        {{"project", "ProjectInfo", -6019100804777799142LL, "project"}}};
    return c;
}

const Collection<TransTask>& transTaskSchema() {
    using T = TransTask;
    // No links here, so projectId is an ordinary property with a value index.
    static const Collection<TransTask> c{
        "TransTask",
        -7544672589082872453LL,
        {prop<&T::status>(3, "status"), prop<&T::projectId>(2, "projectId"), prop<&T::userId>(4, "userId"),
         prop<&T::createTime>(0, "createTime"), prop<&T::order>(1, "order")},
        {{"status", true}, {"userId", true}, {"projectId", false}, {"createTime", false}, {"order", false}},
        {}};
    return c;
}

std::string createSchemaSql() {
    std::string sql = createCollectionSql(projectInfoSchema()) + createCollectionSql(fileInfoSchema()) +
                      createCollectionSql(transTaskSchema());
    sql += "CREATE TABLE " + quoted(kMetadataTable) +
           " (\"kind\" TEXT NOT NULL, \"collection\" TEXT NOT NULL, \"name\" TEXT NOT NULL, \"identifier\" INTEGER, "
           "\"detail\" TEXT, PRIMARY KEY (\"kind\", \"collection\", \"name\")) WITHOUT ROWID;\n";
    sql += metadataSql(projectInfoSchema()) + metadataSql(fileInfoSchema()) + metadataSql(transTaskSchema());
    sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
    return sql;
}

}  // namespace quarn
