#pragma once
// A delete that really fails: a trigger in the database file (through a
// connection of its own) makes SQLite refuse to delete the projects of the
// given fileIds, as a failing write would; the transaction rolls back and
// the store answers the error. Permission bits would not do: tests run as
// root.

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

inline void refuseDeletingProjects(const QString& databaseFile, const QStringList& fileIds) {
    QStringList quoted;
    for (const QString& id : fileIds) quoted << "'" + QString(id).replace("'", "''") + "'";
    const std::string sql =
        "CREATE TRIGGER \"test_refuse_delete\" BEFORE DELETE ON \"ProjectInfo\" WHEN old.\"fileId\" IN (" +
        quoted.join(", ").toStdString() + ") BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(databaseFile.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}
