// The start-up recovery of recordings left incomplete: the audio files made
// whole, the records, duration and size, the transcripts from the journal;
// a project without audio removed; and a second run that changes nothing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/l10n/app_localizations.h"
#include "app/main/startup_sequence.h"
#include "app/models/project_file/project_file_util.h"
#include "app/pages/file/file_row.h"
#include "app/pages/file/file_texts.h"
#include "app/services/recording/recording_recovery.h"
#include "app/services/recording/transcript_journal.h"
#include "tests/app/models/project_file/project_fixture.h"
#include "tests/support/await_task.h"

namespace recovery_test {
namespace {

using project_test::finished;
using project_test::readAll;
using project_test::writeAll;
using quarn::ProjectInfo;
using tovmar::Segment;

// Where the audio starts in a file laid out as openedWavHeader does it, and so also the part of a
// file's size that is not audio.
constexpr int kRecoveryHeader = 44;

// The header the host writes when it opens the file: sizes still zero.
QByteArray openedWavHeader() {
    // The length is passed because the zero bytes would otherwise end the string. The data size in
    // the last four bytes is what repair has to fill in once audio follows.
    QByteArray h("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
    return h;
}

// Reads a little-endian number from its highest byte down: 00 FA 00 00 gives 0xFA00 = 64000. The
// quint8 cast keeps a byte above 0x7F from being sign-extended over the higher bits. The caller
// makes sure that four bytes exist at the offset.
quint32 u32At(const QByteArray& bytes, int at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

// A record is a two-byte length, high byte first, and then that many bytes: 1276 is stored as 04
// FC, and the record takes 1278 bytes in the file.
QByteArray opusRecord(int length, char fill = 'o') {
    QByteArray r;
    r.append(char(length >> 8));
    r.append(char(length & 0xFF));
    r.append(QByteArray(length, fill));
    return r;
}

// Two calls with the same text give equal segments, so the tests use it both for what goes into a
// journal and for what they expect back.
Segment recoveryPiece(const QString& text) {
    Segment s;
    s.insert = text;
    s.attributes.isFinal = true;
    s.attributes.color = QStringLiteral("#00040A");
    return s;
}

// dataBytes is what the repair must return, the audio without header or half frame; sizeAfter is
// the whole file on disk afterwards. A null array and an empty one differ here: only null means
// that no file is written.
struct WavRepairCase {
    const char* name;
    QByteArray bytes;  // the whole file; null for no file
    std::int64_t dataBytes;
    qint64 sizeAfter;
};

// gtest finds this through the namespace of the type. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const WavRepairCase& c, std::ostream* os) { *os << c.name; }

class WavRepair : public ::testing::TestWithParam<WavRepairCase> {
protected:
    QTemporaryDir m_dir;
};

TEST_P(WavRepair, TheHeaderTellsTheWholeFramesThere) {
    const QString path = m_dir.filePath("a.wav");
    if (!GetParam().bytes.isNull()) writeAll(path, GetParam().bytes);
    // The second pass runs on the file the first one repaired and must report the same byte count,
    // since recovery can meet the same file again on a later start.
    for (int run = 0; run < 2; ++run) {
        const auto repaired = live::repairWavFile(path);
        ASSERT_TRUE(repaired.isOk()) << repaired.error();
        EXPECT_EQ(repaired.value(), GetParam().dataBytes);
    }
    if (GetParam().bytes.isNull()) {
        // Repairing a missing file succeeds with 0 bytes and must not leave a new file behind.
        EXPECT_FALSE(QFile::exists(path));
        return;
    }
    const QByteArray after = readAll(path);
    EXPECT_EQ(after.size(), GetParam().sizeAfter);
    if (GetParam().dataBytes == 0) {
        EXPECT_EQ(after, GetParam().bytes) << "a file without audio is left as it is";
        return;
    }
    EXPECT_EQ(after.left(4), "RIFF");
    EXPECT_EQ(after.mid(8, 8), "WAVEfmt ");
    // The RIFF size leaves out its own first 8 bytes: for 64000 bytes of audio it is 64036 in a
    // file of 64044.
    EXPECT_EQ(u32At(after, 4), quint32(36 + GetParam().dataBytes));
    EXPECT_EQ(after.mid(36, 4), "data");
    EXPECT_EQ(u32At(after, 40), quint32(GetParam().dataBytes));
    // In the torn header case the file holds no rate at all, so this value can only come from a
    // header the repair wrote anew.
    EXPECT_EQ(u32At(after, 24), 16000u);
    // Comparing at the same offset before and after also catches a header that was inserted in
    // front, which would shift the audio.
    EXPECT_EQ(after.mid(kRecoveryHeader, 6), GetParam().bytes.mid(kRecoveryHeader, 6)) << "the audio is untouched";
}

// A 16 bit mono frame is 2 bytes, so 3201 bytes of audio are cut to 3200. The torn header has 20
// zero bytes and 3224 others; the first 44 bytes count as header whatever they hold, which leaves
// 3200 of audio.
INSTANTIATE_TEST_SUITE_P(
    Files, WavRepair,
    ::testing::Values(WavRepairCase{"killed_while_recording", openedWavHeader() + QByteArray(64000, 'p'), 64000, 64044},
                      WavRepairCase{"a_half_frame_at_the_end", openedWavHeader() + QByteArray(3201, 'p'), 3200, 3244},
                      WavRepairCase{"a_torn_header", QByteArray(20, '\0') + QByteArray(24 + 3200, 'p'), 3200, 3244},
                      WavRepairCase{"shorter_than_its_header", QByteArray(30, 'x'), 0, 30},
                      WavRepairCase{"only_its_header", openedWavHeader(), 0, 44},
                      WavRepairCase{"no_file", QByteArray(), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpusTrim, ATornLastRecordIsCutAndNothingElse) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.opus");
    const QByteArray whole = opusRecord(60) + opusRecord(61) + opusRecord(1276);
    // Records on and across the file's 1 MiB read blocks, the last one torn.
    QByteArray many;
    std::int64_t manyRecords = 0;
    // The lengths run from 40 to 1276 and start over, so record boundaries fall at changing
    // offsets against the blocks. The loop stops once the data reaches 3 MiB, and manyRecords
    // counts the whole records on the way.
    for (int n = 0; many.size() < (3 << 20); ++n, ++manyRecords) many += opusRecord(40 + n % 1237);
    struct Row {
        const char* name;
        QByteArray bytes;
        std::int64_t records;
        QByteArray after;
    };
    // The torn packet keeps its two length bytes and 28 of its 70; the one across blocks keeps 498
    // of 900. In both, the file must end where the last whole record does.
    const std::vector<Row> rows{
        {"whole", whole, 3, whole},
        {"torn_packet", whole + opusRecord(70).left(30), 3, whole},
        {"torn_length", whole + QByteArray(1, '\0'), 3, whole},
        // A length no packet has: what follows may be audio, so it stays.
        {"not_a_record", whole + QByteArray("\xff\xff", 2) + opusRecord(50), 3,
         whole + QByteArray("\xff\xff", 2) + opusRecord(50)},
        {"empty", QByteArray(""), 0, QByteArray("")},
        {"across_read_blocks", many + opusRecord(900).left(500), manyRecords, many},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeAll(path, row.bytes);
        const auto trimmed = live::trimOpusFile(path);
        ASSERT_TRUE(trimmed.isOk()) << trimmed.error();
        EXPECT_EQ(trimmed.value(), row.records);
        EXPECT_EQ(readAll(path), row.after);
    }
    // A recording may have no Opus file, so a missing one counts as zero records rather than as an
    // error.
    const auto missing = live::trimOpusFile(dir.filePath("none.opus"));
    ASSERT_TRUE(missing.isOk());
    EXPECT_EQ(missing.value(), 0);
}

class RecoveryTest : public project_test::ProjectFixture {
protected:
    // markRecording is static, so a mark outlives the fixture object. Left in place, it could make
    // recovery pass over a project of a later test that gets the same id.
    void TearDown() override {
        for (std::int64_t id : marked) live::RecordingRecovery::markRecording(id, false);
        ProjectFixture::TearDown();
    }
    // A project as the card created it, with what a killed recording left.
    ProjectInfo killed(const QString& scene, qint64 pcmBytes, int opusRecords) {
        auto created = finished(ProjectFileUtil::initProjectInfo(scene, "meeting", "cn"));
        // The method returns a value, and gtest's ASSERT macros work only in functions that return
        // void.
        EXPECT_TRUE(created.isOk());
        const ProjectInfo project = created.value();
        if (pcmBytes >= 0) writeAll(wav(project), openedWavHeader() + QByteArray(pcmBytes, 'p'));
        QByteArray opus;
        for (int i = 0; i < opusRecords; ++i) opus += opusRecord(60);
        // The added byte is half of a length field, so each Opus file made here ends in a torn
        // record that recovery has to cut.
        if (opusRecords >= 0) writeAll(ProjectFileUtil::getAudioAbsolutePath(project, "mono_opus"), opus + "\x01");
        return project;
    }
    static QString wav(const ProjectInfo& p) { return ProjectFileUtil::getAudioAbsolutePath(p, "mono_wav"); }
    // A failed lookup and a project that is not there both come back as nullopt, so a test that
    // expects a project also fails when the query does.
    static std::optional<ProjectInfo> stored(std::int64_t id) {
        auto found = finished(QuarnUtil::findProjectById(id));
        return found.isOk() ? found.value() : std::nullopt;
    }
    static std::vector<quarn::FileInfo> recordsOf(std::int64_t id) {
        return finished(QuarnUtil::findByProjectInfoId(id)).value();
    }
    // A transcript that does not decode fails the test here and then reads as empty. A caller that
    // expects an empty list therefore also proves that the file is a valid transcript.
    static std::vector<Segment> transcriptOf(const ProjectInfo& p, const QString& type) {
        const QString name = ProjectFileUtil::getFileNameByProjectInfo(p, "json", std::nullopt, type);
        auto decoded = tovmar::decodeTranscript(readAll(QDir(p.path).filePath(name)).toStdString());
        EXPECT_TRUE(decoded.isOk()) << type.toStdString();
        return decoded.isOk() ? decoded.value() : std::vector<Segment>{};
    }
    // Ids a test has marked as recording. Add each one next to its markRecording call so that
    // TearDown can clear it.
    std::vector<std::int64_t> marked;
};

TEST_F(RecoveryTest, KilledRecordingsCompleteWithTheirAudioAndTranscriptsAndASecondRunChangesNothing) {
    // One second of this audio is 32000 bytes. The 80001 bytes here are two and a half seconds
    // plus half a frame, so both the cut to whole frames and the rounding of the duration show.
    const ProjectInfo transcription = killed("transcribe", 2 * 32000 + 16001, 50);
    const ProjectInfo translation = killed("translation", 32000, 25);
    {
        // The block destroys both journals before recovery runs, so their files are no longer held
        // open. They stay on disk, which is where recovery gets the text from.
        TranscriptJournal journal;
        ASSERT_TRUE(journal.open(transcription.path, {"ast_original"}, true));
        journal.sync("ast_original", {recoveryPiece("你好。"), recoveryPiece("再见。")});
        TranscriptJournal second;
        ASSERT_TRUE(second.open(translation.path, {"ast_original", "ast_translation"}, true));
        second.sync("ast_original", {recoveryPiece("早上好。")});
        second.sync("ast_translation", {recoveryPiece(" Good morning.")});
    }

    const auto outcome = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(outcome.recovered, 2);
    EXPECT_EQ(outcome.failed, 0);

    const auto first = stored(transcription.id);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->complete);
    EXPECT_EQ(first->duration, 2000) << "whole seconds of the data, as the host counts";
    EXPECT_EQ(first->size, QFileInfo(wav(transcription)).size());
    EXPECT_EQ(first->size, kRecoveryHeader + 2 * 32000 + 16000) << "the half frame is gone, the audio is not";
    EXPECT_EQ(first->summary, "你好。再见。");
    EXPECT_EQ(first->transProgress, 0);
    EXPECT_EQ(recordsOf(transcription.id).size(), 3u);
    EXPECT_EQ(transcriptOf(*first, "ast_original"),
              (std::vector<Segment>{recoveryPiece("你好。"), recoveryPiece("再见。")}));
    // Each record is 60 bytes and its 2 length bytes, so 50 of them make 3100.
    EXPECT_EQ(QFileInfo(ProjectFileUtil::getAudioAbsolutePath(*first, "mono_opus")).size(), 50 * 62)
        << "the torn Opus record is cut";
    // The journal goes once its text is in the transcript files.
    EXPECT_FALSE(QFile::exists(TranscriptJournal::pathIn(transcription.path)));

    const auto second = stored(translation.id);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->complete);
    EXPECT_EQ(second->duration, 1000);
    // One more than the transcription has, because a translation keeps two transcripts.
    EXPECT_EQ(recordsOf(translation.id).size(), 4u);
    EXPECT_EQ(transcriptOf(*second, "ast_translation"), std::vector<Segment>{recoveryPiece(" Good morning.")});

    // The bytes are kept before the second run, so that a header written again with other values
    // would show even if the size stayed the same.
    const QByteArray wavBefore = readAll(wav(transcription));
    const auto again = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(again.recovered + again.removed + again.failed, 0);
    EXPECT_EQ(recordsOf(transcription.id).size(), 3u);
    EXPECT_EQ(stored(transcription.id)->size, first->size);
    EXPECT_EQ(readAll(wav(transcription)), wavBefore);
}

TEST_F(RecoveryTest, WithoutAJournalTheTranscriptsAreEmptyListsAndASaveCutShortGetsOnlyItsMissingRecords) {
    ProjectInfo project = killed("translation", 3 * 32000, 75);
    // The save had registered the WAV before it stopped.
    ASSERT_TRUE(live::repairWavFile(wav(project)).isOk());
    // The 96000 bytes are 3 seconds, hence 3000 ms. This leaves the project with its WAV record
    // but without the others and still incomplete.
    ASSERT_TRUE(finished(ProjectFileUtil::initWavAudioFile(project, 3000)).isOk());
    const auto outcome = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(outcome.recovered, 1);
    const auto after = stored(project.id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->complete);
    // With no text to take a summary from, the project gets this fixed phrase.
    EXPECT_EQ(after->summary, "暂无转写");
    // The size is 96044. Adding the WAV again on top of the record already there would double it.
    EXPECT_EQ(after->size, kRecoveryHeader + 3 * 32000) << "the WAV counted once";
    const auto records = recordsOf(project.id);
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& f) { return f.audioType == "mono_wav"; }),
              1);
    EXPECT_TRUE(transcriptOf(*after, "ast_original").empty());
    EXPECT_TRUE(transcriptOf(*after, "ast_translation").empty());
}

