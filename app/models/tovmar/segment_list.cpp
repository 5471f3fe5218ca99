/*
 * Packs each Segment into a smaller record on the way in and rebuilds an equal Segment on the way
 * out. The constructors and editBack add pieces through push_back, which compares a new piece's
 * language and colour with the last one held. Readers get freshly unpacked values, except for
 * text(), which refers to the stored string.
 */
#include "app/models/tovmar/segment_list.h"

#include <utility>

namespace tovmar {

PackedSegment::PackedSegment(Segment piece)
    : m_insert(std::move(piece.insert)),
      m_language(std::move(piece.attributes.shorthandLanguage)),
      m_color(std::move(piece.attributes.color)),
      m_start(piece.attributes.shorthandStart),
      m_end(piece.attributes.shorthandEnd),
      m_isFinal(piece.attributes.isFinal) {
    Attribute& rest = piece.attributes;
    // Moving from an optional leaves it engaged, so the fields already taken must be cleared here.
    // Otherwise a piece with only a language would still differ from Attribute{} and get a block
    // of its own.
    rest.shorthandLanguage.reset();
    rest.color.reset();
    rest.shorthandStart.reset();
    rest.shorthandEnd.reset();
    rest.isFinal = false;
    if (!(rest == Attribute{})) m_rest = std::make_unique<Attribute>(std::move(rest));
}

PackedSegment::PackedSegment(const PackedSegment& other)
    : m_insert(other.m_insert),
      m_language(other.m_language),
      m_color(other.m_color),
      m_start(other.m_start),
      m_end(other.m_end),
      m_rest(other.m_rest ? std::make_unique<Attribute>(*other.m_rest) : nullptr),
      m_isFinal(other.m_isFinal) {}

PackedSegment& PackedSegment::operator=(const PackedSegment& other) {
    // The copy is complete before anything here is replaced, and assigning the temporary picks the
    // move operator, so this does not call itself.
    if (this != &other) *this = PackedSegment(other);
    return *this;
}

Segment PackedSegment::unpack() const {
    Segment piece{m_insert, m_rest ? *m_rest : Attribute{}};
    piece.attributes.shorthandStart = m_start;
    piece.attributes.shorthandEnd = m_end;
    piece.attributes.shorthandLanguage = m_language;
    piece.attributes.color = m_color;
    piece.attributes.isFinal = m_isFinal;
    return piece;
}

void PackedSegment::shareTextsWith(const PackedSegment& previous) {
    // Assigning an equal QString looks redundant, but QString is implicitly shared: this drops the
    // piece's own buffer and takes a reference to the previous one's.
    if (m_language && m_language == previous.m_language) m_language = previous.m_language;
    if (m_color && m_color == previous.m_color) m_color = previous.m_color;
}

bool PackedSegment::operator==(const PackedSegment& other) const {
    // Blocks are compared by content, not by address. A block exists only when some field in it is
    // set, so a piece with one never equals a piece without.
    const bool restEqual = m_rest && other.m_rest ? *m_rest == *other.m_rest : !m_rest && !other.m_rest;
    return restEqual && m_insert == other.m_insert && m_language == other.m_language && m_color == other.m_color &&
           m_start == other.m_start && m_end == other.m_end && m_isFinal == other.m_isFinal;
}

SegmentList::SegmentList(const std::vector<Segment>& pieces) {
    for (const Segment& piece : pieces) push_back(piece);
}

SegmentList::SegmentList(std::initializer_list<Segment> pieces) {
    for (const Segment& piece : pieces) push_back(piece);
}

const QString& SegmentList::text(std::size_t index) const {
    // Static, so the reference returned for a piece without text stays valid after the call.
    static const QString empty;
    const std::optional<QString>& insert = m_pieces[index].insert();
    return insert ? *insert : empty;
}

void SegmentList::push_back(Segment piece) {
    PackedSegment packed(std::move(piece));
    if (!m_pieces.empty()) packed.shareTextsWith(m_pieces.back());
    m_pieces.push_back(std::move(packed));
}

void SegmentList::eraseFrom(std::size_t index) {
    // An index at or past the end leaves the list as it is; index 3 of 5 pieces keeps the first
    // three.
    if (index < m_pieces.size()) m_pieces.erase(m_pieces.begin() + std::ptrdiff_t(index), m_pieces.end());
}

void SegmentList::editBack(const std::function<void(Segment&)>& edit) {
    if (m_pieces.empty()) return;
    Segment piece = m_pieces.back().unpack();
    edit(piece);
    // Popped before the push so that the edited piece is compared with the one before it, not with
    // its own old form.
    m_pieces.pop_back();
    push_back(std::move(piece));
}

std::vector<Segment> SegmentList::toVector() const {
    std::vector<Segment> pieces;
    pieces.reserve(size());
    for (const PackedSegment& piece : m_pieces) pieces.push_back(piece.unpack());
    return pieces;
}

bool operator==(const SegmentList& list, const std::vector<Segment>& pieces) {
    if (list.size() != pieces.size()) return false;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!(list[i] == pieces[i])) return false;
    return true;
}

}  // namespace tovmar
