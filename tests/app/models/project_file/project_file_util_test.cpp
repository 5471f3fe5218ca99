// Project creation with its dated folder and record, the names of a
// project's files, and the registration of its audio and transcript files,
// over a real database and real folders.
#include <QUuid>

#include <functional>

#include "app/models/project_file/project_file_util.h"
#include "app/models/tovmar/transcript_file.h"
#include "tests/app/models/project_file/project_fixture.h"
#include "tests/support/await_task.h"

namespace project_test {
namespace {

using quarn::FileInfo;
using quarn::ProjectInfo;
using tovmar::Attribute;
using tovmar::Segment;

// Creates projects through ProjectFileUtil on the fixture's real database and temporary folder,
// then reads records and files back. initProjectInfo chooses a free folder name, makes the folder
// and stores a record; the ProjectInfo it returns is then passed to the functions that name, write
// and register files, which tie each FileInfo to the project's id. Some calls change that
// ProjectInfo in place, such as its size or its name after a rename, so tests keep one copy and go
// on using it. The clock is fixed at one minute, which makes projects of the same kind compete for
// one name.
const QString kBase = "2025_03_14_09_05_内录_会议模式_录音";

// A failed creation is recorded as a test failure and gives an empty ProjectInfo, so the calling
// test runs on and its later checks may fail as a consequence.
ProjectInfo created(const QString& scene = "transcribe", const QString& mode = "meeting") {
    auto project = finished(ProjectFileUtil::initProjectInfo(scene, mode, "cn"));
    EXPECT_TRUE(project) << project.error();
    return project ? project.value() : ProjectInfo{};
}

struct CollisionCase {
    const char* name;
    std::function<void(const QString& base)> occupy;  // what already holds names in the day folder
    QString expectedName;
};

// GoogleTest finds this overload by argument lookup and shows the case's name on a failure;
// otherwise it would print the struct's raw bytes.
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

class ProjectCreation : public ProjectFixture {};
class ProjectNameCollision : public ProjectFixture, public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(ProjectNameCollision, TakesTheFirstFreeNameOfTheMinute) {
    // The day folder has to exist before the occupants are placed, since QDir::mkdir and
    // QFile::link do not create missing parents.
    QDir().mkpath(dayFolder());
    GetParam().occupy(dayFolder() + "/" + kBase);
    const ProjectInfo project = created();
    EXPECT_EQ(project.fileName, GetParam().expectedName);
    EXPECT_EQ(project.path, dayFolder() + "/" + GetParam().expectedName);
    EXPECT_TRUE(QFileInfo(project.path).isDir());
    // isDir follows links, so this second check is needed to show that the project got a folder of
    // its own and not a link to one.
    EXPECT_FALSE(QFileInfo(project.path).isSymLink());
}

// Anything holding the name counts, not just folders. The dangling link is the subtle case: an
// existence check that follows links says the name is free, yet no folder can be made there. In
// the last case both the base and "_1" are taken, so the search goes on to "_2". The lambda at the
// end turns each case's name into its test name, which is why the names use only letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Occupants, ProjectNameCollision,
    ::testing::Values(CollisionCase{"nothing", [](const QString&) {}, kBase},
                      CollisionCase{"a_folder", [](const QString& base) { QDir().mkdir(base); }, kBase + "_1"},
                      CollisionCase{"a_file", [](const QString& base) { writeAll(base, "x"); }, kBase + "_1"},
                      CollisionCase{"a_dangling_link",
                                    [](const QString& base) { QFile::link(base + "_nowhere", base); }, kBase + "_1"},
                      CollisionCase{"a_folder_and_its_first_number",
                                    [](const QString& base) {
                                        QDir().mkdir(base);
                                        writeAll(base + "_1", "x");
                                    },
                                    kBase + "_2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectCreation, ThreeStartsInOneMinuteGetThreeFoldersAndRecords) {
    UserInfo::instance().userId = "u-7";
    const ProjectInfo first = created();
    const ProjectInfo second = created();
    // Another scene gives another suffix and so another base name. Numbering belongs to the full
    // name: this third project starts without a number, and the fourth, sharing its name, gets
    // "_1".
    const ProjectInfo third = created("translation", "meeting");
    const ProjectInfo fourth = finished(ProjectFileUtil::initProjectInfo("translation", "meeting", "cn", "en")).value();
    EXPECT_EQ(first.fileName, kBase);
    EXPECT_EQ(second.fileName, kBase + "_1");
    EXPECT_EQ(third.fileName, "2025_03_14_09_05_内录_会议模式_同声转译");
    EXPECT_EQ(fourth.fileName, "2025_03_14_09_05_内录_会议模式_同声转译_1");

    const auto stored = finished(QuarnUtil::findProjectById(fourth.id));
    // Two layers are tested before the dereference: the query succeeded, and it found a project.
    ASSERT_TRUE(stored && stored.value());
    const ProjectInfo& p = *stored.value();
    EXPECT_EQ(p.userId, "u-7");
    EXPECT_EQ(p.path, fourth.path);
    EXPECT_EQ(p.scene, "translation");
    EXPECT_EQ(p.mode, "meeting");
    EXPECT_EQ(p.srcLanguage, "cn");
    EXPECT_EQ(p.transLanguage, "en");
    // The first project was made without a target language, which stays unset and is not stored as
    // an empty text.
    EXPECT_EQ(first.transLanguage, std::nullopt);
    EXPECT_EQ(QUuid::fromString(p.fileId).version(), QUuid::Random);
    EXPECT_NE(p.fileId, first.fileId);
    EXPECT_TRUE(p.summary.isEmpty() && p.orderId.isEmpty() && p.projectId.isEmpty() && p.sn.isEmpty());
    // One sum covers four counters; a single one that is not zero makes it fail.
    EXPECT_EQ(p.size + p.duration + p.transProgress + p.transferProgress, 0);
    EXPECT_FALSE(p.deleted || p.complete);
    EXPECT_TRUE(p.createTime.isValid() && p.updateTime.isValid() && p.lastOpenTime.isValid());
}

TEST_F(ProjectCreation, AFolderThatCannotBeMadeStoresNothing) {
    // A plain file named "file" in the support folder stands where the path of the day folder
    // needs a directory, so the project's folder cannot be created.
    writeAll(support() + "/file", "a file where the project root belongs");
    const auto project = finished(ProjectFileUtil::initProjectInfo("transcribe", "meeting", "cn"));
    ASSERT_FALSE(project);
    // rfind with position 0 tests for a prefix, which leaves the rest of the message, such as a
    // reason, open.
    EXPECT_EQ(project.error().rfind("Failed to create folder: " + (dayFolder() + "/" + kBase).toStdString(), 0), 0u)
        << project.error();
    // No record may remain for a folder that was never made, so the folder has to come before the
    // database entry.
    EXPECT_EQ(finished(QuarnUtil::getTotalProjectNum("", "all")).value(), 0);
}

TEST(ProjectNameSuffix, FollowsSceneAndMode) {
    // The mode gives the first part of the suffix and the scene the second, independently of each
    // other.
    EXPECT_EQ(ProjectFileUtil::nameSuffix("transcribe", "meeting"), "_会议模式_录音");
    EXPECT_EQ(ProjectFileUtil::nameSuffix("transcribe", "media"), "_音视频模式_录音");
    EXPECT_EQ(ProjectFileUtil::nameSuffix("translation", "meeting"), "_会议模式_同声转译");
    EXPECT_EQ(ProjectFileUtil::nameSuffix("translation", "media"), "_音视频模式_同声转译");
    EXPECT_EQ(ProjectFileUtil::nameSuffix("other", "media"), "_音视频模式_同声转译") << "any other scene translates";
}

// An unset type and an unknown type are different inputs: audio without a type falls back to
// ".wav", while the unknown "stereo" gets no extension at all.
struct NameCase {
    const char* kind;
    std::optional<QString> audioType;
    std::optional<QString> jsonType;
    QString expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.kind << "/" << c.audioType.value_or("-").toStdString() << "/" << c.jsonType.value_or("-").toStdString();
}

class FileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNames, FollowKindAndTypeAndTheSanitisedProjectName) {
    ProjectInfo project;
    // The space and the colon each become an underscore in the file name, giving "周会_v2_final".
    // The path set below does not show up in the results, because the function returns a bare
    // name.
    project.fileName = "周会 v2:final";
    project.path = "/p";
    EXPECT_EQ(
        ProjectFileUtil::getFileNameByProjectInfo(project, GetParam().kind, GetParam().audioType, GetParam().jsonType),
        GetParam().expected);
}

// An unknown kind or type is not an error but yields the name without an extension. The document
// kinds carry their own dot, so ".txt" is appended while "pdf" is not recognised.
INSTANTIATE_TEST_SUITE_P(
    Table, FileNames,
    ::testing::Values(NameCase{"audio", std::nullopt, std::nullopt, "周会_v2_final.wav"},
                      NameCase{"audio", "mono_wav", std::nullopt, "周会_v2_final.wav"},
                      NameCase{"audio", "mono_opus", std::nullopt, "周会_v2_final.opus"},
                      NameCase{"audio", "stereo", std::nullopt, "周会_v2_final"},
                      NameCase{"json", std::nullopt, std::nullopt, "周会_v2_final.json"},
                      NameCase{"json", std::nullopt, "ast_original", "周会_v2_final_ast_original.json"},
                      NameCase{"json", std::nullopt, "ast_translation", "周会_v2_final_ast_translation.json"},
                      NameCase{"json", std::nullopt, "original", "周会_v2_final_original.json"},
                      NameCase{"json", std::nullopt, "smooth", "周会_v2_final_smooth.json"},
                      NameCase{"json", std::nullopt, "translation", "周会_v2_final_translation.json"},
                      NameCase{"json", std::nullopt, "summary", "周会_v2_final"},
                      NameCase{".txt", std::nullopt, std::nullopt, "周会_v2_final.txt"},
                      NameCase{".docx", std::nullopt, std::nullopt, "周会_v2_final.docx"},
                      NameCase{"pdf", std::nullopt, std::nullopt, "周会_v2_final"}));

class ProjectFiles : public ProjectFixture {};

TEST_F(ProjectFiles, AudioFilesAreRegisteredWithTheirSizeOrZeroWhenMissing) {
    UserInfo::instance().userId = "u-1";
    ProjectInfo project = created();
    const QString wavPath = ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav");
    EXPECT_EQ(wavPath, project.path + "/" + kBase + ".wav");
    // The file has to be written before it is registered, because its size is read from disk at
    // that moment.
    writeAll(wavPath, QByteArray(32044, 'w'));

    // The duration comes from the caller and not from the file: these bytes are no real audio, and
    // 61000 is stored as given.
    const auto wav = finished(ProjectFileUtil::initWavAudioFile(project, 61000));
    ASSERT_TRUE(wav) << wav.error();
    const auto opus = finished(ProjectFileUtil::initOpusAudioFile(project, 61000));  // never written
    ASSERT_TRUE(opus) << opus.error();
    EXPECT_EQ(project.size, 32044) << "a WAV file counts into the project's size";

    const auto stored = finished(QuarnUtil::findByProjectInfoId(project.id)).value();
    ASSERT_EQ(stored.size(), 2u);
    const FileInfo& w = stored[0];
    EXPECT_EQ(w.fileName, kBase + ".wav");
    EXPECT_EQ(w.filePath, wavPath);
    EXPECT_EQ(w.size, 32044);
    EXPECT_EQ(w.duration, 61000);
    EXPECT_EQ(w.fileType, "audio");
    EXPECT_EQ(w.audioType, "mono_wav");
    EXPECT_EQ(w.jsonType, "");
    EXPECT_EQ(w.objectId, "");
    EXPECT_EQ(w.userId, "u-1");
    EXPECT_EQ(w.sn, "");
    EXPECT_EQ(w.project, project.id);
    EXPECT_EQ(w.createTime, m_clock.now());
    const FileInfo& o = stored[1];
    EXPECT_EQ(o.fileName, kBase + ".opus");
    EXPECT_EQ(o.audioType, "mono_opus");
    EXPECT_EQ(o.size, 0);
    // The size is raised both in the caller's copy, checked above, and in the stored project.
    EXPECT_EQ(finished(QuarnUtil::findProjectById(project.id)).value()->size, 32044);
}

TEST_F(ProjectFiles, TranscriptsAreWrittenExactlyRegisteredAndReadBack) {
    ProjectInfo project = created("translation");
    project.duration = 4200;
    // One segment with its fields set and one with nothing set, to show how absent values are
    // written and read back.
    const std::vector<Segment> segments = {
        Segment{"大家好",
                Attribute{.shorthandStart = 0, .shorthandEnd = 900, .shorthandLanguage = "cn", .isFinal = true}},
        Segment{std::nullopt, Attribute{}}};
    // Written on a pool thread: the UI thread goes on meanwhile (a five-hour
    // transcript is megabytes and a sync).
    auto writing = ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "ast_original", segments);
    // The call must return before the work is done; awaitTask then takes the task over and waits
    // for its result.
    EXPECT_FALSE(writing.isReady());
    const auto file = awaitTask(std::move(writing));
    ASSERT_TRUE(file) << file.error();
    const auto empty = awaitTask(ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "ast_translation", {}));
    ASSERT_TRUE(empty) << empty.error();

