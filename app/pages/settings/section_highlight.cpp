/*
 * Picks the entry to highlight in one pass over the spans, keeping the best so far.
 */
#include "app/pages/settings/section_highlight.h"

#include <cstdlib>

std::optional<int> highlightedSection(const std::vector<SectionSpan>& spans, int windowHeight, bool scrolling,
                                      bool atEnd) {
    if (scrolling) return std::nullopt;
    std::optional<int> best;
    int bestDistance = 0;
    for (int i = 0; i < int(spans.size()); ++i) {
        if (!spans[i].top) continue;
        const int top = *spans[i].top;
        const bool inside = (top >= 0 && top <= windowHeight) || (top < 0 && top > -spans[i].height);
        if (!inside) continue;
        const int distance = std::abs(top);
        // With tops -30 (height 100) and 40 the distances are 30 and 40, so the first wins; with
        // atEnd the second replaces it.
        if (!best || distance <= bestDistance || atEnd) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}
