/*
 * Carries a recording's content into database records and transcript files. store runs a fixed
 * sequence: project fields, audio records, transcripts, read-back, completion; restoreTranscripts
 * runs the transcript and read-back steps alone. Both go through writeTranscripts, which fills a
 * `written` list that readBack then compares, so files kept as they were are not compared.
 * Existing files are recognised by the name computed from the project, looked up among the `known`
 * records. A failure's details go to the hook, while the caller gets a plain false or nullopt.
 */
#include "app/services/recording/recording_store.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

#include <qcoro/qcorofuture.h>

#include "app/models/project_file/project_file_util.h"
#include "app/models/quarn/quarn_util.h"
#include "app/services/recording/stored_transfer.h"
#include "app/services/recording/transcript_journal.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "engine/thread_alt_stack.h"

namespace live {

namespace {

using engine::Result;
using Content = RecordingStore::Content;
using Failure = RecordingStore::Failure;
using FailureHook = RecordingStore::FailureHook;
using Step = Failure::Step;

// The answer points into `files`, so it holds only while that vector is unchanged and alive. With
// duplicate names the first record wins.
const quarn::FileInfo* fileNamed(const std::vector<quarn::FileInfo>& files, const QString& fileName) {
    for (const auto& file : files)
        if (file.fileName == fileName) return &file;
    return nullptr;
}

// Without live text the summary is a fixed notice and the transcripts are not looked at. With it,
// content that lacks an "ast_original" file gives an empty summary.
QString summaryOf(const Content& content) {
    if (!content.enableTrans) return QStringLiteral("暂无转写");
    for (const TranscriptFile& file : content.transcripts)
        if (file.jsonType == QStringLiteral("ast_original")) return transcriptSummary(file.segments);
    return QString();
}

// The audio records, in the order they are added.
struct AudioRecord {
    Step step;
    const char* type;
};
// store looks for the name built from `type` among the known records. If it differed from the name
// the step's init call stores, a later run would not find the record and would add it again.
constexpr AudioRecord kAudioRecords[] = {{Step::wavRecord, "mono_wav"}, {Step::opusRecord, "mono_opus"}};

// Any step but wavRecord ends in the Opus call, so another audio kind needs a branch here as well
// as a table entry.
QCoro::Task<Result<quarn::FileInfo>> addAudioRecord(quarn::ProjectInfo& project, Step step, std::int64_t durationMs) {
    if (step == Step::wavRecord) co_return co_await ProjectFileUtil::initWavAudioFile(project, durationMs);
    co_return co_await ProjectFileUtil::initOpusAudioFile(project, durationMs);
}

// A transcript file that was written, to be read back.
struct Written {
    QString path;
    // Points into the caller's Content, which must outlive the list; store and restoreTranscripts
    // keep both in their own coroutine frame.
    const TranscriptFile* file = nullptr;
};

// Writes every transcript file that has no record, and every recorded one
// that holds no transcript (when the content may replace it), its record
// given the new size. False when any failed.
QCoro::Task<bool> writeTranscripts(quarn::ProjectInfo& project, const Content& content,
                                   const std::vector<quarn::FileInfo>& known, const FailureHook& failed,
                                   std::vector<Written>& written) {
    bool ok = true;
    for (const TranscriptFile& file : content.transcripts) {
        const QString name =
            ProjectFileUtil::getFileNameByProjectInfo(project, QStringLiteral("json"), std::nullopt, file.jsonType);
        const QString path = QDir(project.path).filePath(name);
        const quarn::FileInfo* recorded = fileNamed(known, name);
        // Decoding is the test, not the size or the text: a recorded file of 0 bytes fails it and
        // goes on to the rewrite. Without a record the file on disk is not examined at all, and
        // the insert below is used.
        if (recorded && TranscriptJournal::holdsTranscript(path)) continue;
        // A file left here is no failure, and it stays out of `written`, so the read-back does not
        // hold it against these pieces.
        if (recorded && !content.rewriteRecorded) continue;
        std::optional<std::string> error;
        if (!recorded) {
            const auto added =
                co_await ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, file.jsonType, file.segments);
            if (!added) error = added.error();
        } else {
            const engine::Result<bool> rewritten = co_await ProjectFileUtil::writeTranscript(path, file.segments);
            if (rewritten) {
                // `known` is const, so a copy is updated; apart from the size it keeps the
                // recorded fields.
                quarn::FileInfo record = *recorded;
                // A size that cannot be read is stored as 0 and is no error here; the read-back
                // still checks the file itself.
                record.size = FileUtil::getFileSize(path).value_or(0);
                const auto updated = co_await QuarnUtil::updateFile(record);
                if (!updated) error = updated.error();
            } else {
                error = rewritten.error();
            }
        }
        // A failed file is not added to `written`, and the loop goes on so that the other
        // transcripts still reach the disk.
        if (error) {
            ok = false;
            failed(Failure{Step::transcript, *error});
            continue;
        }
        written.push_back({path, &file});
    }
    co_return ok;
}

// Whether every transcript written holds what writing its pieces puts
// there: the journal is the only other copy of the text. Read on a pool
// thread (megabytes for a long session); the pieces stay in the awaiting
// store's frame meanwhile.
QCoro::Task<bool> readBack(const std::vector<Written>& written, const FailureHook& failed) {
    auto firstShort = [&written]() -> std::optional<QString> {
        engine::ThreadAltStack altStack;
        for (const Written& w : written)
            if (!TranscriptJournal::readsBack(w.path, w.file->segments)) return w.path;
        return std::nullopt;
    };
    // The answer is the first path that differs, so nullopt means success, for an empty list too.
    // Borrowing `written` by reference works because this coroutine waits for the pool thread
    // before it returns.
    const std::optional<QString> path = co_await QtConcurrent::run(std::move(firstShort));
    if (!path) co_return true;
    failed(Failure{Step::readBack, ("the transcript does not read back whole: " + *path).toStdString()});
    co_return false;
}

}  // namespace