    // The exact bytes matter here. Unset fields are left out, not written as null, while
    // "is-final" is written even when false, so the second segment keeps just that one attribute.
    const QByteArray expected =
        R"([{"insert":"大家好","attributes":{"shorthand-start":0,"shorthand-end":900,"shorthand-language":"cn",)"
        R"("is-final":true}},{"attributes":{"is-final":false}}])";
    EXPECT_EQ(readAll(file.value().filePath), expected);
    EXPECT_EQ(file.value().filePath, project.path + "/" + project.fileName + "_ast_original.json");
    EXPECT_EQ(readAll(empty.value().filePath), "[]");
    EXPECT_EQ(TranscriptFile::readJsonFile(file.value().filePath), segments);
    EXPECT_TRUE(TranscriptFile::readJsonFile(empty.value().filePath).empty());

    const auto stored = finished(QuarnUtil::findByProjectInfoId(project.id)).value();
    ASSERT_EQ(stored.size(), 2u);
    // The size counts UTF-8 bytes, not characters: the three characters of "大家好" alone take nine.
    EXPECT_EQ(stored[0].size, expected.size());
    // Taken from the project's own duration, set to 4200 above, as this call has no duration
    // argument.
    EXPECT_EQ(stored[0].duration, 4200);
    EXPECT_EQ(stored[0].fileType, "json");
    EXPECT_EQ(stored[0].jsonType, "ast_original");
    EXPECT_EQ(stored[0].audioType, "");
    EXPECT_EQ(stored[0].objectId, std::nullopt);
    EXPECT_EQ(project.size, 0) << "transcripts do not count into the size";

