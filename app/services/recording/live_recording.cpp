/*
 * Carries a live recording from its start to its save or discard without state of its own: the
 * caller keeps the project id and the journal and passes them back. begin() comes first, stopped()
 * lifts the recovery's mark, and save() or discard() ends the journal.
 */
#include "app/services/recording/live_recording.h"

#include "app/services/recording/recording_recovery.h"
#include "app/utils/log_util.h"

namespace live {

std::shared_ptr<TranscriptJournal> LiveRecording::begin(std::int64_t projectId, const QString& projectFolder,
                                                        const QStringList& jsonTypes, bool enableTrans) {
    auto journal = std::make_shared<TranscriptJournal>();
    journal->open(projectFolder, jsonTypes, enableTrans);
    // The mark lives only in memory, so after a crash it is gone and the next start's recovery
    // picks the project up.
    RecordingRecovery::markRecording(projectId, true);
    return journal;
}

void LiveRecording::stopped(std::int64_t projectId) { RecordingRecovery::markRecording(projectId, false); }

// The caller must keep `project` and `tag` alive until the task ends, as both are used across the
// wait.
QCoro::Task<LiveRecording::Saved> LiveRecording::save(const char* tag, quarn::ProjectInfo& project,
                                                      RecordingStore::Content content,
                                                      std::shared_ptr<TranscriptJournal> journal) {
    using Step = RecordingStore::Failure::Step;
    // Named before the wait: g++ 12 corrupts the heap for a capturing lambda
    // built inside a co_await expression.
    auto firstFailure = std::make_shared<std::string>();
    RecordingStore::FailureHook logFailure = [tag, firstFailure](const RecordingStore::Failure& failure) {
        // Later failures are only logged. Shared ownership lets the hook, moved into the store,
        // and this coroutine use the same text.
        if (firstFailure->empty()) *firstFailure = failure.error;
        const QString error = QString::fromStdString(failure.error);
        if (failure.step == Step::project)
            LogUtil::error(tag, "updateProject failed");
        else if (failure.step == Step::readBack)
            LogUtil::error(tag, error);
        else
            LogUtil::error(tag, "file record failed: " + error);
    };
    const bool stored = co_await RecordingStore::store(project, std::move(content), {}, std::move(logFailure));
    // Removed only after the store succeeds; earlier, a crash in between could lose the only copy
    // of the text.
    if (stored && journal) journal->remove();
    co_return Saved{stored, stored ? std::string() : *firstFailure};
}

QCoro::Task<void> LiveRecording::discard(const char* tag, std::int64_t projectId,
                                         std::shared_ptr<TranscriptJournal> journal) {
    // Goes before the project, so an interruption between the two leaves no journal for the
    // recovery to restore text from.
    if (journal) journal->remove();
    co_await RecordingStore::remove(tag, projectId);
}

}  // namespace live
