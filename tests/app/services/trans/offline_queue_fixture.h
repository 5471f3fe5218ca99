#pragma once
// The offline queue as it runs for a signed-in user: a cloud simulator with
// the application configured for it (SimFixture), a real database and
// project folders in a temporary support folder, and the fake clock, so the
// 5 s tick and the 2, 4 and 3 s waits pass only when a test advances it.

#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include "app/framework/fake_clock.h"
#include "app/models/quarn/quarn_util.h"
#include "app/services/trans/trans_task_manager.h"
#include "app/utils/file_util.h"
#include "tests/app/api/sim_fixture.h"

namespace offline_queue {

using Json = nlohmann::ordered_json;

inline Json sentence(std::optional<int> si, double start, double end, const std::string& content,
                     std::optional<std::string> rlName = std::nullopt) {
    Json s{{"startTime", start}, {"endTime", end}, {"content", content}, {"index", 0}};
    if (si) s["si"] = *si;
    if (rlName) s["rlName"] = *rlName;
    return s;
}

class OfflineQueueTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        ASSERT_TRUE(m_support.isValid());
        FileUtil::setSupportPath(m_support.path());
        const quarn::Status opened = awaitTask(QuarnUtil::initQuarn(m_support.path()));
        ASSERT_TRUE(opened) << opened.error();
    }
    void TearDown() override {
        // A run still waiting on the fake clock ends with the manager.
        m_manager.reset();
        QuarnUtil::closeQuarn();
        FileUtil::setSupportPath({});
        SimFixture::TearDown();
    }

    // A project of the user with its WAV file and audio record.
    quarn::ProjectInfo addProject(const QString& name, const QByteArray& wav, std::optional<QString> src = "cn",
                                  std::optional<QString> target = std::nullopt, const QString& owner = "1000001") {
        quarn::ProjectInfo p;
        p.userId = owner;
        p.fileName = name;
        p.fileId = "file-id-" + name;
        p.path = m_support.filePath("file/2026/12/15/" + name);
        p.scene = "transcribe";
        p.mode = "meeting";
        p.duration = 4000;
        p.srcLanguage = src;
        p.transLanguage = target;
        EXPECT_TRUE(QDir().mkpath(p.path));
        EXPECT_TRUE(awaitTask(QuarnUtil::insertProject(p)));
        quarn::FileInfo f;
        f.projectInfoId = p.id;
        f.userId = owner;
        f.fileName = name + ".wav";
        f.filePath = p.path + "/" + f.fileName;
        f.size = wav.size();
        f.duration = 4000;
        f.fileType = "audio";
        f.audioType = QString("mono_wav");
        QFile out(f.filePath);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(wav);
        out.close();
        EXPECT_TRUE(awaitTask(QuarnUtil::insertFileInfo(p, f)));
        return p;
    }
    void addTask(std::int64_t projectId, std::int64_t order, const QString& status = "pending",
                 const QString& user = "1000001") {
        sql("INSERT INTO TransTask (status, projectId, userId, createTime, \"order\") VALUES ('" +
            status.toStdString() + "', " + std::to_string(projectId) + ", '" + user.toStdString() + "', 0, " +
            std::to_string(order) + ")");
    }
    // "status@projectId" of every task, in id order.
    QStringList tasks() {
        QStringList out;
        query("SELECT status || '@' || projectId FROM TransTask ORDER BY id", out);
        return out;
    }
    void sql(const std::string& text) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QuarnUtil::store()->databaseFile().toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
        sqlite3_close(db);
    }
    void query(const std::string& text, QStringList& out) {
        sqlite3* db = nullptr;
        sqlite3_open(QuarnUtil::store()->databaseFile().toUtf8().constData(), &db);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    TransTaskManager& manager() {
        if (!m_manager) m_manager = std::make_unique<TransTaskManager>();
        return *m_manager;
    }
    // The timers of others (the log's flush) and the queue's tick are the
    // base; one more is a wait of the run.
    void start() {
        if (!manager().initialised()) m_baseTimers = m_clock.activeTimers() + 1;
        awaitTask(manager().init());
    }
    int requests(const std::string& path) const {
        int n = 0;
        for (const auto& r : m_sim.received())
            if (r.path == path) ++n;
        return n;
    }
    int polls() const {
        int n = 0;
        for (const auto& r : m_sim.received())
            if (r.path.find("/transcriptResults") != std::string::npos) ++n;
        return n;
    }
    // Three attempts' orders that are never ready, polled for at most `limitMs` each.
    void queueOrdersThatNeverFinish(int limitMs) {
        cloudsim::OrderScript never;
        never.neverReady = true;
        for (int i = 0; i < 3; ++i) m_sim.orders().queueOrder(never);
        manager().service().limits().pollLimitMs = limitMs;
    }
    // Waits (real time) until the run has stopped moving: it waits on the
    // fake clock (the tick and one wait), or has ended.
    bool waitingOnClock() {
        return QTest::qWaitFor([&] { return !manager().running() || m_clock.activeTimers() > m_baseTimers; }, 15000);
    }
    bool runEnded() {
        return QTest::qWaitFor([&] { return !manager().running(); }, 20000);
    }
    // Advances the fake clock through every wait until the run ends.
    bool runToEnd(int stepMs = 1000) {
        for (int i = 0; i < 200; ++i) {
            if (!waitingOnClock()) return false;
            if (!manager().running()) return true;
            m_clock.advance(stepMs);
        }
        return false;
    }

    QTemporaryDir m_support;
    fw::FakeClock m_clock{QDateTime(QDate(2026, 12, 15), QTime(10, 0))};
    fw::FakeClock::Installed m_installed{m_clock};
    std::unique_ptr<TransTaskManager> m_manager;
    int m_baseTimers = 1;
    static constexpr const char* kGrant = "/cloud/v2/authorization";
    static constexpr const char* kCallback = "/cloud//v2/upload/callback";
    static constexpr const char* kOrders = "/PellowAIService/v1/pellowOrders";
};

}  // namespace offline_queue
