#pragma once
// The library the database benchmarks run on: `count` projects stored in
// one transaction in <support>/database, as project creation names them,
// with the search index brought up to date as a library that grew over
// time has it (so no benchmark measures its first build).

#include <QDate>
#include <QDateTime>
#include <QString>

#include "app/models/quarn/db/sqlite_database.h"
#include "app/models/quarn/quarn_store.h"
#include "app/models/quarn/schema.h"

namespace quarn {

// Names as project creation makes them, one in ten a renamed "周会" project,
// summaries with a little transcript text; two owners (or all `owner`'s
// when given), both scenes.
inline void fill(const QString& support, int count, const QString& owner = {}) {
    { auto created = QuarnStore::open(support); }
    auto db = SqliteDatabase::open((support + "/database/default.sqlite").toStdString());
    SqliteTransaction tx(*db.value());
    const auto& schema = projectInfoSchema();
    auto stmt = db.value()->prepare(schema.insertSql());
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = 0; i < count; ++i) {
        ProjectInfo p;
        const QDateTime t = start.addSecs(static_cast<qint64>(i) * 600);
        p.userId = !owner.isEmpty() ? owner : (i % 3 == 0) ? "u2" : "u1";
        p.fileName = (i % 10 == 0) ? QString::fromUtf8("第%1次周会").arg(i)
                                   : t.toString("yyyy_MM_dd_HH_mm") + QString::fromUtf8("_内录_会议模式_录音");
        p.summary = QString::fromUtf8("今天的会议讨论了项目进度和下周计划 item %1").arg(i);
        p.fileId = QString("file-%1").arg(i);
        p.path = support + "/file/" + t.toString("yyyy/MM/dd/") + p.fileName;
        p.scene = (i % 4 == 0) ? "translation" : "transcribe";
        p.mode = "meeting";
        // Finished recordings: start-up recovery removes incomplete ones
        // that have no audio, which would empty the library.
        p.complete = true;
        p.createTime = t;
        p.updateTime = t.addSecs(60);
        p.lastOpenTime = t.addSecs(120);
        stmt.value().reset();
        schema.serialize(p, stmt.value());
        stmt.value().run();
    }
    tx.commit();
    auto store = QuarnStore::open(support);
    for (;;) {
        auto indexed = store ? store.value()->indexSearchBatch(50000) : engine::Result<bool>::fail("not open");
        if (!indexed || indexed.value()) break;
    }
}

}  // namespace quarn
