#pragma once
// Which entry of a section outline is highlighted: the settings page's
// navigator (its sections) and the usage guide's outline (its headings).
// Pure; any thread.

#include <optional>
#include <vector>

// One entry's top edge in window coordinates (0 is the window's top edge)
// and its own height; no top while it is not laid out.
struct SectionSpan {
    std::optional<int> top;
    int height = 0;
};

// The entry nearest the window's top edge among those that reach into the
// window (0 ≤ top ≤ windowHeight, or above it by less than their height);
// equal distances go to the later entry. With the column scrolled to its
// end (`atEnd`) the last entry that reaches into the window wins instead:
// the last entries can never come up to the top, and the one the user
// scrolled down to read is in view there. None while a tap's scroll runs
// (`scrolling`) or when no entry is in the window.
std::optional<int> highlightedSection(const std::vector<SectionSpan>& spans, int windowHeight, bool scrolling = false,
                                      bool atEnd = false);
