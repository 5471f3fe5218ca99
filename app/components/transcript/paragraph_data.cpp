#include "app/components/transcript/paragraph_data.h"

#include <algorithm>

namespace transcript {

ParagraphData groupByLineFeeds(const Pieces& pieces, int from) {
    ParagraphData out;
    Paragraph open;
    qsizetype units = 0;
    const auto close = [&] {
        if (!open.segments.empty()) out.push_back(std::move(open));
        open = {};
        units = 0;
    };
    for (int i = std::max(from, 0); i < int(pieces.size()); ++i) {
        const QString& text = pieces.text(size_t(i));
        const auto& language = pieces.packed(size_t(i)).language();
        if (!text.contains(u'\n')) {
            open.segments.push_back({i, text, language});
            units += text.size();
        } else {
            const QStringList parts = text.split(u'\n');
            for (qsizetype p = 0; p < parts.size(); ++p) {
                if (!parts[p].isEmpty()) open.segments.push_back({i, parts[p], language});
                units += parts[p].size();
                if (p + 1 < parts.size()) close();
            }
        }
        if (units >= kMaxParagraphUnits) close();
    }
    close();
    return out;
}

RestartPoint restartPoint(const ParagraphData& paragraphs, int firstChanged) {
    if (paragraphs.empty()) return {0, 0};
    const int probe = std::max(0, firstChanged - 1);
    auto it = std::partition_point(paragraphs.begin(), paragraphs.end(),
                                   [probe](const Paragraph& p) { return p.segments.back().index < probe; });
    size_t p = size_t(it - paragraphs.begin());
    // Every piece from the last entry on adds no entry (lines of line feeds
    // only), so the state before `probe` is clean.
    if (p == paragraphs.size()) return {p, probe};
    // A paragraph that opens with the rest of a multi-line piece is built
    // together with the one that holds the piece's first lines.
    while (p > 0 && paragraphs[p].segments.front().index == paragraphs[p - 1].segments.back().index) --p;
    return {p, std::min(paragraphs[p].segments.front().index, probe)};
}

int findParagraphIndexForSegment(const ParagraphData& paragraphs, int index) {
    // Entry indexes never decrease through the paragraphs, so the first
    // paragraph that can hold the piece is the first whose last entry
    // reaches it.
    auto it = std::partition_point(paragraphs.begin(), paragraphs.end(),
                                   [index](const Paragraph& p) { return p.segments.back().index < index; });
    if (it == paragraphs.end()) return -1;
    for (const ParagraphEntry& e : it->segments) {
        if (e.index == index) return int(it - paragraphs.begin());
    }
    return -1;
}

size_t IncrementalParagraphs::update(const Pieces& pieces, int firstChanged) {
    const RestartPoint at = restartPoint(m_paragraphs, firstChanged);
    m_paragraphs.erase(m_paragraphs.begin() + std::ptrdiff_t(at.keptParagraphs), m_paragraphs.end());
    ParagraphData rest = m_build(pieces, at.fromPiece);
    m_paragraphs.insert(m_paragraphs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return at.keptParagraphs;
}

}  // namespace transcript
