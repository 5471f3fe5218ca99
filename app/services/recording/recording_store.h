#pragma once
// RecordingStore: the one way a recording becomes a stored, complete
// project, for the live sessions' save and the start-up recovery alike. It
// adds the audio records (WAV, Opus) and writes the transcript files with
// their records, sets the duration, the summary and the transfer fields,
// and completes the project. Every file record's insert stores the project
// as well, with `complete` still false: the project completes only with the
// last write, and only once every transcript file it wrote reads back byte
// for byte, so a store cut short (a full disk, a kill) stays for the next
// start. A failed write is reported to the caller's hook as it happens, and
// the writes after it still run; the read-back and the completion do not.
// The caller words the log lines and keeps or removes the journal. UI
// thread only (the database lives there); the transcripts are written and
// read back on a pool thread (megabytes after a long session), the rest of
// the file work is small and synchronous.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"
#include "app/models/tovmar/segment.h"

namespace live {

// One transcript file of a recording: its jsonType and its pieces.
struct TranscriptFile {
    QString jsonType;
    std::vector<tovmar::Segment> segments;
};

// The texts joined in order, up to and including the first piece that
// brings the text to 50 UTF-16 units or more.
QString transcriptSummary(const std::vector<tovmar::Segment>& segments);

class RecordingStore {
public:
    // What a recording is stored with.
    struct Content {
        std::int64_t durationMs = 0;
        // With live text the summary is that of "ast_original"; without, it says so.
        bool enableTrans = false;
        std::vector<TranscriptFile> transcripts;
        // Whether a recorded transcript file that holds none is written again
        // from these pieces; without a journal to read from it is left.
        bool rewriteRecorded = true;
        // The name the project takes as it completes (empty: its own).
        QString completeAs;
    };

    // One write that failed, reported as it happens.
    struct Failure {
        enum class Step { wavRecord, opusRecord, transcript, readBack, project };
        Step step = Step::project;
        std::string error;  // empty for the project's update
    };
    using FailureHook = std::function<void(const Failure&)>;

    // Stores the recording in `project` and completes it. `known` are the
    // records already there (a store cut short): only what they lack is
    // added, and a recorded transcript that reads is kept as it is (it may
    // hold the user's edits). True once the project is complete.
    static QCoro::Task<bool> store(quarn::ProjectInfo& project, Content content, std::vector<quarn::FileInfo> known,
                                   FailureHook failed);
    // Only the transcripts of an already complete project, as store writes
    // them: the count written, nullopt when one failed.
    static QCoro::Task<std::optional<int>> restoreTranscripts(quarn::ProjectInfo& project, Content content,
                                                              std::vector<quarn::FileInfo> known, FailureHook failed);
    // Deletes the project, its folder and records, as a discard does;
    // false, logged under `tag`, when it failed.
    static QCoro::Task<bool> remove(const char* tag, std::int64_t projectId);
};

}  // namespace live
