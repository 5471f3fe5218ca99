#pragma once
// SegmentList: a list of Segment held compactly, for the lists that grow
// for as long as a recording lasts (a live session's pieces, a review's
// 15,000). A Segment spells out all 31 optional fields, some 740 bytes;
// a piece here keeps only what live text has (its text, language,
// colour, times and whether it is final, about 130 bytes), the other
// fields in a block of their own only for a piece that has any. A piece
// that names the same language or colour as the one before shares its
// text. Pieces come back as whole Segment values equal to what went in,
// so the stored form is untouched. Stable storage: appending never moves
// or copies what is held. Pure value; any thread, not shared.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/tovmar/segment.h"

namespace tovmar {

class PackedSegment {
public:
    PackedSegment() = default;
    explicit PackedSegment(Segment piece);
    PackedSegment(const PackedSegment& other);
    PackedSegment& operator=(const PackedSegment& other);
    PackedSegment(PackedSegment&&) noexcept = default;
    PackedSegment& operator=(PackedSegment&&) noexcept = default;

    Segment unpack() const;
    const std::optional<QString>& insert() const { return m_insert; }
    const std::optional<QString>& language() const { return m_language; }
    const std::optional<QString>& color() const { return m_color; }
    bool isFinal() const { return m_isFinal; }

    // Shares the language's and the colour's text with `previous` where
    // they are equal.
    void shareTextsWith(const PackedSegment& previous);

    bool operator==(const PackedSegment& other) const;

private:
    std::optional<QString> m_insert;
    std::optional<QString> m_language;
    std::optional<QString> m_color;
    std::optional<std::int64_t> m_start;
    std::optional<std::int64_t> m_end;
    // The fields but the ones above, only when any of them is set.
    std::unique_ptr<Attribute> m_rest;
    bool m_isFinal = false;
};

class SegmentList {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Segment;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Segment;
        const_iterator(const SegmentList* list, std::size_t index) : m_list(list), m_index(index) {}
        Segment operator*() const { return (*m_list)[m_index]; }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const = default;

    private:
        const SegmentList* m_list;
        std::size_t m_index;
    };

    SegmentList() = default;
    // From a plain list (a file read, a test's pieces).
    SegmentList(const std::vector<Segment>& pieces);  // NOLINT: converts like the list it holds
    SegmentList(std::initializer_list<Segment> pieces);

    std::size_t size() const { return m_pieces.size(); }
    bool empty() const { return m_pieces.empty(); }
    // The piece as a whole: a copy whose texts are shared, not copied.
    Segment operator[](std::size_t index) const { return m_pieces[index].unpack(); }
    Segment back() const { return m_pieces.back().unpack(); }
    const PackedSegment& packed(std::size_t index) const { return m_pieces[index]; }
    // The piece's text; a piece without one counts as empty.
    const QString& text(std::size_t index) const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    void push_back(Segment piece);
    void pop_back() { m_pieces.pop_back(); }
    // Drops the pieces from `index` on.
    void eraseFrom(std::size_t index);
    void clear() { m_pieces.clear(); }
    // Changes the last piece in place (nothing when the list is empty).
    void editBack(const std::function<void(Segment&)>& edit);

    std::vector<Segment> toVector() const;

    bool operator==(const SegmentList& other) const { return m_pieces == other.m_pieces; }
    friend bool operator==(const SegmentList& list, const std::vector<Segment>& pieces);

private:
    std::deque<PackedSegment> m_pieces;
};

}  // namespace tovmar