    // A second write replaces the file and adds a record.
    ASSERT_TRUE(awaitTask(ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "ast_original", {})));
    EXPECT_EQ(readAll(file.value().filePath), "[]");
    // Two records from before plus one for the rewrite, so two of the three now point at the same
    // file.
    EXPECT_EQ(finished(QuarnUtil::findByProjectInfoId(project.id)).value().size(), 3u);
}

TEST_F(ProjectFiles, ATranscriptThatCannotBeWrittenOrStoredIsAnError) {
    ProjectInfo project = created();
    // A file cannot be opened for writing where a folder has its name, which makes the write fail
    // whatever the user's permissions.
    QDir().mkpath(project.path + "/" + project.fileName + "_smooth.json");  // a folder holds the file's name
    const auto blocked = awaitTask(ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "smooth", {}));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("initJsonFileByJsonTypeAndStruct error: ", 0), 0u) << blocked.error();

    ASSERT_TRUE(finished(QuarnUtil::deleteProject(project.id)));
    // Makes sure the folder is there, so that the write itself can work and the error comes from
    // storing the record for a deleted project.
    QDir().mkpath(project.path);
    const auto orphan = awaitTask(ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "translation", {}));
    ASSERT_FALSE(orphan) << "a project that no longer exists gets no file records";
    EXPECT_NE(orphan.error().find("no longer exists"), std::string::npos) << orphan.error();
}

