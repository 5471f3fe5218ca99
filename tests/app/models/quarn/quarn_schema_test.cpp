// Opening the database file, its schema and identifiers, and how records
// travel into rows and back.
#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

#include "app/models/quarn/schema.h"
#include "tests/app/models/quarn/quarn_test_support.h"

namespace quarn::test {
namespace {

using SchemaTest = StoreFixture;

// The file is read with raw SQL beside the open store, so the test sees what is on disk and not
// what the store reports about itself.
TEST_F(SchemaTest, FreshFileHoldsTheThreeTablesAndTheIndexesByProperty) {
    const QString file = databaseFile();
    // WAL mode is recorded in the database file, so a separate connection sees it as well; most
    // other journal modes last only as long as the connection that set them.
    EXPECT_EQ(rawScalar(file, "PRAGMA journal_mode"), "wal");
    // This is the number the version check goes by: UnusableFilesAreRefusedUntouched raises it to
    // 2 and expects a refusal.
    EXPECT_EQ(rawScalar(file, "PRAGMA user_version"), "1");
    // The inner SELECT sorts the names before group_concat joins them, and the IN list leaves out
    // tables such as QuarnSchema and those of the search index.
    EXPECT_EQ(rawScalar(file,
                        "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = "
                        "'table' AND name IN ('ProjectInfo','FileInfo','TransTask') ORDER BY name)"),
              "FileInfo,ProjectInfo,TransTask");
    // The 27 indexes by property, beside the owner's four (KeysetTest).
    const std::string byProperty = "m.type = 'index' AND m.name NOT LIKE '%\\_byOwner' ESCAPE '\\'";
    // An underscore in LIKE stands for any one character, so it is escaped to match only names
    // that end in a literal "_byOwner". The 27 are 14 for ProjectInfo, 8 for FileInfo and 5 for
    // TransTask. An automatic index, which SQLite adds for a UNIQUE column, would be counted here
    // too.
    EXPECT_EQ(rawScalar(file, "SELECT COUNT(*) FROM sqlite_master m WHERE " + byProperty), "27");
    EXPECT_EQ(rawScalar(file, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"), "31");

    struct Case {
        const char* table;
        // The order is by bytes, capitals before small letters: "transProgress" comes before
        // "transferPercent" because P sorts below f.
        const char* expected;  // indexed columns in name order
    };
    const Case cases[] = {
        {"ProjectInfo",
         "complete,createTime,deleted,fileName,lastOpenTime,mode,scene,sn,transProgress,transferPercent,"
         "transferProgress,transferSpeedBps,updateTime,userId"},
        {"FileInfo", "audioType,createTime,fileType,jsonType,projectInfoId,sn,updateTime,userId"},
        {"TransTask", "createTime,order,projectId,status,userId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string table = c.table;
        EXPECT_EQ(rawScalar(file,
                            "SELECT group_concat(col, ',') FROM (SELECT ii.name AS col FROM sqlite_master m, "
                            "pragma_index_info(m.name) ii WHERE " + byProperty + " AND m.tbl_name = '" + table +
                                "' ORDER BY col)"),
                  c.expected);
    }
}

// The identifiers are pinned as literals, so a change to a stored identifier or property id fails
// here even if the store still agrees with itself.
TEST_F(SchemaTest, MetadataKeepsIdentifiersVersionAndPropertyIds) {
    struct Case {
        // Pasted as it stands after WHERE, so it has to narrow QuarnSchema down to one row. For an
        // index or property this takes the collection too: the userId index has the same
        // identifier in FileInfo and in TransTask.
        const char* where;
        const char* expected;
    };
    // Values are compared as text. The long identifiers lie far beyond 2^53, so a detour through a
    // double would lose their last digits.
    const Case cases[] = {
        {"kind='collection' AND name='TransTask'", "-7544672589082872453"},
        {"kind='collection' AND name='FileInfo'", "2165139815478821557"},
        {"kind='link' AND name='project'", "-6019100804777799142"},
        {"kind='link' AND name='files'", "3520402829493174375"},
        {"kind='index' AND collection='FileInfo' AND name='userId'", "-2005826577402374815"},
        {"kind='index' AND collection='TransTask' AND name='userId'", "-2005826577402374815"},
        {"kind='index' AND collection='TransTask' AND name='order'", "5897270977454184057"},
        {"kind='property' AND collection='ProjectInfo' AND name='userId'", "22"},
        {"kind='property' AND collection='FileInfo' AND name='audioType'", "0"},
        {"kind='property' AND collection='TransTask' AND name='status'", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(rawScalar(databaseFile(), std::string("SELECT identifier FROM QuarnSchema WHERE ") + c.where),
                  c.expected);
    }
    // Without a separator argument group_concat joins with commas. The three values are equal, so
    // the order of the rows does not matter.
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT group_concat(detail) FROM QuarnSchema WHERE kind='collection'"),
              "3.1.0+1,3.1.0+1,3.1.0+1");
    // The 27 index rows below match the indexes by property counted in the first test; the four
    // owner indexes have no row under this kind.
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM QuarnSchema WHERE kind='property'"), "41");
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT COUNT(*) FROM QuarnSchema WHERE kind='index'"), "27");
}

// Each case closes the store, spoils the file, takes its bytes, tries to open it and compares the
// bytes again. A refusal that had already written to the file would show as a difference.
TEST_F(SchemaTest, UnusableFilesAreRefusedUntouched) {
    struct Case {
        const char* name;
        // Runs while the store is closed and has to leave a file at the given path, since its
        // bytes are read straight afterwards.
        std::function<void(const QString& file)> prepare;
        const char* errorPart;
    };
    const Case cases[] = {
        {"newer schema", [](const QString& f) { rawSql(f, "PRAGMA user_version = 2"); }, "newer version"},
        {"foreign database",
         [](const QString& f) {
             // The -wal and -shm files belong to the old database and go with it; left behind,
             // they would sit beside a new file they do not describe.
             QFile::remove(f);
             QFile::remove(f + "-wal");
             QFile::remove(f + "-shm");
             // A valid SQLite file whose user_version is still 0, so this refusal has to come from
             // what the file holds and not from a version that is too new.
             rawSql(f, "CREATE TABLE notes (x)");
         },
         "not a database of this program"},
        {"not a database",
         [](const QString& f) {
             QFile::remove(f + "-wal");
             QFile::remove(f + "-shm");
             QFile out(f);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // The bytes lack SQLite's header, and there are enough of them that this is not the
             // empty file treated further down. The file is closed when the lambda ends, before
             // its bytes are read.
             out.write(QByteArray(4096, 'x'));
         },
         "not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = databaseFile();
        // Closed before prepare runs, so that no connection of the store holds the file while it
        // is altered or replaced.
        m_store.reset();
        c.prepare(file);
        const QByteArray before = [&] {
            QFile in(file);
            in.open(QIODevice::ReadOnly);
            return in.readAll();
        }();
        auto opened = QuarnStore::open(support());
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.errorPart), std::string::npos) << opened.error();
        QFile in(file);
        in.open(QIODevice::ReadOnly);
        EXPECT_EQ(in.readAll(), before);
        // Start the next case from a good file.
        QFile::remove(file);
        QFile::remove(file + "-wal");
        QFile::remove(file + "-shm");
        // Also runs after the last case, so databaseFile() has a good file at the top of the loop
        // and the fixture ends with an open store.
        reopen();
    }
}

// A file of no bytes is new only where no library was. Beside project
// files it is a library lost to a failed copy or restore: refused like a
// file that is no database, left as it is, the project files untouched.
struct EmptyFileCase {
    // Also becomes the ending of the test's name, where GoogleTest accepts only letters, digits
    // and underscores.
    const char* name;
    bool fileExists;
    const char* projectFile;  // below <support>/file; none: nothing there
    bool opens;
};

// GoogleTest finds this through the namespace of the type. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const EmptyFileCase& c, std::ostream* os) { *os << c.name; }

class EmptyDatabaseFile : public ::testing::TestWithParam<EmptyFileCase> {};

// Lays out a support folder of its own before the first open, then checks either that a library
// was made or that nothing was touched.
TEST_P(EmptyDatabaseFile, IsANewLibraryOnlyWhereNoProjectsWere) {
    const EmptyFileCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/database/default.sqlite";
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/database"));
    // The dated folders exist in every case, also in those that must open, so folders without
    // files do not count as projects.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/file/2025/03/14"));
    if (c.fileExists) {
        // Opening for writing is enough to create a file of zero bytes; it is closed at the end of
        // the block, before the store opens it.
        QFile empty(file);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    QString projectFile;
    if (c.projectFile) {
        projectFile = dir.path() + "/file/" + c.projectFile;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(projectFile).absolutePath()));
        QFile out(projectFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("RIFF audio");
    }

    auto opened = QuarnStore::open(dir.path());
    EXPECT_EQ(opened.isOk(), c.opens) << (opened ? std::string() : opened.error());
    if (c.opens) {
        // The main file must have grown while the store is still open; content in the -wal file
        // alone would not do.
        EXPECT_GT(QFileInfo(file).size(), 0);
        return;
    }
    EXPECT_NE(opened.error().find("is empty although project folders remain"), std::string::npos) << opened.error();
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(QFileInfo(file).size(), 0) << "the file is not replaced";
    // A -wal file would show that SQLite had begun to write before the refusal.
    EXPECT_FALSE(QFileInfo::exists(file + "-wal"));
    // Both cases that are refused name a project file, so the path is set whenever this line is
    // reached.
    QFile kept(projectFile);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "RIFF audio");
}

// The last two cases mark the limits: a live journal counts as a project just as a recording does,
// while a missing database beside a recording is simply created. Only a database file that exists
// and is empty is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyDatabaseFile,
    ::testing::Values(EmptyFileCase{"first_start", false, nullptr, true},
                      EmptyFileCase{"empty_file_no_projects", true, nullptr, true},
                      EmptyFileCase{"empty_file_beside_a_recording", true, "2025/03/14/meeting/meeting.wav", false},
                      EmptyFileCase{"empty_file_beside_a_journal", true, "2025/03/14/live/live_transcript.journal",
                                    false},
                      EmptyFileCase{"no_file_beside_a_recording", false, "2025/03/14/meeting/meeting.wav", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaTest, NewProjectDefaultsAndStoringAssignsIncreasingIds) {
    ProjectInfo fresh;
    EXPECT_EQ(fresh.id, kAutoIncrement);
    EXPECT_EQ(fresh.transferPercent, 0);
    EXPECT_EQ(fresh.transferSpeedBps, 0);
    EXPECT_FALSE(fresh.deleted);
    EXPECT_FALSE(fresh.complete);
    EXPECT_TRUE(fresh.files.empty());
    EXPECT_FALSE(fresh.srcLanguage.has_value());

    ProjectInfo a = makeProject("a");
    ProjectInfo b = makeProject("b");
    EXPECT_GT(a.id, 0);
    EXPECT_GT(b.id, a.id);
    // Ids are never reused, also after the newest project is deleted.
    ASSERT_TRUE(store().deleteProject(b.id));
    // A plain rowid is the largest one present plus one: with 1 and 2 stored and 2 deleted, SQLite
    // would hand out 2 again. The check therefore needs b to be the newest project when it is
    // deleted.
    EXPECT_GT(makeProject("c").id, b.id);
    // A stored project cannot be inserted a second time.
    EXPECT_FALSE(store().insertProject(a));
}

// Needs no database: insertFile works on the record alone. The file is attached in each case, but
// only "mono_wav" adds its size, 1000 + 32044 = 33044; an empty or absent type adds nothing.
TEST(ProjectInfoRecord, InsertFileCountsOnlyMonoWavSizes) {
    struct Case {
        std::optional<QString> audioType;
        std::int64_t expectedSize;
    };
    const Case cases[] = {
        {QString("mono_wav"), 1000 + 32044}, {QString("mono_opus"), 1000}, {QString(""), 1000}, {std::nullopt, 1000}};
    for (const auto& c : cases) {
        ProjectInfo p;
        p.size = 1000;
        FileInfo f;
        f.size = 32044;
        f.audioType = c.audioType;
        p.insertFile(f);
        EXPECT_EQ(p.size, c.expectedSize) << c.audioType.value_or("none").toStdString();
        EXPECT_EQ(p.files.size(), 1u);
    }
}

TEST_F(SchemaTest, AbsentTextsReadAsEmptyButOptionalsStayNone) {
    ProjectInfo p = makeProject("absent");
    // The NULLs are written by raw SQL, past the store, so the next read meets columns that hold
    // no value at all.
    rawSql(databaseFile(),
           "UPDATE ProjectInfo SET summary = NULL, orderId = NULL, sn = NULL, srcLanguage = NULL, "
           "transLanguage = NULL, duration = NULL WHERE id = " +
               std::to_string(p.id));
    auto read = store().findProjectById(p.id);
    // Two questions in one: whether the query succeeded, and whether it found a project with this
    // id.
    ASSERT_TRUE(read && read.value());
    const ProjectInfo& r = *read.value();
    EXPECT_EQ(r.summary, "");
    EXPECT_EQ(r.orderId, "");
    EXPECT_EQ(r.sn, "");
    EXPECT_FALSE(r.srcLanguage.has_value());
    EXPECT_FALSE(r.transLanguage.has_value());
    EXPECT_EQ(r.duration, kNullValue);
    // This is why the fields are checked one by one above: p still holds its old values and
    // compares equal all the same.
    EXPECT_EQ(r, p);  // equal by id
}

TEST_F(SchemaTest, PropertiesAreReadByStoredId) {
    ProjectInfo p = makeProject("by id", "translation");
    // Stored property 11 is "scene" and 5 is "fileName".
    const auto& schema = projectInfoSchema();
    auto db = SqliteDatabase::open(databaseFile().toStdString());
    ASSERT_TRUE(db);
    auto row = db.value()->prepare("SELECT \"scene\" FROM \"ProjectInfo\" WHERE id = " + std::to_string(p.id));
    ASSERT_TRUE(row);
    // The statement has to stand on a row before deserializeProp can read a column from it.
    ASSERT_EQ(row.value().step(), SqliteStatement::Step::Row);
    ProjectInfo target;
    EXPECT_TRUE(schema.deserializeProp(row.value(), 0, 11, target));
    EXPECT_EQ(target.scene, "translation");
    // Same row and same column, but id 5 puts the value into fileName although the query selected
    // "scene". The id alone picks the field; the column's name plays no part.
    EXPECT_TRUE(schema.deserializeProp(row.value(), 0, 5, target));
    EXPECT_EQ(target.fileName, "translation");
    // One past the 22 that userId has in the metadata; an id without a property is reported and
    // not skipped.
    Status unknown = schema.deserializeProp(row.value(), 0, 23, target);
    EXPECT_EQ(unknown.error(), "Unknown property with id 23");
}

// Times are kept as UTC microseconds and read back as local times, so an
// instant survives a restart in another time zone.
TEST_F(SchemaTest, TimesSurviveReopeningUnderAnotherTimeZone) {
    const QByteArray oldTz = qgetenv("TZ");
    // The sign in a POSIX TZ value is reversed: XST-8 is eight hours ahead of UTC, and YST+5 below
    // is five behind. tzset makes the C library take up the change.
    qputenv("TZ", "XST-8");
    tzset();
    const QDateTime instant = QDateTime(QDate(2025, 3, 14), QTime(23, 30, 15, 250), Qt::LocalTime);
    // The fixture's clock. The project's creation time comes out one second after it, which the
    // ASSERT below confirms before the rest relies on it.
    m_now = instant.addSecs(-1);
    const qint64 instantMs = instant.toMSecsSinceEpoch();  // local times move with TZ
    ProjectInfo p = makeProject("zones");
    ASSERT_EQ(p.createTime.toMSecsSinceEpoch(), instantMs);
    // 23:30:15.250 at UTC+8 is 15:30:15.250 UTC, that is 1741966215250 milliseconds, stored as
    // 1741966215250000.
    EXPECT_EQ(rawScalar(databaseFile(), "SELECT createTime FROM ProjectInfo WHERE id = " + std::to_string(p.id)),
              std::to_string(instantMs * 1000));

    m_store.reset();
    qputenv("TZ", "YST+5");
    tzset();
    reopen();
    auto read = store().findProjectById(p.id);
    ASSERT_TRUE(read && read.value());
    const QDateTime back = read.value()->createTime;
    // The instant alone would also match if the time came back as UTC; the offset shows that it
    // was turned into local time.
    EXPECT_EQ(back.offsetFromUtc(), -5 * 3600);
    EXPECT_EQ(back.toMSecsSinceEpoch(), instantMs);
    EXPECT_EQ(back.time(), QTime(10, 30, 15, 250));  // 23:30 at UTC+8 is 10:30 at UTC-5

    // TZ belongs to the whole process, so it is put back for the tests that follow; a null value
    // means it was not set before.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

TEST(RecordJson, LogLinesKeepKeyOrderAndTimeForms) {
    ProjectInfo p;
    p.id = 7;
    p.createTime = QDateTime::fromMSecsSinceEpoch(1741942800123);
    const auto json = p.toJson();
    std::string keys;
    // A plain nlohmann::json sorts its keys, which would put "complete" first. The expected order
    // holds only if toJson returns the kind that keeps insertion order.
    for (const auto& [key, value] : json.items()) keys += key + ",";
    EXPECT_EQ(keys,
              "id,userId,fileName,summary,orderId,projectId,fileId,path,sn,size,duration,scene,mode,transProgress,"
              "transferProgress,transferPercent,transferSpeedBps,srcLanguage,transLanguage,deleted,complete,"
              "createTime,updateTime,lastOpenTime,");
    EXPECT_EQ(json["createTime"], 1741942800123);
    EXPECT_TRUE(json["srcLanguage"].is_null());

    FileInfo f;
    // Built as local time because the text has no offset; the expected string is then the same in
    // whatever zone the test runs. ProjectInfo above writes its time as a number of milliseconds
    // instead.
    f.createTime = QDateTime(QDate(2025, 3, 14), QTime(9, 5, 0, 123), Qt::LocalTime);
    EXPECT_EQ(f.toJson()["createTime"], "2025-03-14T09:05:00.123");
    TransTask t;
    t.order = 3;
    // The whole line is compared, which also pins the defaults: an unset id is the smallest 64-bit
    // integer and an unset time is null.
    EXPECT_EQ(t.toJson().dump(),
              R"({"id":-9223372036854775808,"status":"","projectId":0,"userId":"","createTime":null,"order":3})");
}

}  // namespace
}  // namespace quarn::test