TEST_F(RecoveryTest, WithoutAudioTheProjectGoesButAudioUnderAnotherNameAndARecordingNowStay) {
    // This one has files, a bare WAV header and an Opus file with only a torn byte, while the next
    // has none. Neither holds any audio, so both must go.
    const ProjectInfo empty = killed("transcribe", 0, 0);
    const ProjectInfo nothing = killed("transcribe", -1, -1);
    const ProjectInfo renamed = killed("transcribe", -1, -1);
    // The name is not the one the project expects, so recovery cannot complete it from here, yet
    // removing the folder would destroy real audio.
    writeAll(QDir(renamed.path).filePath("old name.wav"), openedWavHeader() + QByteArray(32000, 'p'));
    const ProjectInfo recording = killed("transcribe", 32000, 25);
    // The mark has to be set before the run. Without it this project looks just like a killed one
    // and would be recovered.
    live::RecordingRecovery::markRecording(recording.id, true);
    marked.push_back(recording.id);

    const auto outcome = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(outcome.removed, 2);
    EXPECT_EQ(outcome.recovered, 0);
    EXPECT_FALSE(stored(empty.id));
    EXPECT_FALSE(QFileInfo::exists(empty.path));
    EXPECT_FALSE(stored(nothing.id));
    ASSERT_TRUE(stored(renamed.id));
    EXPECT_TRUE(QFileInfo::exists(QDir(renamed.path).filePath("old name.wav")));
    const auto untouched = stored(recording.id);
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(untouched->complete);
    EXPECT_TRUE(recordsOf(recording.id).empty());
    // A repaired header would hold 32000 here. Zero shows that recovery did not write to the file.
    EXPECT_EQ(u32At(readAll(wav(recording)), 40), 0u) << "its file is the host's while it records";
}

