#pragma once
// TranscriptJournal: the live transcript kept on disk while it is spoken,
// so a crash or a power cut loses at most the piece still being said. One
// file in the project folder, one JSON line per record: first a head that
// names the session's transcript kinds and whether live text was on, then
// a line for every piece that turned final, or for a final piece that
// changed (a language change closes the last one with a line feed), as
// {"jsonType", "index", "segment"}. Every line is handed to the kernel as
// it is written; no line is longer than kMaxLineBytes. The save writes the
// transcript files and removes the journal only once each of them reads
// back whole (readsBack); the start-up recovery replays a journal that is
// left over. Blocking file I/O of one short line; UI thread only (read,
// readsBack and holdsTranscript: any thread, no log).

#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include "app/models/tovmar/segment.h"
#include "app/models/tovmar/segment_list.h"
#include "engine/result.h"

class TranscriptJournal {
public:
    static constexpr const char* kTag = "transcriptJournal";
    static constexpr const char* kFileName = "live_transcript.journal";
    // A final piece is a sentence or so; a line this long is none we wrote,
    // and the reader never holds more than this of one line.
    static constexpr qint64 kMaxLineBytes = 1 << 20;
    // A journal holds each kind's finals once, in lines a little longer
    // than the pieces: about the transcript files together, a few MB for
    // the longest recording. Its replay is held whole, so a larger one is
    // refused unread.
    static constexpr qint64 kMaxFileBytes = 2 * tovmar::kMaxTranscriptFileBytes;

    // What a journal holds once replayed: the pieces of every kind in
    // order. A torn last line (the process ended while writing it) is left out.
    struct Contents {
        QStringList jsonTypes;
        bool enableTrans = false;
        std::map<QString, std::vector<tovmar::Segment>> segments;
    };

    static QString pathIn(const QString& projectFolder);

    // Creates the journal (replacing one left over) and writes its head;
    // false, logged, when the file cannot be written.
    bool open(const QString& projectFolder, const QStringList& jsonTypes, bool enableTrans);
    bool isOpen() const { return m_file.isOpen(); }
    // Journals what changed in `segments` since the last call for that
    // kind: the finals not yet written and a changed last final. A trailing
    // intermediate piece waits until it is final. A failed write is logged
    // once and leaves the journal as it was (the save still has the pieces).
    void sync(const QString& jsonType, const tovmar::SegmentList& segments);
    // Closes and deletes the file; true when nothing is left on disk.
    bool remove();

    // A line longer than maxLineBytes is skipped like any line that is not
    // a record; fails when the file cannot be read or has no head.
    static engine::Result<Contents> read(const QString& path, qint64 maxLineBytes = kMaxLineBytes);
    // Whether the transcript file at the path holds exactly what writing
    // `segments` puts there.
    static bool readsBack(const QString& transcriptPath, const std::vector<tovmar::Segment>& segments);
    // Whether the file is there, not empty and decodes as a transcript.
    static bool holdsTranscript(const QString& transcriptPath);

private:
    struct Kept {
        size_t written = 0;    // pieces journaled
        tovmar::Segment last;  // the last one journaled, as it was written
    };
    bool append(const QByteArray& line);

    QFile m_file;
    std::map<QString, Kept> m_kept;
    bool m_failed = false;
};
