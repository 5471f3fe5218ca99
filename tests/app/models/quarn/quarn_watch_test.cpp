// Project watchers on the event loop, and the QuarnUtil facade's life cycle.
#include <QCoreApplication>
#include <QTest>

#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "tests/app/models/quarn/quarn_test_support.h"
#include "tests/support/await_task.h"

namespace quarn::test {
namespace {

// Lets every queued delivery run.
void drain() {
    // Several rounds, because a delivery may queue another one. The short wait also runs events
    // that become due only after the first pass.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

class WatchTest : public StoreFixture {
public:
    // The caller must keep the returned subscription: letting it go ends the watch, as
    // CancelStopsAlsoAQueuedDelivery shows.
    ProjectSubscription watch(std::int64_t id) {
        // Stores a copy of each value in the order of arrival, so tests can check the number,
        // order and content of deliveries after the loop has run.
        return store().watchProjectById(id, [this](const ProjectInfo& p) { m_seen.push_back(p); });
    }
    std::vector<QString> seenSummaries() const {
        std::vector<QString> out;
        for (const auto& p : m_seen) out.push_back(p.summary);
        return out;
    }
    std::vector<ProjectInfo> m_seen;
};

TEST_F(WatchTest, DeliversTheFirstValueThenOneSnapshotPerCommit) {
    ProjectInfo p = makeProject("watched");
    ProjectInfo other = makeProject("other");
    // The first value is fixed here but delivered later by the event loop. That is why the list
    // below starts with an empty summary, although "one" and "two" are committed before the loop
    // runs.
    auto sub = watch(p.id);
    EXPECT_TRUE(m_seen.empty()) << "delivered inside the call";
    p.summary = "one";
    ASSERT_TRUE(store().updateProject(p));
    p.summary = "two";
    ASSERT_TRUE(store().updateProject(p));
    ASSERT_TRUE(store().updateProjectAttributes(other.id, {1, 2, 1}));  // another project: nothing
    // Changes no summary, so it accounts for the second "two" in the expected list; the percent of
    // 40 tells this last value from the one before it.
    ASSERT_TRUE(store().updateProjectAttributes(p.id, {std::nullopt, 40, std::nullopt}));
    drain();
    // Two commits before the loop ran still give two values, each as stored then.
    EXPECT_EQ(seenSummaries(), (std::vector<QString>{"", "one", "two", "two"}));
    // Fatal, since back() below needs a non-empty list.
    ASSERT_EQ(m_seen.size(), 4u);
    EXPECT_EQ(m_seen.back().transferPercent, 40);
}

TEST_F(WatchTest, RolledBackWritesAndMissingProjectsDeliverNothing) {
    ProjectInfo p = makeProject("watched");
    auto sub = watch(p.id);
    // A watcher of an id without a project gets no first value either, so after the loop only the
    // one value of p is there.
    auto missing = watch(9999);
    drain();
    ASSERT_EQ(m_seen.size(), 1u);

    // The trigger is part of the database file, so it also acts on the store's own connection. It
    // makes every insert of a file record fail, which is how the test gets a rollback in the
    // middle of insertFileInfo.
    rawSql(databaseFile(), "CREATE TRIGGER refuse BEFORE INSERT ON FileInfo BEGIN SELECT RAISE(ABORT, 'no'); END");
    FileInfo f;
    // Type and size are those of a recording that adds to the project's size, so there is a change
    // to the project to roll back.
    f.audioType = "mono_wav";
    f.size = 10;
    EXPECT_FALSE(store().insertFileInfo(p, f));  // the project was stored, then rolled back
    ASSERT_TRUE(store().deleteProject(p.id));    // gone: nothing to deliver
    drain();
    EXPECT_EQ(m_seen.size(), 1u);
}

TEST_F(WatchTest, CancelStopsAlsoAQueuedDelivery) {
    ProjectInfo p = makeProject("watched");
    // The two ways to end a watch. The second moves the subscription into a local object that dies
    // at the end of the lambda, so the destructor does the work of cancel.
    struct Case {
        const char* name;
        std::function<void(ProjectSubscription&)> stop;
    };
    const Case cases[] = {
        {"cancel", [](ProjectSubscription& s) { s.cancel(); }},
        {"destroy", [](ProjectSubscription& s) { ProjectSubscription gone = std::move(s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_seen.clear();
        auto sub = watch(p.id);
        // Now two values are waiting, the first one and that of this commit, and the loop has not
        // run. Stopping must drop both.
        ASSERT_TRUE(store().updateProject(p));
        c.stop(sub);
        // Also holds for the second case, where sub is only the moved-from shell.
        EXPECT_FALSE(sub.isActive());
        drain();
        EXPECT_TRUE(m_seen.empty());
    }
}

TEST_F(WatchTest, AWriteInsideADeliveryIsDeliveredAfterItReturns) {
    ProjectInfo p = makeProject("watched");
    // depth counts the handlers running at the moment and deepest the highest count reached; a
    // delivery inside another would make it 2.
    int depth = 0, deepest = 0;
    std::vector<std::int64_t> percents;
    // Declared after the variables it captures, so the watch ends before they do when the test
    // returns.
    auto sub = store().watchProjectById(p.id, [&](const ProjectInfo& value) {
        ++depth;
        deepest = std::max(deepest, depth);
        percents.push_back(value.transferPercent);
        // Each delivery writes the next percent until 3 is reached: 0 writes 1, 1 writes 2, 2
        // writes 3, and 3 writes nothing. That gives four values, and without this bound the chain
        // would never end.
        if (value.transferPercent < 3) {
            ASSERT_TRUE(store().updateProjectAttributes(p.id, {std::nullopt, value.transferPercent + 1, std::nullopt}));
            QCoreApplication::processEvents();  // even a nested loop must not deliver now
        }
        --depth;
    });
    // Runs the loop until the fourth value is there, for two seconds at most, instead of relying
    // on a fixed number of rounds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return percents.size() == 4; }, 2000));
    EXPECT_EQ(percents, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(deepest, 1);
}

// One watcher for a whole list: the ids of each commit, deleted ones too,
// never at the start, never after a rollback or once cancelled.
TEST_F(WatchTest, AWatcherOfEveryProjectHearsTheIdsEachCommitChanged) {
    ProjectInfo a = makeProject("a");
    ProjectInfo b = makeProject("b");
    std::vector<std::vector<std::int64_t>> heard;
    // Gets ids only, not project values, so it can also report a project that no longer exists.
    auto sub = store().watchProjectChanges([&](const std::vector<std::int64_t>& ids) { heard.push_back(ids); });
    drain();
    EXPECT_TRUE(heard.empty()) << "nothing at the start";

    // Three commits follow before the loop runs. They must arrive as three separate lists in
    // commit order, not merged into one, with b named twice: once for its change and once for its
    // deletion.
    ASSERT_TRUE(store().updateProjectAttributes(b.id, {std::nullopt, 5, std::nullopt}));
    a.summary = "changed";
    ASSERT_TRUE(store().updateProject(a));
    ASSERT_TRUE(store().deleteProject(b.id));
    EXPECT_TRUE(heard.empty()) << "delivered inside the write";
    drain();
    EXPECT_EQ(heard, (std::vector<std::vector<std::int64_t>>{{b.id}, {a.id}, {b.id}}));

    heard.clear();
    rawSql(databaseFile(), "CREATE TRIGGER refuse BEFORE INSERT ON FileInfo BEGIN SELECT RAISE(ABORT, 'no'); END");
    FileInfo f;
    f.audioType = "mono_wav";
    f.size = 10;
    EXPECT_FALSE(store().insertFileInfo(a, f));  // rolled back
    // Queues a delivery that would certainly arrive, so the empty result shows the effect of
    // cancel and not just that of the rollback above.
    ASSERT_TRUE(store().updateProject(a));
    sub.cancel();  // drops the queued delivery too
    drain();
    EXPECT_TRUE(heard.empty());
}

// Opens nothing by itself, unlike StoreFixture, because these tests are about the state before,
// during and after the opening of the process-wide store.
class QuarnUtilTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The store and the signed-in user both outlive a test. Left as they are, an open store
        // would make the next initQuarn fail, and a user id would filter the next test's counts.
        // Closing here also comes before m_dir removes the folder with the database.
        QuarnUtil::closeQuarn();
        UserInfo::instance().clear();
    }
    QTemporaryDir m_dir;
};

TEST_F(QuarnUtilTest, EveryOperationFailsBeforeInitQuarn) {
    // Relies on each earlier test having closed the process-wide store.
    ASSERT_FALSE(QuarnUtil::isOpen());
    ProjectInfo p;
    FileInfo f;
    // finished also checks that the task was complete on return, so a call without a store fails
    // at once instead of waiting for one.
    EXPECT_FALSE(finished(QuarnUtil::searchProjects("", true, 0, "updateTime", "all")));
    EXPECT_FALSE(finished(QuarnUtil::getTotalProjectNum("", "all")));
    EXPECT_FALSE(finished(QuarnUtil::findProjectById(1)));
    EXPECT_FALSE(finished(QuarnUtil::insertProject(p)));
    EXPECT_FALSE(finished(QuarnUtil::insertFileInfo(p, f)));
    EXPECT_FALSE(finished(QuarnUtil::deleteProject(1)));
    EXPECT_FALSE(finished(QuarnUtil::getNextTransTask("u")));
    EXPECT_FALSE(finished(p.getFilesList()));
    EXPECT_FALSE(QuarnUtil::watchProjectById(1, [](const ProjectInfo&) {}));
    EXPECT_FALSE(finished(QuarnUtil::renameFileName(p, "x")));  // answers false instead of failing
}

TEST_F(QuarnUtilTest, OpensOnceAndFiltersByTheSignedInOwner) {
    EXPECT_FALSE(finished(QuarnUtil::initQuarn("")));  // no support folder: nothing at the top of the disk
    EXPECT_FALSE(QuarnUtil::isOpen());
    ASSERT_TRUE(finished(QuarnUtil::initQuarn(m_dir.path())));
    EXPECT_TRUE(QFileInfo(m_dir.path() + "/database/default.sqlite").isFile());
    // A second opening is refused while the first is in place, and it must not leave a new folder
    // behind.
    EXPECT_FALSE(finished(QuarnUtil::initQuarn(m_dir.path() + "/elsewhere")));
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/elsewhere"));
    // One project for each of two owners and one without an owner, all named "of ...", so that the
    // key "of" matches all three and only the owner filter changes the number.
    for (const char* owner : {"u1", "u2", ""}) {
        ProjectInfo p;
        p.userId = owner;
        p.fileName = QString("of %1").arg(owner);
        p.scene = "transcribe";
        ASSERT_TRUE(finished(QuarnUtil::insertProject(p)));
    }
    struct Case {
        std::optional<QString> signedIn;
        std::int64_t expected;
    };
    // Nobody signed in and an empty id both see all 3 projects; u1 sees its own 1, and u3, who has
    // none, sees 0 and not everything.
    for (const Case& c :
         {Case{std::nullopt, 3}, Case{QString(""), 3}, Case{QString("u1"), 1}, Case{QString("u3"), 0}}) {
        UserInfo::instance().userId = c.signedIn;
        auto count = finished(QuarnUtil::getTotalProjectNum("of", "all"));
        ASSERT_TRUE(count);
        EXPECT_EQ(count.value(), c.expected) << c.signedIn.value_or("none").toStdString();
        // Uses capitals for the key to show that the list ignores case. At most three rows match,
        // so they fit on the first page and its size can be compared with the count.
        EXPECT_EQ(static_cast<std::int64_t>(
                      finished(QuarnUtil::searchProjects("OF", true, 0, "createTime", "all")).value().size()),
                  c.expected);
    }
}

// What a start finds in its support folder, and what opening it must give,
// whether the file work ran on the start's own thread or beside the steps
// before it (openInBackground, as AppMain::start does).
struct FolderCase {
    const char* name;
    // Gets the path of a support folder that does not exist yet; what it needs there it must
    // create itself.
    std::function<void(const QString& support)> prepare;
    std::int64_t projects;  // found after the opening
    // A part of the error text is enough, so the wording around it may change. When it is set,
    // projects is not looked at.
    const char* errorPart;  // nullptr: it opens
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// A library of one project, as an earlier start left it.
void libraryOfOne(const QString& support) {
    // The store is closed when this function returns, so the test that follows meets a finished
    // library on disk and no open connection.
    auto earlier = QuarnStore::open(support);
    ASSERT_TRUE(earlier) << earlier.error();
    ProjectInfo p;
    p.fileName = "kept";
    p.scene = "transcribe";
    ASSERT_TRUE(earlier.value()->insertProject(p));
}

const FolderCase kFolderCases[] = {
    {"first_start", [](const QString&) {}, 0, nullptr},
    {"library", &libraryOfOne, 1, nullptr},
    {"newer_schema",
     [](const QString& support) {
         // Starts from a valid library and changes only its version number, so nothing but the
         // version can be the reason for the refusal.
         libraryOfOne(support);
         rawSql(support + "/database/default.sqlite", "PRAGMA user_version = 2");
     },
     0, "newer version"},
    {"foreign_database",
     [](const QString& support) {
         // SQLite creates a missing database file but not the folders above it.
         ASSERT_TRUE(QDir().mkpath(support + "/database"));
         rawSql(support + "/database/default.sqlite", "CREATE TABLE notes (x)");
     },
     0, "not a database of this program"},
    {"empty_file_beside_a_recording",
     [](const QString& support) {
         ASSERT_TRUE(QDir().mkpath(support + "/database"));
         ASSERT_TRUE(QDir().mkpath(support + "/file/2025/03/14/meeting"));
         // Opening for writing creates the file with no bytes in it. SQLite takes such a file for
         // a new, empty database, so only the recording beside it tells a lost library from a
         // first start.
         QFile empty(support + "/database/default.sqlite");
         ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
         QFile recording(support + "/file/2025/03/14/meeting/meeting.wav");
         ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
         recording.write("RIFF audio");
     },
     0, "is empty although project folders remain"},
};

// Pairs each folder with both ways of opening it. The flag changes only how the opening begins;
// the expectations are the same for both.
class OpeningTest : public QuarnUtilTest, public ::testing::WithParamInterface<std::tuple<FolderCase, bool>> {};

TEST_P(OpeningTest, InTheBackgroundItEndsAsTheStepsOwnOpening) {
    const auto& [c, background] = GetParam();
    // A subfolder that is not created here, so in "first_start" even the support folder is
    // missing.
    const QString support = m_dir.path() + "/support";
    c.prepare(support);
    // Read before any opening starts, as a background opening may already be at work on the file
    // after the next step. Without a file it stays empty.
    const QByteArray before = [&] {
        QFile in(support + "/database/default.sqlite");
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();
    // Called with the same folder as initQuarn below, which then finishes the opening; errors too
    // must come out there.
    if (background) QuarnUtil::openInBackground(support);

    const Status opened = finished(QuarnUtil::initQuarn(support));
    if (c.errorPart) {
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.errorPart), std::string::npos) << opened.error();
        EXPECT_FALSE(QuarnUtil::isOpen());
        // Reads the bytes again after the refusal: neither a schema change nor an upgrade may have
        // been started on a file that is not accepted.
        QFile in(support + "/database/default.sqlite");
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), before) << "a refused file is left as it was";
        return;
    }
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(finished(QuarnUtil::getTotalProjectNum("", "all")).value(), c.projects);
    // The connection serves the GUI thread, and the read worker sees its writes.
    ProjectInfo p;
    p.fileName = "new";
    p.scene = "transcribe";
    ASSERT_TRUE(finished(QuarnUtil::insertProject(p)));
    // countProjects does not complete before it returns, so its task is awaited on the event loop;
    // finished would report it as incomplete.
    auto counted = awaitTask(QuarnUtil::countProjects("", "all", {}));
    ASSERT_TRUE(counted) << counted.error();
    // One more than the opening found: 1 after a first start, 2 for the library of one project.
    EXPECT_EQ(counted.value().count, c.projects + 1);
}

// Five folders times two ways of opening make ten tests.
INSTANTIATE_TEST_SUITE_P(Folders, OpeningTest,
                         ::testing::Combine(::testing::ValuesIn(kFolderCases), ::testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as "library_background" and "library_in_the_step",
                             // so a failure shows at once which way of opening it concerns.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_background" : "_in_the_step");
                         });

// The start opens the folder it stores as "supportPath"; should that ever be
// another folder than the one opened in the background, it is the one opened.
TEST_F(QuarnUtilTest, AnOpeningOfAnotherFolderIsNotTaken) {
    const QString elsewhere = m_dir.path() + "/elsewhere";
    // Prepares a folder that the next line does not ask for, so initQuarn has to set this opening
    // aside and open its own folder.
    QuarnUtil::openInBackground(elsewhere);
    ASSERT_TRUE(finished(QuarnUtil::initQuarn(m_dir.path())));
    EXPECT_EQ(QuarnUtil::store()->databaseFile(), m_dir.path() + "/database/default.sqlite");
    QuarnUtil::closeQuarn();
    // Its connection is gone with it: the folder opens again, in the step.
    ASSERT_TRUE(finished(QuarnUtil::initQuarn(elsewhere)));
    // Success alone would not be enough: the path shows that the second folder was opened and not
    // the first one again.
    EXPECT_EQ(QuarnUtil::store()->databaseFile(), elsewhere + "/database/default.sqlite");
}

}  // namespace
}  // namespace quarn::test