// The window the start-up step's toasts go to, and the step itself.
class StartupToasts {
public:
    // The overlay is shared by the whole process, so anything an earlier test left in it is
    // cleared before this window's root is installed. m_root belongs to m_window as its child and
    // is never deleted here.
    StartupToasts() {
        ThemeUtil::buildTheme();
        OverlayLayer::resetForTesting();
        m_window.resize(1100, 668);
        m_root = new QWidget(&m_window);
        m_root->setGeometry(0, 0, 1100, 668);
        m_window.show();
        OverlayLayer::install(m_root);
    }
    // The body runs before the members are destroyed, so the overlay lets go of m_root while the
    // widget still exists.
    ~StartupToasts() { OverlayLayer::resetForTesting(); }
    // Runs the step "recordingRecovery"; false when it is missing or fails.
    bool runStep() {
        // The list is kept in a local because the iterator found below points into it.
        const auto steps = StartupSequence::standardSteps();
        const auto step =
            std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.name == "recordingRecovery"; });
        return step != steps.end() && awaitTask(step->run()).isOk();
    }
    // Reads only the direct children of the root named "toast", in child order, which lets a test
    // compare several toasts as one list.
    QStringList shown() const {
        QStringList out;
        for (QWidget* w : m_root->findChildren<QWidget*>("toast", Qt::FindDirectChildrenOnly))
            out << w->property("text").toString();
        return out;
    }
    QWidget* root() const { return m_root; }

