#pragma once
// The file table's pure rules: the size and speed texts, the name's
// highlight spans, the header check box, the row's transfer icon and
// progress text, the more icon and whether a project has a transcript.
// No Qt widgets; any thread (rowSummary and rowLength read the current
// localisation: UI thread).

#include <QString>

#include <cstdint>
#include <vector>

namespace file_text {

// "0.00B", "512.0B", "1.0KB", "1.0MB".
QString sizeText(std::int64_t bytes);
// "0 B/S", "512 B/S", "1.5 KB/S", "2.0 MB/S".
QString speedText(std::int64_t bytesPerSecond);

struct Span {
    int start = 0;
    int length = 0;
    bool match = false;
    bool operator==(const Span&) const = default;
};
// The name cut into plain and matching spans. Matches are found on the name
// itself ignoring case, each from the end of the previous one, so they never
// overlap; an empty key gives the whole name as one plain span.
std::vector<Span> highlightSpans(const QString& name, const QString& key);

// The header's check box: blank (no taps) while neither hovered nor anything
// selected; otherwise all, some or none of the rows counted as selected.
enum class HeaderCheck { blank, all, some, none };
HeaderCheck headerCheck(int countedSelected, int rows, bool headerHovered);
QString headerCheckIcon(HeaderCheck check);  // empty for blank

// The 16 × 16 status icon by transferProgress; empty for 0.
QString transferIcon(std::int64_t transferProgress);
// "传输进度: 42%" and "传输速率: 1.5 KB/S" while transferring; empty otherwise.
QString progressText(std::int64_t transferPercent);
QString speedLine(std::int64_t transferSpeedBps);

// A summary that is neither empty nor "暂无转写".
bool hasTranscript(const QString& summary);
QString summaryText(const QString& summary);
// A row's second line and its "00:12 / 1.5MB": a recording that never
// completed waits for the next start's recovery and says so, rather than
// look like an empty one.
QString rowSummary(const QString& summary, bool complete);
QString rowLength(const QString& durationText, std::int64_t bytes, bool complete);

QString moreIcon(bool menuOpenForRow, bool moreHovered, bool rowHovered);

}  // namespace file_text
