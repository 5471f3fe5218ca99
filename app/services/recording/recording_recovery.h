#pragma once
// RecordingRecovery: finishes at start-up what a killed process or a failed
// save left of a live recording. A project that never completed and has
// audio on disk gets its WAV header made true to the whole frames there,
// a torn last Opus record cut off, its missing file records, its duration
// and size, its transcript files from the journal, and completes, all
// stored through RecordingStore as the live save stores them; one
// without any audio and without a journal is removed as a discard removes
// it (with a journal it completes with the journal's text). A complete
// project whose journal is still there gets any empty or unreadable
// transcript file written again from it. Audio and text are never deleted:
// a journal goes only once the transcripts read back, and never when it
// cannot be read. Running it again changes nothing, and a project this process is
// recording now is left alone. UI thread only (the database lives there);
// the file work is small and synchronous.

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>

#include "engine/result.h"

namespace live {

// Sets the RIFF and data sizes of a 16 kHz mono 16-bit WAV file to the whole
// frames after its 44-byte header (a canonical header replaces a torn one)
// and drops a trailing half frame; the data bytes. A missing file or one
// shorter than its header holds 0 bytes of audio and is left as it is.
engine::Result<std::int64_t> repairWavFile(const QString& path);
// Cuts a torn last record (2-byte big-endian length, then the packet) off
// the Opus packet file; the whole records it holds. Nothing after a record
// that cannot be one is touched. A missing file holds 0.
engine::Result<std::int64_t> trimOpusFile(const QString& path);

class RecordingRecovery {
public:
    static constexpr const char* kTag = "recordingRecovery";

    struct Outcome {
        int recovered = 0;      // completed with their audio
        int removed = 0;        // no audio at all
        int failed = 0;         // left for the next start (logged)
        bool diskFull = false;  // a failure's disk had no room left
    };
    // Every incomplete project of the open database, by id; nothing before initQuarn.
    static QCoro::Task<Outcome> run();

    // The live session's project while this process records it: recovery
    // does not touch it.
    static void markRecording(std::int64_t projectId, bool recording);
    static bool isRecording(std::int64_t projectId);
};

}  // namespace live