private:
    QWidget m_window;
    QWidget* m_root = nullptr;
};

TEST_F(RecoveryTest, TheStartupStepNamesHowManyWereRecoveredOnceTheWindowIsDrawn) {
    killed("transcribe", 32000, 25);
    killed("transcribe", 64000, 50);
    StartupToasts toasts;
    EXPECT_TRUE(toasts.runStep());
    EXPECT_TRUE(toasts.shown().isEmpty()) << "nothing before the first frame";
    // Stands in for the first drawn frame: the step only queues its toast, and this call runs what
    // is queued.
    startup::runPostFrameCallbacks();
    EXPECT_EQ(toasts.shown(), QStringList{AppLocalizations::current().recordingsRecovered(2)});
    // The expected text above comes from the same localized call, so this checks on its own that
    // the number really appears in it.
    EXPECT_TRUE(toasts.shown().first().contains("2"));
    // Good news: the success look, not the warning's.
    EXPECT_EQ(toasts.root()->findChild<QWidget*>("toast")->property("icon").toString(),
              "assets/icons/common/icon_success.png");
    // A second start has nothing to tell.
    EXPECT_TRUE(toasts.runStep());
    startup::runPostFrameCallbacks();
    // The toast from the first start is still in the list, so a count of 1 means that the second
    // start added none.
    EXPECT_EQ(toasts.shown().size(), 1);
}

