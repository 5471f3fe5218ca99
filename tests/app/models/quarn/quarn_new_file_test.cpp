// A first start's database: built beside its name and then named, the same
// file a build in place makes, whole or absent after a crash, never put
// over a file that appeared meanwhile; and the cleanup of crashed builds.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "app/models/quarn/image/empty_database_image.h"
#include "tests/app/models/quarn/quarn_test_support.h"

namespace quarn::test {
namespace {

QString databaseIn(const QString& support) { return support + "/database/default.sqlite"; }

// The database folder's entries, sorted, hidden ones too.
QStringList entriesOf(const QString& support) {
    return QDir(support + "/database")
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// What a reader of the file sees of its format: every schema object and
// the pragmas kept in the file.
std::string storedShape(const QString& file) {
    std::string shape =
        rawScalar(file,
                  "SELECT group_concat(type || '|' || name || '|' || tbl_name || '|' || rootpage || "
                  "'|' || ifnull(sql, ''), char(10)) FROM (SELECT * FROM sqlite_master ORDER BY rowid)");
    for (const char* pragma : {"journal_mode", "user_version", "application_id", "page_size", "auto_vacuum", "encoding",
                               "freelist_count", "page_count"}) {
        shape += std::string("\n") + pragma + "=" + rawScalar(file, std::string("PRAGMA ") + pragma);
    }
    shape += "\nmetadata=" + rawScalar(file,
                                       "SELECT group_concat(kind || collection || name || ifnull(identifier, '') || "
                                       "ifnull(detail, ''), ',') FROM QuarnSchema");
    shape += "\npending=" + rawScalar(file, "SELECT COUNT(*) FROM QuarnSearchPending");
    return shape;
}

// The file format bytes of the header (18, 19): 2 and 2 for WAL, which a
// reader needs to open the file in WAL mode before it reads anything.
QByteArray formatBytes(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return {};
    return in.read(20).mid(18, 2);
}

TEST(NewDatabaseFile, HoldsWhatABuildInPlaceHolds) {
    QTemporaryDir fresh, inPlace;
    ASSERT_TRUE(fresh.isValid() && inPlace.isValid());
    // A file of no bytes where no project was is filled in place, the way
    // every first start made its file before.
    ASSERT_TRUE(QDir().mkpath(inPlace.path() + "/database"));
    {
        QFile empty(databaseIn(inPlace.path()));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    for (const QString& support : {fresh.path(), inPlace.path()}) {
        auto opened = QuarnStore::open(support);
        ASSERT_TRUE(opened) << opened.error();
    }
    const std::string expected = storedShape(databaseIn(inPlace.path()));
    EXPECT_NE(expected.find("QuarnSearch"), std::string::npos) << "the search index is part of a new file";
    EXPECT_EQ(storedShape(databaseIn(fresh.path())), expected);
    EXPECT_EQ(formatBytes(databaseIn(fresh.path())), QByteArray("\x02\x02", 2));
    EXPECT_EQ(entriesOf(fresh.path()), QStringList({"default.sqlite"})) << "closed: no log, no build left";

    // Open, the new file is the user's alone and works as one made in place.
    auto reopened = QuarnStore::open(fresh.path());
    ASSERT_TRUE(reopened) << reopened.error();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat info {};
        ASSERT_EQ(::stat((databaseIn(fresh.path()) + suffix).toUtf8().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    ProjectInfo project;
    project.fileName = "first";
    ASSERT_TRUE(reopened.value()->insertProject(project));
    auto found = reopened.value()->findProjectById(project.id);
    ASSERT_TRUE(found && found.value());
    EXPECT_EQ(found.value()->fileName, "first");
}

// The image the component keeps is, byte for byte, the file this build's
// code makes (a schema change it missed shows here), and a first start that
// writes it ends with the library one built by SQL holds.
TEST(NewDatabaseFile, TheKeptImageIsTheFileTheSchemaMakes) {
    QTemporaryDir bySql, fromImage;
    ASSERT_TRUE(bySql.isValid() && fromImage.isValid());
    ASSERT_TRUE(QDir().mkpath(bySql.path() + "/database"));
    std::vector<OpenedFile::Line> log;
    const Status made = newDatabaseFile(databaseIn(bySql.path()).toStdString(), {}, log);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(log.empty());
    QFile file(databaseIn(bySql.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::span<const unsigned char> image = emptyDatabaseImage();
    EXPECT_TRUE(file.readAll() ==
                QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())))
        << "every byte, the header's too";

    {
        OpenedFile opened = QuarnStore::openFile(fromImage.path(), {}, image);
        ASSERT_TRUE(opened.db) << opened.error;
        EXPECT_TRUE(opened.log.empty());
        EXPECT_TRUE(opened.searchIndexed && opened.searchReady);
        auto written = QuarnStore::adopt(std::move(opened));
        ASSERT_TRUE(written) << written.error();
        auto built = QuarnStore::open(bySql.path());
        ASSERT_TRUE(built) << built.error();
    }
    EXPECT_EQ(storedShape(databaseIn(fromImage.path())), storedShape(databaseIn(bySql.path())));
    EXPECT_EQ(formatBytes(databaseIn(fromImage.path())), QByteArray("\x02\x02", 2));
    EXPECT_EQ(entriesOf(fromImage.path()), QStringList({"default.sqlite"})) << "closed: no log, no build left";
    struct stat info {};
    ASSERT_EQ(::stat(databaseIn(fromImage.path()).toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

struct NewFileCrashCase {
    const char* name;
    NewDatabasePoint point;
    bool named;      // the file has its name when the build dies
    bool fromImage;  // written from the kept image, not built by SQL
};

void PrintTo(const NewFileCrashCase& c, std::ostream* os) { *os << c.name; }

class NewDatabaseCrash : public ::testing::TestWithParam<NewFileCrashCase> {};

TEST_P(NewDatabaseCrash, LeavesNoFileOrAWholeOneAndTheNextStartWorks) {
    const NewFileCrashCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        NewDatabaseSteps steps;
        steps.reached = [&](NewDatabasePoint point) {
            if (point == c.point) ::kill(::getpid(), SIGKILL);
        };
        if (c.fromImage)
            (void)QuarnStore::openFile(dir.path(), steps, emptyDatabaseImage());
        else
            (void)QuarnStore::open(dir.path(), {}, steps);
        ::_exit(11);  // the moment never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    const QString file = databaseIn(dir.path());
    EXPECT_EQ(QFileInfo::exists(file), c.named);
    if (c.named) {
        // Whole as it is, read by a plain connection that knows nothing of us.
        EXPECT_EQ(rawScalar(file, "PRAGMA user_version"), "1");
        EXPECT_EQ(rawScalar(file, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(rawScalar(file,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('ProjectInfo', 'FileInfo', 'TransTask', 'QuarnSchema')"),
                  "4");
    } else {
        EXPECT_EQ(entriesOf(dir.path()).size(), 1)
            << "the dead build's file: " << entriesOf(dir.path()).join(",").toStdString();
    }

    auto next = QuarnStore::open(dir.path());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(entriesOf(dir.path()), QStringList({"default.sqlite", "default.sqlite-shm", "default.sqlite-wal"}));
    ProjectInfo project;
    project.fileName = "after the crash";
    EXPECT_TRUE(next.value()->insertProject(project));
}

INSTANTIATE_TEST_SUITE_P(Points, NewDatabaseCrash,
                         ::testing::Values(NewFileCrashCase{"schema_built", NewDatabasePoint::Built, false, false},
                                           NewFileCrashCase{"file_synced", NewDatabasePoint::Synced, false, false},
                                           NewFileCrashCase{"file_named", NewDatabasePoint::Named, true, false},
                                           NewFileCrashCase{"image_written", NewDatabasePoint::Built, false, true},
                                           NewFileCrashCase{"image_synced", NewDatabasePoint::Synced, false, true},
                                           NewFileCrashCase{"image_named", NewDatabasePoint::Named, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another start made the file while this one built its own: what it made
// is used as it is (or refused as it is), never replaced.
TEST(NewDatabaseFile, AFileThatAppearsMeanwhileIsKept) {
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    std::int64_t otherProject = 0;
    {
        auto library = QuarnStore::open(other.path());
        ASSERT_TRUE(library) << library.error();
        ProjectInfo project;
        project.fileName = "made by the other start";
        ASSERT_TRUE(library.value()->insertProject(project));
        otherProject = project.id;
    }
    struct Case {
        const char* name;
        std::function<void(const QString& file)> appear;
        bool opens;
    };
    const Case cases[] = {
        {"a library", [&](const QString& f) { ASSERT_TRUE(QFile::copy(databaseIn(other.path()), f)); }, true},
        {"a foreign database", [](const QString& f) { rawSql(f, "CREATE TABLE notes (x)"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = databaseIn(dir.path());
        NewDatabaseSteps steps;
        steps.reached = [&](NewDatabasePoint point) {
            if (point == NewDatabasePoint::Synced) c.appear(file);
        };
        {
            auto opened = QuarnStore::open(dir.path(), {}, steps);
            EXPECT_EQ(opened.isOk(), c.opens) << (opened ? std::string() : opened.error());
            if (c.opens) {
                auto found = opened.value()->findProjectById(otherProject);
                ASSERT_TRUE(found && found.value());
                EXPECT_EQ(found.value()->fileName, "made by the other start");
            } else {
                EXPECT_NE(opened.error().find("not a database of this program"), std::string::npos) << opened.error();
                EXPECT_EQ(rawScalar(file, "SELECT COUNT(*) FROM sqlite_master"), "1");
            }
        }
        for (const QString& name : entriesOf(dir.path()))
            EXPECT_FALSE(name.startsWith("default.sqlite.new-")) << name.toStdString();
    }
}

// A start removes the files of builds that died and no other file: not a
// build another start still holds, not a name that only looks alike.
TEST(NewDatabaseFile, OnlyDeadBuildsAreCleanedUp) {
    struct Entry {
        const char* name;
        enum { File, Folder, Link } kind;
        bool removed;
    };
    const Entry entries[] = {
        {"default.sqlite.new-a1B2c3", Entry::File, true},
        {"default.sqlite.new-a1B2c3-wal", Entry::File, true},
        {"default.sqlite.new-a1B2c3-journal", Entry::File, true},
        {"default.sqlite.new-Gone99-shm", Entry::File, true},  // its build's file is gone
        {"default.sqlite.new-Held01", Entry::File, false},     // a live build holds it
        {"default.sqlite.new-Held01-wal", Entry::File, false},
        {"default.sqlite.new-abc", Entry::File, false},
        {"default.sqlite.new-abc123.bak", Entry::File, false},
        {"default.sqlite.new-abc123-old", Entry::File, false},
        {"other.sqlite.new-abc123", Entry::File, false},
        {"default.sqlite.old", Entry::File, false},
        {"default.sqlite.new-dir123", Entry::Folder, false},
        {"default.sqlite.new-link12", Entry::Link, false},
    };
    for (bool firstStart : {true, false}) {
        SCOPED_TRACE(firstStart ? "first start" : "library there");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.path() + "/database";
        ASSERT_TRUE(QDir().mkpath(folder));
        std::int64_t kept = 0;
        if (!firstStart) {
            auto library = QuarnStore::open(dir.path());
            ASSERT_TRUE(library) << library.error();
            ProjectInfo project;
            project.fileName = "kept";
            ASSERT_TRUE(library.value()->insertProject(project));
            kept = project.id;
        }
        const QString outside = dir.path() + "/outside";
        {
            QFile target(outside);
            ASSERT_TRUE(target.open(QIODevice::WriteOnly));
            target.write("not ours to remove");
        }
        for (const auto& e : entries) {
            const QString path = folder + "/" + e.name;
            if (e.kind == Entry::Folder) {
                ASSERT_TRUE(QDir().mkpath(path));
            } else if (e.kind == Entry::Link) {
                ASSERT_TRUE(QFile::link(outside, path));
            } else {
                QFile out(path);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write("x");
            }
        }
        // Held as a live build holds its file: a lock of its own open file.
        const int held = ::open((folder + "/default.sqlite.new-Held01").toUtf8().constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

        auto opened = QuarnStore::open(dir.path());
        ::close(held);
        ASSERT_TRUE(opened) << opened.error();
        for (const auto& e : entries) {
            SCOPED_TRACE(e.name);
            const QFileInfo info(folder + "/" + e.name);
            EXPECT_EQ(!info.exists() && !info.isSymLink(), e.removed);
        }
        QFile target(outside);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), "not ours to remove");
        if (!firstStart) {
            auto found = opened.value()->findProjectById(kept);
            ASSERT_TRUE(found && found.value()) << "the library is the one that was there";
        }
    }
}

}  // namespace
}  // namespace quarn::test
