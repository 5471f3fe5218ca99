#pragma once
// Shared pieces of the database tests: a temporary support folder with a
// real store, a clock that ticks one second per reading, raw SQL on the
// same file, and a way to finish an already completed QCoro task.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "app/models/quarn/quarn_store.h"
#include "app/models/quarn/quarn_util.h"
#include "app/utils/file_util.h"

namespace quarn::test {

// QuarnUtil's tasks complete before they return; this takes their value.
template <class T>
QCoro::Task<> captureInto(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}

template <class T>
T finished(QCoro::Task<T> task) {
    std::optional<T> out;
    captureInto(std::move(task), &out);
    EXPECT_TRUE(out.has_value()) << "the task did not complete synchronously";
    return std::move(*out);
}

// Runs SQL on the database file through a connection of its own.
inline void rawSql(const QString& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

// The first column of the first row of a query, as text ("" when none).
inline std::string rawScalar(const QString& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = sqlite3_column_text(stmt, 0);
        if (text) value = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

class StoreFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        reopen();
    }

    void reopen() {
        m_store.reset();
        auto opened = QuarnStore::open(support(), [this] { return m_now = m_now.addSecs(1); });
        ASSERT_TRUE(opened) << opened.error();
        m_store = std::move(opened).value();
    }
    // For tests of QuarnUtil: its process-wide store instead of our own.
    void openThroughQuarnUtil() {
        m_store.reset();
        auto opened = finished(QuarnUtil::initQuarn(support(), [this] { return m_now = m_now.addSecs(1); }));
        ASSERT_TRUE(opened) << opened.error();
    }
    void closeStore() { m_store.reset(); }
    void TearDown() override {
        if (!m_store) QuarnUtil::closeQuarn();
    }

    QString support() const { return m_dir.path(); }
    QString projectRoot() const { return support() + "/file"; }
    QString databaseFile() const { return m_store ? m_store->databaseFile() : QuarnUtil::store()->databaseFile(); }
    QuarnStore& store() { return m_store ? *m_store : *QuarnUtil::store(); }

    // A project as project creation stores it, with its folder made.
    ProjectInfo makeProject(const QString& name, const QString& scene = "transcribe", const QString& userId = "",
                            const QString& summary = "") {
        ProjectInfo p;
        p.userId = userId;
        p.fileName = name;
        p.summary = summary;
        p.fileId = "f-" + name;
        p.path = projectRoot() + "/2025/03/14/" + FileUtil::sanitizeFileName(name);
        p.scene = scene;
        p.mode = "meeting";
        EXPECT_TRUE(QDir().mkpath(p.path));
        Status s = store().insertProject(p);
        EXPECT_TRUE(s) << s.error();
        return p;
    }

    // A file record of the project, with the file written into its folder.
    FileInfo addFile(ProjectInfo& project, const QString& fileName, const QString& fileType,
                     const std::optional<QString>& audioType, const std::optional<QString>& jsonType,
                     const QByteArray& content = "data") {
        FileInfo f;
        f.projectInfoId = project.id;
        f.userId = project.userId;
        f.fileName = fileName;
        f.filePath = project.path + "/" + fileName;
        f.size = content.size();
        f.fileType = fileType;
        f.audioType = audioType;
        f.jsonType = jsonType;
        f.createTime = f.updateTime = QDateTime::currentDateTime();
        QFile out(f.filePath);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        Status s = store().insertFileInfo(project, f);
        EXPECT_TRUE(s) << s.error();
        return f;
    }

    QTemporaryDir m_dir;
    QDateTime m_now = QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC).toLocalTime();
    std::unique_ptr<QuarnStore> m_store;
};

// The ids of every page of the list: by offset, and walked by keyset.
inline std::vector<std::int64_t> idsByOffset(QuarnStore& store, ProjectQuery q) {
    std::vector<std::int64_t> ids;
    for (q.offset = 0;; q.offset += kProjectPageSize) {
        auto page = store.searchProjects(q);
        EXPECT_TRUE(page) << page.error();
        if (!page || page.value().empty()) return ids;
        for (const auto& p : page.value()) ids.push_back(p.id);
    }
}

inline std::vector<std::int64_t> idsByKeyset(QuarnStore& store, const ProjectQuery& q) {
    std::vector<std::int64_t> ids;
    PageCursor after;
    for (int pages = 0; pages < 1000; ++pages) {
        auto page = store.searchProjectsAfter(q, after);
        EXPECT_TRUE(page) << page.error();
        if (!page || page.value().rows.empty()) return ids;
        for (const auto& p : page.value().rows) ids.push_back(p.id);
        after = page.value().next;
    }
    ADD_FAILURE() << "the walk does not end";
    return ids;
}

}  // namespace quarn::test