TEST_F(ProjectFiles, UnreadableTranscriptsReadAsEmpty) {
    const QString dir = support() + "/t";
    // The first entry is fine and the second lacks "is-final"; one bad entry makes the whole file
    // read as empty.
    writeAll(dir + "/bad.json", R"([{"attributes":{"is-final":true}},{"attributes":{}}])");
    writeAll(dir + "/good.json", R"([{"insert":"a","attributes":{"is-final":true}}])");
    EXPECT_TRUE(TranscriptFile::readJsonFile(dir + "/bad.json").empty()) << "no partial list";
    EXPECT_TRUE(TranscriptFile::readJsonFile(dir + "/missing.json").empty());
    EXPECT_TRUE(TranscriptFile::readJsonFile(dir).empty()) << "a folder is not a file";
    EXPECT_EQ(TranscriptFile::readJsonFile(dir + "/good.json").size(), 1u);
    // readFile gives the raw text and reports a missing file as unset, whereas readJsonFile
    // returns an empty list for a missing file and for an empty transcript alike.
    EXPECT_EQ(FileUtil::readFile(dir + "/good.json", tovmar::kMaxTranscriptFileBytes),
              R"([{"insert":"a","attributes":{"is-final":true}}])");
    EXPECT_EQ(FileUtil::readFile(dir + "/missing.json", tovmar::kMaxTranscriptFileBytes), std::nullopt);
}

TEST_F(ProjectFiles, FileNamesFollowARename) {
    ProjectInfo project = created();
    writeAll(ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav"), "RIFF");
    ASSERT_TRUE(finished(ProjectFileUtil::initWavAudioFile(project, 1000)));
    // Updates the passed project too, which is why the same variable gives the new path below.
    // Folder and audio file both take the cleaned name, with the space as an underscore, and stay
    // in the same day folder.
    ASSERT_TRUE(finished(QuarnUtil::renameFileName(project, "周会 纪要")));
    EXPECT_EQ(ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav"), dayFolder() + "/周会_纪要/周会_纪要.wav");
    // Reading the content back shows that the file itself moved; readAll would return "<missing>"
    // if only the names had changed.
    EXPECT_EQ(readAll(ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav")), "RIFF");
}

}  // namespace
}  // namespace project_test