// Whole pieces are joined and the text is not cut at 50: pieces of 30, 25 and 10 units give 55, as
// the second one ends the loop. A piece without an insert adds nothing.
QString transcriptSummary(const std::vector<tovmar::Segment>& segments) {
    QString text;
    for (const tovmar::Segment& segment : segments) {
        text += segment.insert.value_or(QString());
        if (text.size() >= 50) break;
    }
    return text;
}

// `project` is the caller's object and is changed in place, also when the answer is false, so the
// answer and not its fields tells whether it was stored. It must stay alive across the awaits.
QCoro::Task<bool> RecordingStore::store(quarn::ProjectInfo& project, Content content,
                                        std::vector<quarn::FileInfo> known, FailureHook failed) {
    // The duration first: every file record carries it.
    project.summary = summaryOf(content);
    project.transProgress = 0;
    project.duration = content.durationMs;
    // Each file record's insert stores the project as well: it completes
    // only with the last write, so a store cut short stays for the recovery.
    project.complete = false;
    co_await takeStoredTransfer(project);
    bool ok = true;
    for (const AudioRecord& audio : kAudioRecords) {
        const QString name = ProjectFileUtil::getFileNameByProjectInfo(project, QStringLiteral("audio"),
                                                                       QString::fromLatin1(audio.type));
        // The record's name alone decides; the audio file itself is not examined here.
        if (fileNamed(known, name)) continue;
        const auto added = co_await addAudioRecord(project, audio.step, content.durationMs);
        if (added) continue;
        ok = false;
        failed(Failure{audio.step, added.error()});
    }
    std::vector<Written> written;
    const bool transcriptsWritten = co_await writeTranscripts(project, content, known, failed, written);
    if (!ok || !transcriptsWritten) co_return false;
    const bool readWhole = co_await readBack(written, failed);
    if (!readWhole) co_return false;
    // Set only now, so the file names above were computed while the project still had its earlier
    // fileName.
    if (!content.completeAs.isEmpty()) project.fileName = content.completeAs;
    project.complete = true;
    const bool updated = co_await updateProjectKeepingTransfer(project);
    if (!updated) failed(Failure{Step::project, {}});
    co_return updated;
}

// Leaves the summary, duration and `complete` as the caller passed them. An answer of 0 is a
// success: no file needed writing.
QCoro::Task<std::optional<int>> RecordingStore::restoreTranscripts(quarn::ProjectInfo& project, Content content,
                                                                   std::vector<quarn::FileInfo> known,
                                                                   FailureHook failed) {
    std::vector<Written> written;
    const bool ok = co_await writeTranscripts(project, content, known, failed, written);
    if (!ok) co_return std::nullopt;
    const bool readWhole = co_await readBack(written, failed);
    if (!readWhole) co_return std::nullopt;
    co_return int(written.size());
}

QCoro::Task<bool> RecordingStore::remove(const char* tag, std::int64_t projectId) {
    const auto deleted = co_await QuarnUtil::deleteProject(projectId);
    if (!deleted) LogUtil::error(tag, "deleteProject failed: " + QString::fromStdString(deleted.error()));
    co_return bool(deleted);
}

}  // namespace live
