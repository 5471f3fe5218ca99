// The live save and the start-up recovery store a recording through one
// path: for the same audio and the same spoken pieces they leave the same
// records, the same transcript files and the same complete project.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <tuple>

#include "app/models/project_file/project_file_util.h"
#include "app/services/recording/live_recording.h"
#include "app/services/recording/recording_recovery.h"
#include "app/services/recording/transcript_journal.h"
#include "tests/app/models/project_file/project_fixture.h"
#include "tests/support/await_task.h"

namespace store_test {
namespace {

using namespace project_test;
using quarn::ProjectInfo;
using tovmar::Segment;

// A WAV header as the host leaves it once it has closed the file.
QByteArray closedWav(quint32 dataBytes) {
    QByteArray h("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = char(((36 + dataBytes) >> (8 * i)) & 0xFF);
        h[40 + i] = char((dataBytes >> (8 * i)) & 0xFF);
    }
    return h + QByteArray(int(dataBytes), 'p');
}

// Whole 60-byte packets, each after its 2-byte length.
QByteArray opusPackets(int count) { return (QByteArray("\0\x3c", 2) + QByteArray(60, 'o')).repeated(count); }

// The pieces a session turns final, in its final colour.
std::vector<Segment> finals(std::initializer_list<const char*> texts) {
    std::vector<Segment> pieces;
    for (const char* text : texts) {
        Segment& piece = pieces.emplace_back();
        piece.insert = QString::fromUtf8(text);
        piece.attributes.isFinal = true;
        piece.attributes.color = QStringLiteral("#00040A");
    }
    return pieces;
}

struct SameRecordsCase {
    const char* name;
    const char* scene;
    bool enableTrans;
    std::vector<live::TranscriptFile> transcripts;
};

void PrintTo(const SameRecordsCase& c, std::ostream* os) { *os << c.name; }

// What a stored record says, its name taken relative to its project's.
using RecordShape = std::tuple<QString, QString, QString, QString, std::int64_t, std::int64_t>;

class SameRecords : public project_test::ProjectFixture, public ::testing::WithParamInterface<SameRecordsCase> {
protected:
    // A project as the card created it, with the audio of a 2 s recording.
    ProjectInfo recorded() {
        auto created = finished(ProjectFileUtil::initProjectInfo(GetParam().scene, "meeting", "cn"));
        EXPECT_TRUE(created.isOk());
        const ProjectInfo project = created.value();
        writeAll(ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav"), closedWav(2 * 32000));
        writeAll(ProjectFileUtil::getAudioAbsolutePath(project, "mono_opus"), opusPackets(50));
        return project;
    }
    QStringList jsonTypes() const {
        QStringList types;
        for (const auto& file : GetParam().transcripts) types << file.jsonType;
        return types;
    }
    void journal(TranscriptJournal& journal) const {
        for (const auto& file : GetParam().transcripts) journal.sync(file.jsonType, file.segments);
    }
    static std::vector<RecordShape> recordsOf(const ProjectInfo& project) {
        std::vector<RecordShape> shapes;
        const auto records = finished(QuarnUtil::findByProjectInfoId(project.id));
        EXPECT_TRUE(records.isOk());
        if (!records.isOk()) return shapes;
        for (const quarn::FileInfo& f : records.value()) {
            shapes.emplace_back(f.fileName.mid(project.fileName.size()), f.fileType, f.audioType.value_or(""),
                                f.jsonType.value_or(""), f.size, f.duration.value_or(-1));
        }
        std::sort(shapes.begin(), shapes.end());
        return shapes;
    }
    static ProjectInfo stored(std::int64_t id) { return *finished(QuarnUtil::findProjectById(id)).value(); }
};

TEST_P(SameRecords, TheLiveSaveAndTheRecoveryStoreTheSameRecordsForTheSameRecording) {
    ProjectInfo saved = recorded();
    const ProjectInfo killed = recorded();
    ASSERT_NE(saved.id, killed.id);

    // The live session: journaled while recording, saved at its end.
    auto open = live::LiveRecording::begin(saved.id, saved.path, jsonTypes(), GetParam().enableTrans);
    journal(*open);
    live::LiveRecording::stopped(saved.id);
    live::RecordingStore::Content content;
    content.durationMs = 2000;
    content.enableTrans = GetParam().enableTrans;
    content.transcripts = GetParam().transcripts;
    ASSERT_TRUE(awaitTask(live::LiveRecording::save("storeTest", saved, content, open)));

    // The same recording killed before its save: the recovery finishes it.
    {
        TranscriptJournal left;
        ASSERT_TRUE(left.open(killed.path, jsonTypes(), GetParam().enableTrans));
        journal(left);
    }
    const auto outcome = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(outcome.recovered, 1);
    EXPECT_EQ(outcome.failed, 0);

    const ProjectInfo a = stored(saved.id);
    const ProjectInfo b = stored(killed.id);
    EXPECT_TRUE(a.complete);
    EXPECT_TRUE(b.complete);
    EXPECT_EQ(a.duration, 2000);
    EXPECT_EQ(b.duration, a.duration);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.summary, a.summary);
    EXPECT_EQ(b.transProgress, a.transProgress);
    EXPECT_EQ(recordsOf(b), recordsOf(a));
    EXPECT_EQ(recordsOf(a).size(), 2 + GetParam().transcripts.size());
    for (const auto& file : GetParam().transcripts) {
        const auto path = [&](const ProjectInfo& p) {
            return QDir(p.path).filePath(
                ProjectFileUtil::getFileNameByProjectInfo(p, "json", std::nullopt, file.jsonType));
        };
        EXPECT_EQ(readAll(path(b)), readAll(path(a))) << file.jsonType.toStdString();
        EXPECT_TRUE(TranscriptJournal::readsBack(path(a), file.segments)) << file.jsonType.toStdString();
    }
    EXPECT_FALSE(QFile::exists(TranscriptJournal::pathIn(a.path)));
    EXPECT_FALSE(QFile::exists(TranscriptJournal::pathIn(b.path)));
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, SameRecords,
    ::testing::Values(SameRecordsCase{"transcription_without_live_text", "transcribe", false, {{"ast_original", {}}}},
                      SameRecordsCase{"translation_with_live_text",
                                      "translation",
                                      true,
                                      {{"ast_original", finals({"你好。", "再见。"})},
                                       {"ast_translation", finals({" Hello.", " Goodbye."})}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace store_test
