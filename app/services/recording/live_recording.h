#pragma once
// LiveRecording: what a live session's recording keeps on disk and stores,
// from the recorder's start to the save or the discard. At the start the
// transcript journal opens in the project folder and the start-up recovery
// leaves the project alone; the save stores the recording through
// RecordingStore and removes the journal only once the project is complete;
// the discard removes the journal and the project. A save that fails
// leaves the project incomplete with its journal, for the recovery at the
// next start. Failures are logged under the session's tag; what the user is
// told, and where the session goes, stay with the session. UI thread only;
// the journal's writes are small blocking file I/O.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"
#include "app/services/recording/recording_store.h"
#include "app/services/recording/transcript_journal.h"

namespace live {

class LiveRecording {
public:
    // Opens the journal (its head names the transcript kinds) and marks the
    // project as recorded now. The journal is shared with the end, which
    // may run after the session is gone.
    static std::shared_ptr<TranscriptJournal> begin(std::int64_t projectId, const QString& projectFolder,
                                                    const QStringList& jsonTypes, bool enableTrans);
    // The recorder has stopped: the recovery may take the project again.
    static void stopped(std::int64_t projectId);
    struct Saved {
        bool complete = false;
        std::string failure;  // the first failure's message, when one said why
        explicit operator bool() const { return complete; }
    };
    // Stores the recording and completes the project; true once it is
    // complete and the journal (when there is one) is gone.
    static QCoro::Task<Saved> save(const char* tag, quarn::ProjectInfo& project, RecordingStore::Content content,
                                   std::shared_ptr<TranscriptJournal> journal);
    // Removes the journal (when there is one) and the project.
    static QCoro::Task<void> discard(const char* tag, std::int64_t projectId,
                                     std::shared_ptr<TranscriptJournal> journal);
};

}  // namespace live
