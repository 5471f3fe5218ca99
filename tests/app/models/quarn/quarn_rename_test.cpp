// Renaming a project: folder, files and records move together, and every
// failure leaves the database and the disk as they were.
#include <QDirIterator>
#include <QTemporaryDir>

#include <map>

#include "tests/app/models/quarn/quarn_test_support.h"

namespace quarn::test {
namespace {

const QString kOldName = QString::fromUtf8("2025_03_14_09_05_内录_会议模式_录音");

class RenameTest : public StoreFixture {
public:
    void SetUp() override {
        StoreFixture::SetUp();
        m_project = makeProject(kOldName);
        addFile(m_project, kOldName + ".wav", "audio", QString("mono_wav"), QString(""), QByteArray(32044, 'w'));
        addFile(m_project, kOldName + ".opus", "audio", QString("mono_opus"), QString(""), "opus bytes");
        addFile(m_project, kOldName + "_ast_original.json", "json", QString(""), QString("ast_original"), "[]");
        writeFile(m_project.path + "/notes.txt", "unregistered");
        writeFile(m_project.path + "/extra/a.bin", QByteArray("\x00\x01\x02", 3));
    }

    static void writeFile(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Every file below the support folder but the database, with its bytes.
    std::map<QString, QByteArray> disk() const {
        std::map<QString, QByteArray> files;
        QDirIterator it(projectRoot(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            files[path.mid(projectRoot().size())] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<dir>");
        }
        return files;
    }

    std::string records() const {
        return rawScalar(databaseFile(),
                         "SELECT (SELECT group_concat(id || '|' || fileName || '|' || path || '|' || updateTime, ';') "
                         "FROM ProjectInfo) || '#' || (SELECT group_concat(id || '|' || fileName || '|' || filePath || "
                         "'|' || updateTime, ';') FROM FileInfo)");
    }

    QString dayFolder() const { return QFileInfo(m_project.path).absolutePath(); }

    ProjectInfo m_project;
};

TEST_F(RenameTest, MovesFolderFilesAndRecordsToTheCleanedName) {
    const QDateTime before = m_project.updateTime;
    ASSERT_TRUE(store().renameFileName(m_project, "my meeting"));

    const QString folder = dayFolder() + "/my_meeting";
    EXPECT_EQ(m_project.fileName, "my meeting");  // the name as typed
    EXPECT_EQ(m_project.path, folder);
    EXPECT_GT(m_project.updateTime, before);
    EXPECT_FALSE(QFileInfo::exists(dayFolder() + "/" + kOldName));
    const std::map<QString, QByteArray> expected = {
        {"/2025/03/14/my_meeting", "<dir>"},
        {"/2025/03/14/my_meeting/my_meeting.wav", QByteArray(32044, 'w')},
        {"/2025/03/14/my_meeting/my_meeting.opus", "opus bytes"},
        {"/2025/03/14/my_meeting/my_meeting_ast_original.json", "[]"},
        {"/2025/03/14/my_meeting/notes.txt", "unregistered"},
        {"/2025/03/14/my_meeting/extra", "<dir>"},
        {"/2025/03/14/my_meeting/extra/a.bin", QByteArray("\x00\x01\x02", 3)},
    };
    auto files = disk();
    files.erase("/2025");
    files.erase("/2025/03");
    files.erase("/2025/03/14");
    EXPECT_EQ(files, expected);

    const ProjectInfo stored = *store().findProjectById(m_project.id).value();
    EXPECT_EQ(stored.fileName, "my meeting");
    EXPECT_EQ(stored.path, folder);
    EXPECT_EQ(stored.size, 32044);
    std::vector<std::string> stems;
    const auto storedFiles = store().findByProjectInfoId(m_project.id);
    ASSERT_TRUE(storedFiles);
    for (const FileInfo& f : storedFiles.value()) {
        EXPECT_EQ(f.filePath, folder + "/" + f.fileName);
        EXPECT_GT(f.updateTime, before);
        stems.push_back(f.fileName.toStdString());
    }
    EXPECT_EQ(stems, (std::vector<std::string>{"my_meeting.wav", "my_meeting.opus", "my_meeting_ast_original.json"}));
}

struct FailureCase {
    const char* name;
    const char* newName;
    std::function<void(RenameTest&)> arrange;
};

class RenameFailure : public RenameTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RenameFailure, LeavesDatabaseAndDiskAsTheyWere) {
    GetParam().arrange(*this);
    const auto diskBefore = disk();
    const auto recordsBefore = records();
    ProjectInfo caller = m_project;
    EXPECT_FALSE(store().renameFileName(caller, QString::fromUtf8(GetParam().newName)));
    EXPECT_EQ(disk(), diskBefore);
    EXPECT_EQ(records(), recordsBefore);
    EXPECT_EQ(caller.fileName, m_project.fileName);
    EXPECT_EQ(caller.path, m_project.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenameFailure,
    ::testing::Values(
        FailureCase{"registered_file_missing", "renamed",
                    [](RenameTest& t) { QFile::remove(t.m_project.path + "/" + kOldName + ".opus"); }},
        FailureCase{"folder_removed_behind_our_back", "renamed",
                    [](RenameTest& t) { QDir(t.m_project.path).removeRecursively(); }},
        FailureCase{"sibling_folder_exists", "renamed",
                    [](RenameTest& t) {
                        QDir().mkpath(t.dayFolder() + "/renamed");
                        RenameTest::writeFile(t.dayFolder() + "/renamed/theirs.txt", "keep");
                    }},
        FailureCase{"sibling_file_exists", "renamed",
                    [](RenameTest& t) { RenameTest::writeFile(t.dayFolder() + "/renamed", "a file"); }},
        FailureCase{"dot", ".", [](RenameTest&) {}}, FailureCase{"dot_dot", "..", [](RenameTest&) {}},
        FailureCase{"slashes_become_one_name_that_exists", "a/b",
                    [](RenameTest& t) { QDir().mkpath(t.dayFolder() + "/a_b"); }},
        FailureCase{"project_deleted_meanwhile", "renamed",
                    [](RenameTest& t) { ASSERT_TRUE(t.store().deleteProject(t.m_project.id)); }},
        FailureCase{"stored_folder_outside_the_root", "renamed",
                    [](RenameTest& t) {
                        static QTemporaryDir outside;
                        ProjectInfo moved = *t.store().findProjectById(t.m_project.id).value();
                        moved.path = outside.path();
                        ASSERT_TRUE(t.store().updateProject(moved));
                    }},
        FailureCase{"stored_file_name_reaches_out", "renamed",
                    [](RenameTest& t) {
                        RenameTest::writeFile(t.dayFolder() + "/outside.wav", "not ours");
                        rawSql(t.databaseFile(),
                               "UPDATE FileInfo SET fileName = '../outside.wav' WHERE audioType = 'mono_wav'");
                    }},
        FailureCase{"json_type_with_separators", "renamed",
                    [](RenameTest& t) {
                        rawSql(t.databaseFile(),
                               "UPDATE FileInfo SET jsonType = '../../escaped' WHERE fileType = 'json'");
                    }},
        FailureCase{"database_refuses_the_write", "renamed",
                    [](RenameTest& t) {
                        rawSql(t.databaseFile(),
                               "CREATE TRIGGER refuse BEFORE UPDATE ON FileInfo BEGIN SELECT RAISE(ABORT, 'refused'); "
                               "END");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn::test
