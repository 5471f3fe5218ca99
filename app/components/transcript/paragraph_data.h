#pragma once
// The paragraphs the transcript views draw: each is the ordered list of its
// entries, one per piece or per line of a piece. Built by pure functions
// from the piece list; a build may start at any piece where the builder's
// state is clean, which is what lets a long transcript be brought up to
// date after a change at its tail without walking it all again. Pure
// values and functions: no Qt objects beyond QString, any thread.
//
// An entry names its piece by its index in the list rather than holding a
// reference to it: the list grows while the paragraphs are kept.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "app/models/tovmar/segment_list.h"

namespace transcript {

struct ParagraphEntry {
    int index = 0;                    // the piece's position in the list
    QString text;                     // the piece's text, or one line of it
    std::optional<QString> language;  // the piece's own shorthandLanguage
    bool operator==(const ParagraphEntry&) const = default;
};

struct Paragraph {
    std::vector<ParagraphEntry> segments;  // never empty
    bool operator==(const Paragraph&) const = default;
};

using ParagraphData = std::vector<Paragraph>;
using Pieces = tovmar::SegmentList;

// A piece's text; a piece without one (a stored file may lack "insert")
// counts as empty.
inline const QString& pieceText(const tovmar::Segment& piece) {
    static const QString empty;
    return piece.insert ? *piece.insert : empty;
}

// However its text runs, a paragraph closes after the piece that brings it
// to kMaxParagraphUnits UTF-16 units (both groupings): a change lays out
// its paragraph again, and this keeps that work bounded when a service
// never ends one. Real paragraphs end long before.
inline constexpr int kMaxParagraphUnits = 4000;

// The line-feed grouping that the transcription logic and its view share:
// a line feed closes the open paragraph, empty lines add nothing. Builds
// the paragraphs of pieces[from..] from a clean state.
ParagraphData groupByLineFeeds(const Pieces& pieces, int from = 0);

// Where to build again after the pieces changed from `firstChanged` on:
// the paragraphs before `keptParagraphs` stay as they are, and a build from
// `fromPiece` with a clean state gives the rest. Holds for any builder that
// closes paragraphs only at line feeds or after a piece, reading no piece
// beyond the next one: the paragraph holding the piece before the change
// (whose close reads the changed piece) is built again, together with every
// paragraph that shares a multi-line piece with it.
struct RestartPoint {
    size_t keptParagraphs = 0;
    int fromPiece = 0;
};
RestartPoint restartPoint(const ParagraphData& paragraphs, int firstChanged);

// The index of the first paragraph holding an entry of piece `index`, or -1.
int findParagraphIndexForSegment(const ParagraphData& paragraphs, int index);

// The paragraphs of a piece list kept up to date change by change. The
// result after every update equals a full build of the list.
class IncrementalParagraphs {
public:
    using Build = std::function<ParagraphData(const Pieces&, int from)>;
    explicit IncrementalParagraphs(Build build) : m_build(std::move(build)) {}

    // The pieces changed from `firstChanged` on (anything before it is as
    // it was at the last update). Answers the first paragraph that may
    // differ; every paragraph before it is unchanged.
    size_t update(const Pieces& pieces, int firstChanged);
    const ParagraphData& paragraphs() const { return m_paragraphs; }

private:
    Build m_build;
    ParagraphData m_paragraphs;
};

}  // namespace transcript
