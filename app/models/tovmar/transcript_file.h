#pragma once
// Reading a transcript file back (a JSON array of segments). readTranscript
// and readJsonFile: UI thread, blocking for one small file read.
// TranscriptFileRead: the same read in two parts, the rest on a pool
// thread, for a review that shows a long transcript's head at once.
// Failures log under "fileUtil", on the UI thread.

#include <QFuture>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/models/tovmar/segment.h"
#include "engine/result.h"

class TranscriptFile {
public:
    // The transcript in a file, or why it cannot be had (logged): the file
    // is missing, unreadable or malformed in any part.
    static engine::Result<std::vector<tovmar::Segment>> readTranscript(const QString& path);
    // The same, with an empty list for a transcript that cannot be had.
    static std::vector<tovmar::Segment> readJsonFile(const QString& path);
};

// One transcript file read in two parts, for a review that shows a long
// transcript's head before the rest is read. first() reads the file's first
// `firstPart` pieces on the calling thread (quick: a file longer than
// `headBytes` gives them from its first `headBytes` when they fit there,
// a shorter one is read whole; the parse stops after them), or, for a file
// with no more than that or one that fails before,
// gives the verdict on the whole file; when it says more follow, rest()
// gives the pieces after them, read on a pool thread of lower priority
// once it is called, or the failure of the
// whole file (a fault anywhere fails it, as readTranscript does). Verdicts
// and log lines are readTranscript's, each logged once when taken. Made,
// awaited and dropped on the UI thread; dropping it or cancel() stops the
// pool thread at its next piece, and what it read is freed.
class TranscriptFileRead {
public:
    // Enough pieces to fill the window's first screen of a review.
    static constexpr std::size_t kFirstPart = 100;
    // Where a long file's head is looked for: 100 pieces of a long line
    // each, with their attributes, take about 20 KB.
    static constexpr qint64 kHeadBytes = 64 * 1024;

    struct FirstPart {
        engine::Result<std::vector<tovmar::Segment>> pieces;
        bool whole = true;  // false: more pieces follow from rest()
    };

    explicit TranscriptFileRead(const QString& path, std::size_t firstPart = kFirstPart, qint64 headBytes = kHeadBytes);
    ~TranscriptFileRead();
    TranscriptFileRead(const TranscriptFileRead&) = delete;
    TranscriptFileRead& operator=(const TranscriptFileRead&) = delete;

    // first() once, then rest() once when more follow; the object may go
    // while rest() waits.
    QCoro::Task<FirstPart> first();
    QCoro::Task<engine::Result<std::vector<tovmar::Segment>>> rest();
    void cancel();

private:
    struct Shared;
    FirstPart readHead();
    // The head from the file's first bytes, the whole file read on the
    // pool; none when the file is short or the head does not fit there.
    std::optional<FirstPart> readHeadFromPrefix();

    std::shared_ptr<Shared> m_shared;
    QString m_path;
    std::size_t m_firstPart;
    qint64 m_headBytes;
    std::function<void()> m_restWork;  // started by rest()
    QFuture<void> m_done;
};
