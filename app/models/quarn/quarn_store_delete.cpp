// Deleting projects: the intent is journaled, the folder is moved aside,
// the records go in one transaction, then the moved folder and the row.
// Whatever moment the process ends at, the next start finds either the
// project whole with its folder, or a journal row that finishes the delete:
// never a folder left behind unlisted for ever. A folder that cannot be
// moved keeps its records untouched, so the project stays listed and the
// user is told.

#include <QFileInfo>

#include <cstring>

#include "app/models/quarn/quarn_store.h"
#include "app/utils/log_util.h"

namespace quarn {
namespace {

const QString kDeleteTag = QStringLiteral("DatabaseUtil");

Status runBound(engine::Result<SqliteStatement*> stmt, std::int64_t id) {
    if (!stmt) return Status::fail(stmt.error());
    stmt.value()->bindInt64(1, id);
    Status status = stmt.value()->run();
    stmt.value()->reset();
    return status;
}

}  // namespace

Status QuarnStore::recordDeleteIntents(const std::vector<DeleteIntent>& intents) {
    if (intents.empty()) return Status::ok();
    return write([&] {
        for (const DeleteIntent& intent : intents) {
            auto insert = statement(std::string("INSERT OR REPLACE INTO \"") + kDeleteJournalTable +
                                    "\" (\"projectId\", \"folder\") VALUES (?, ?)");
            if (!insert) return Status::fail(insert.error());
            SqliteStatement& s = *insert.value();
            s.bindInt64(1, intent.projectId);
            s.bindText(2, intent.folder.toStdString());
            Status run = s.run();
            s.reset();
            if (!run) return run;
        }
        return Status::ok();
    });
}

void QuarnStore::forgetDeleteIntent(std::int64_t projectId) {
    const Status removed = write([&] {
        return runBound(statement(std::string("DELETE FROM \"") + kDeleteJournalTable + "\" WHERE \"projectId\" = ?"),
                        projectId);
    });
    if (!removed)
        LogUtil::error(kDeleteTag, "cannot end the delete journal row: " + QString::fromStdString(removed.error()));
}

engine::Result<std::vector<DeleteIntent>> QuarnStore::readDeleteIntents() {
    using R = engine::Result<std::vector<DeleteIntent>>;
    auto select = statement(std::string("SELECT \"projectId\", \"folder\" FROM \"") + kDeleteJournalTable +
                            "\" ORDER BY \"projectId\"");
    if (!select) return R::fail(select.error());
    SqliteStatement& s = *select.value();
    std::vector<DeleteIntent> intents;
    SqliteStatement::Step step;
    while ((step = s.step()) == SqliteStatement::Step::Row)
        intents.push_back({s.int64(0), QString::fromStdString(s.text(1))});
    if (step == SqliteStatement::Step::Error) return R::fail(s.error());
    s.reset();
    return R::ok(std::move(intents));
}

Status QuarnStore::removeProjectRecords(std::int64_t projectId) {
    Status s = runBound(statement("DELETE FROM \"ProjectInfo\" WHERE \"id\" = ?"), projectId);
    if (!s) return s;
    touch(projectId);
    // Files linked to the project but never given its id go too.
    return runBound(statement("DELETE FROM \"FileInfo\" WHERE \"projectInfoId\" = ?1 OR \"project\" = ?1"), projectId);
}

Status QuarnStore::settleDelete(const DeleteIntent& intent, const std::optional<ProjectInfo>& stored) {
    const std::string project = std::to_string(intent.projectId);
    if (stored && journalFolderOf(stored->path) != intent.folder) {
        // Changed since: the row no longer describes it.
        LogUtil::warning(kDeleteTag, QString::fromStdString("dropped the delete journal row of project " + project +
                                                            ", whose record has changed since"));
        forgetDeleteIntent(intent.projectId);
        return Status::fail("project " + project + " has changed since its delete began");
    }
    const std::optional<DeleteFolders> folders = confinedFolders(intent, m_folders);
    if (!folders && !intent.folder.isEmpty())
        LogUtil::error(QStringLiteral("fileUtil"),
                       "deleteDir error: refused to delete a folder outside the project root: " + intent.folder);
    const auto present = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    bool moved = false;
    if (stored) {
        // Before the commit: the folder is moved aside in one rename, so a
        // folder that cannot be removed stops the delete before anything
        // of it is gone.
        if (folders && present(folders->folder)) {
            const int refused = ProjectFolders::renameNoReplace(folders->folder, folders->deleting);
            if (refused != 0) {
                LogUtil::error(QStringLiteral("fileUtil"), "deleteDir error: cannot delete " + folders->folder + " (" +
                                                               QString::fromUtf8(std::strerror(refused)) + ")");
                forgetDeleteIntent(intent.projectId);
                return Status::fail("cannot delete the folder of project " + project + ": " + std::strerror(refused));
            }
            moved = true;
            reached(DeletePoint::FolderMovedAside, intent.projectId);
        }
        Status committed = write([&] { return removeProjectRecords(intent.projectId); });
        if (!committed) {
            // The records stay, so the folder goes back where they say it is.
            if (moved && ProjectFolders::renameNoReplace(folders->deleting, folders->folder) != 0) {
                LogUtil::error(kDeleteTag, "cannot put the folder of project " + QString::fromStdString(project) +
                                               " back; the next start finishes its delete");
                return committed;
            }
            forgetDeleteIntent(intent.projectId);
            return committed;
        }
        reached(DeletePoint::Committed, intent.projectId);
    }
    // After the commit only the moved folder is left; the original name is
    // never removed here, it may be another project's by now.
    if (folders) {
        const Status removed = m_deleteSteps.removeFolder(m_folders, folders->deleting);
        if (!removed) {
            LogUtil::error(QStringLiteral("fileUtil"), "deleteDir error: " + QString::fromStdString(removed.error()) +
                                                           "; the next start tries again");
            return Status::ok();  // the project is deleted; its leftovers stay journaled
        }
        reached(DeletePoint::FolderRemoved, intent.projectId);
    }
    forgetDeleteIntent(intent.projectId);
    return Status::ok();
}

std::vector<Status> QuarnStore::deleteProjects(const std::vector<std::int64_t>& projectIds) {
    std::vector<Status> results(projectIds.size(), Status::ok());
    // Every folder is known before anything moves, so the journal says all
    // that the next start needs.
    std::vector<DeleteIntent> intents;
    std::vector<std::optional<std::size_t>> intentOf(projectIds.size());
    for (std::size_t i = 0; i < projectIds.size(); ++i) {
        auto stored = findProjectById(projectIds[i]);
        if (!stored) {
            results[i] = Status::fail(stored.error());
            continue;
        }
        if (!stored.value()) continue;  // already gone: nothing to do
        intentOf[i] = intents.size();
        intents.push_back({projectIds[i], journalFolderOf(stored.value()->path)});
    }
    if (Status journaled = recordDeleteIntents(intents); !journaled) {
        for (std::size_t i = 0; i < projectIds.size(); ++i)
            if (intentOf[i]) results[i] = journaled;
        return results;
    }
    reached(DeletePoint::Journaled, 0);
    for (std::size_t i = 0; i < projectIds.size(); ++i) {
        if (!intentOf[i]) continue;
        const DeleteIntent& intent = intents[*intentOf[i]];
        auto stored = findProjectById(intent.projectId);
        results[i] = stored ? settleDelete(intent, stored.value()) : Status::fail(stored.error());
    }
    return results;
}

Status QuarnStore::deleteProject(std::int64_t projectId) { return deleteProjects({projectId}).front(); }

Status QuarnStore::finishInterruptedDeletes() {
    auto intents = readDeleteIntents();
    if (!intents) return Status::fail(intents.error());
    for (const DeleteIntent& intent : intents.value()) {
        const QString project = QString::number(intent.projectId);
        auto stored = findProjectById(intent.projectId);
        if (!stored) return Status::fail(stored.error());
        if (settleDelete(intent, stored.value()))
            LogUtil::info(kDeleteTag, "finished the interrupted delete of project " + project);
        else
            LogUtil::error(kDeleteTag, "cannot finish the interrupted delete of project " + project);
    }
    return Status::ok();
}

}  // namespace quarn