TEST_F(RecoveryTest, AStartWhereARecoveryFailsSaysHowManyWaitAndWhyAndTheLibraryShowsThemWaiting) {
    const ProjectInfo failing = killed("transcribe", 32000, 25);
    killed("transcribe", 64000, 50);
    // Where the transcript goes a folder stands: the write fails.
    const QString blocked = QDir(failing.path)
                                .filePath(ProjectFileUtil::getFileNameByProjectInfo(failing, "json", std::nullopt,
                                                                                    QStringLiteral("ast_original")));
    // A folder with something in it can be neither opened as a file nor replaced by renaming a
    // file over it, so the write fails however it is done.
    ASSERT_TRUE(QDir().mkpath(blocked + "/x"));
    StartupToasts toasts;
    // The step succeeds although one recording could not be recovered; the failure is told in a
    // toast and does not fail the start.
    EXPECT_TRUE(toasts.runStep());
    startup::runPostFrameCallbacks();
    const AppLocalizations& l = AppLocalizations::current();
    // One run gives two toasts, the success first and then the failure with its reason.
    EXPECT_EQ(toasts.shown(),
              (QStringList{l.recordingsRecovered(1), l.recordingsNotRecovered(1, l.recoveryFailureReason(false))}));
    const auto waiting = stored(failing.id);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->complete) << "kept for the next start";
    EXPECT_TRUE(QFileInfo(wav(failing)).size() > 32000) << "its audio is kept";
    // The library row says it waits rather than show an empty recording.
    const FileRow row(*waiting);
    EXPECT_EQ(file_text::rowSummary(row.summary, row.complete), l.recordingAwaitingRecovery());
    // While the project is incomplete the row ignores the length passed in and shows the waiting
    // text instead.
    EXPECT_EQ(file_text::rowLength("00:00", row.size, row.complete), l.awaitingRecoveryShort());

    // With the folder gone the same project can be written, so the next run picks it up again
    // because it was left incomplete.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    EXPECT_TRUE(toasts.runStep());
    startup::runPostFrameCallbacks();
    EXPECT_EQ(toasts.shown().last(), l.recordingsRecovered(1)) << "the next start finishes it";
    const auto done = stored(failing.id);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->complete);
    const FileRow finishedRow(*done);
    EXPECT_EQ(file_text::rowLength("00:01", finishedRow.size, finishedRow.complete),
              "00:01 / " + file_text::sizeText(finishedRow.size));
}

