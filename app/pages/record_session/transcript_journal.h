#pragma once
// TranscriptJournal: the live transcript kept on disk while it is spoken,
// so a crash or a power cut loses at most the piece still being said. One
// file in the project folder, one JSON line per record: first a head that
// names the session's transcript kinds and whether live text was on, then
// a line for every piece that turned final, or for a final piece that
// changed (a language change closes the last one with a line feed), as
// {"jsonType", "index", "segment"}. Every line is handed to the kernel as
// it is written. The save writes the transcript files as before and then
// removes the journal; the start-up recovery replays a journal that is
// left over. Blocking file I/O of one short line; UI thread only.

#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include "app/models/tovmar/segment.h"
#include "engine/result.h"

class TranscriptJournal {
public:
    static constexpr const char* kTag = "transcriptJournal";
    static constexpr const char* kFileName = "live_transcript.journal";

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
    void sync(const QString& jsonType, const std::vector<tovmar::Segment>& segments);
    // Closes and deletes the file; true when nothing is left on disk.
    bool remove();

    static engine::Result<Contents> read(const QString& path);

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
