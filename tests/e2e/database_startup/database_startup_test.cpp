// Starts the real sonvale once in private XDG folders and checks, with the
// sqlite3 tool, that the start-up left the database with its three tables
// and 27 indexes in the support folder, in the file format the shared
// SQLite library reads (the component carries its own copy of SQLite), and
// that the start loaded none of the libraries that only recording and
// playback use, nor the shared SQLite library.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/run_tool.h"

namespace {

QString sqlite(const QString& file, const QString& sql) {
    int code = -1;
    const QByteArray out = runTool("sqlite3", {"-readonly", "-batch", file, sql}, {}, &code);
    return code == 0 ? QString::fromUtf8(out).trimmed() : QString("<sqlite3 failed>");
}

QString indexList() {
    QStringList names;
    for (const char* p :
         {"complete", "createTime", "deleted", "fileName", "lastOpenTime", "mode", "scene", "sn", "transProgress",
          "transferPercent", "transferProgress", "transferSpeedBps", "updateTime", "userId"}) {
        names << QString("ProjectInfo|ProjectInfo_%1").arg(p);
    }
    // The signed-in user's rows and their count, by each sort time.
    for (const char* p : {"createTime", "lastOpenTime", "scene", "updateTime"}) {
        names << QString("ProjectInfo|ProjectInfo_%1_byOwner").arg(p);
    }
    for (const char* p :
         {"audioType", "createTime", "fileType", "jsonType", "projectInfoId", "sn", "updateTime", "userId"}) {
        names << QString("FileInfo|FileInfo_%1").arg(p);
    }
    for (const char* p : {"createTime", "order", "projectId", "status", "userId"}) {
        names << QString("TransTask|TransTask_%1").arg(p);
    }
    names.sort();
    return names.join('\n');
}

// The libraries a start must not map that are mapped into a running process
// (empty when none is): those only recording and playback use, and the shared
// SQLite library, whose bindings to itself the component's own copy saves.
QStringList unwantedLibrariesOf(qint64 pid) {
    QFile maps(QString("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return {"<maps unreadable>"};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n'))
        for (const char* name :
             {"libpulse.so", "libpulsecommon", "libopus.so", "libsamplerate.so", "libsndfile.so", "libsqlite3.so"})
            if (line.contains(name) && !found.contains(name)) found << name;
    return found;
}

TEST(DatabaseStartup, AFirstStartLeavesTheThreeTablesAndTheirIndexes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exe = dir.filePath("sonvale");
    ASSERT_TRUE(QFile::copy(SONVALE_PATH, exe));
    QFile::setPermissions(exe, QFile::permissions(SONVALE_PATH));
    QDir(dir.path()).mkpath("data");
    ASSERT_TRUE(QFile::copy(APP_COMPONENT_PATH, dir.filePath("data/app.so")));
    for (const char* folder : {"runtime", "share", "config"}) QDir(dir.path()).mkpath(folder);
    QFile::setPermissions(dir.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess host;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("XDG_DATA_HOME", dir.filePath("share"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    host.setProcessEnvironment(env);
    host.start(exe, {});
    ASSERT_TRUE(host.waitForStarted(10000));

    const QString database = dir.filePath("share/sonvale/database/default.sqlite");
    const QString tablesSql =
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('ProjectInfo', 'FileInfo', 'TransTask') "
        "ORDER BY name";
    const QString tables = "FileInfo\nProjectInfo\nTransTask";
    const bool ready = QTest::qWaitFor(
        [&] {
            return host.state() != QProcess::Running ||
                   (QFile::exists(database) && sqlite(database, tablesSql) == tables);
        },
        20000);
    EXPECT_TRUE(ready);
    EXPECT_EQ(host.state(), QProcess::Running) << host.readAllStandardError().toStdString();
    // Also once the first frame and the work after it have had their turn.
    EXPECT_EQ(unwantedLibrariesOf(host.processId()), QStringList());
    QTest::qWait(1000);
    EXPECT_EQ(unwantedLibrariesOf(host.processId()), QStringList());

    ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
    ASSERT_TRUE(host.waitForFinished(15000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();

    EXPECT_EQ(sqlite(database, tablesSql), tables);
    EXPECT_EQ(sqlite(database,
                     "SELECT tbl_name || '|' || name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                     "ORDER BY 1"),
              indexList());
    // Each index covers its one column.
    EXPECT_EQ(sqlite(database,
                     "SELECT count(*) FROM sqlite_master AS m, pragma_index_info(m.name) AS i WHERE m.type = 'index' "
                     "AND m.sql IS NOT NULL AND m.name = m.tbl_name || '_' || i.name"),
              "27");
    // Read by the shared library as any earlier build's file: a WAL file of
    // 4 KiB pages that passes its integrity check.
    EXPECT_EQ(sqlite(database, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sqlite(database, "PRAGMA page_size"), "4096");
    EXPECT_EQ(sqlite(database, "PRAGMA integrity_check"), "ok");
}

}  // namespace