TEST_F(RecoveryTest, WithoutUsableAudioAJournalKeepsTheFolderAndItsText) {
    const ProjectInfo project = killed("transcribe", -1, -1);
    writeAll(wav(project), QByteArray(30, 'x'));  // shorter than its header, and no Opus file
    {
        TranscriptJournal journal;
        ASSERT_TRUE(journal.open(project.path, {"ast_original"}, true));
        journal.sync("ast_original", {recoveryPiece("留下的话。")});
    }
    const auto outcome = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(outcome.removed, 0);
    // Text in the journal is enough to keep a project: it counts as recovered, where one with
    // neither audio nor journal is removed.
    EXPECT_EQ(outcome.recovered, 1);
    const auto after = stored(project.id);
    ASSERT_TRUE(after) << "the project stays";
    EXPECT_TRUE(after->complete);
    EXPECT_EQ(readAll(wav(project)), QByteArray(30, 'x')) << "the audio file is left as it is";
    EXPECT_EQ(transcriptOf(*after, "ast_original"), std::vector<Segment>{recoveryPiece("留下的话。")});
    EXPECT_EQ(after->summary, "留下的话。");
}

TEST_F(RecoveryTest, ACompleteProjectWithAnEmptiedTranscriptGetsItBackFromItsJournal) {
    const ProjectInfo emptied = killed("transcribe", 32000, 25);
    const ProjectInfo edited = killed("transcribe", 32000, 25);
    const ProjectInfo unreadable = killed("transcribe", 32000, 25);
    // This first run makes all three projects complete, so that the second one tests what recovery
    // does for finished projects and not for killed ones.
    ASSERT_EQ(awaitTask(live::RecordingRecovery::run()).recovered, 3);
    const auto transcriptPath = [](const ProjectInfo& p) {
        return QDir(p.path).filePath(
            ProjectFileUtil::getFileNameByProjectInfo(p, "json", std::nullopt, QStringLiteral("ast_original")));
    };
    const std::vector<Segment> spoken{recoveryPiece("第一句。"), recoveryPiece("第二句。")};
    // The journals are written after the projects were completed, as if they had been left over
    // from a save. The unreadable project gets a broken one further down.
    for (const ProjectInfo* p : {&emptied, &edited}) {
        TranscriptJournal journal;
        ASSERT_TRUE(journal.open(p->path, {"ast_original"}, true));
        journal.sync("ast_original", spoken);
    }
    // What a save on a full disk left behind, a transcript the user has
    // changed since, and a journal that cannot be read.
    writeAll(transcriptPath(emptied), "");
    // It goes through the real encoder, so the file decodes. That is what sets it apart from the
    // emptied transcript, which has no bytes at all.
    const QByteArray changed = QByteArray::fromStdString(tovmar::encodeTranscript({recoveryPiece("改过的。")}));
    writeAll(transcriptPath(edited), changed);
    writeAll(transcriptPath(unreadable), "");
    writeAll(TranscriptJournal::pathIn(unreadable.path), "not a journal");

    const auto outcome = awaitTask(live::RecordingRecovery::run());
    // Only the emptied project counts. The edited one has nothing to restore, and an unreadable
    // journal is not reported as a failure.
    EXPECT_EQ(outcome.recovered, 1);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_EQ(transcriptOf(emptied, "ast_original"), spoken);
    EXPECT_FALSE(QFile::exists(TranscriptJournal::pathIn(emptied.path))) << "its text is back in place";
    const auto records = recordsOf(emptied.id);
    const auto record =
        std::find_if(records.begin(), records.end(), [](const auto& f) { return f.jsonType == "ast_original"; });
    ASSERT_NE(record, records.end());
    // The size in the record has to follow the restored file, since the transcript has grown from
    // what it was before.
    EXPECT_EQ(record->size, QFileInfo(transcriptPath(emptied)).size());
    EXPECT_EQ(readAll(transcriptPath(edited)), changed) << "a transcript that reads is never replaced";
    // The transcript here reads well, so its journal is no longer needed and is removed without
    // being used.
    EXPECT_FALSE(QFile::exists(TranscriptJournal::pathIn(edited.path)));
    EXPECT_EQ(readAll(TranscriptJournal::pathIn(unreadable.path)), "not a journal") << "the only copy is kept";

    // The unreadable journal is still there, and a further run must pass over it again without
    // counting it.
    const auto again = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(again.recovered + again.removed + again.failed, 0);
}

}  // namespace
}  // namespace recovery_test
