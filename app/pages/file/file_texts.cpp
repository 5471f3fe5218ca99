/*
 * Turns a recording's raw values into what the file table shows: texts, highlight spans and icon
 * paths. The functions share no changing state and build on one another: speedLine() wraps
 * speedText(), rowLength() ends in sizeText(), rowSummary() goes through summaryText(), and
 * headerCheck() yields the state headerCheckIcon() takes. An empty path stands for no icon.
 */
#include "app/pages/file/file_texts.h"

#include "app/l10n/app_localizations.h"

namespace file_text {

namespace {
// Both the text shown for an empty summary and a value hasTranscript() recognises, so after a
// change here a summary still holding the old text would count as a transcript.
const QString kNoTranscript = QStringLiteral("暂无转写");
}

// The limits are tested before rounding, so 1536 gives "1.5KB" but 1048575 gives "1024.0KB". MB is
// the largest unit.
QString sizeText(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("0.00B");
    if (bytes < 1024) return QString::number(double(bytes), 'f', 1) + "B";
    if (bytes < 1024 * 1024) return QString::number(bytes / 1024.0, 'f', 1) + "KB";
    return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + "MB";
}

QString speedText(std::int64_t bytesPerSecond) {
    if (bytesPerSecond < 1024) return QString::number(bytesPerSecond) + " B/S";
    if (bytesPerSecond < 1024 * 1024) return QString::number(bytesPerSecond / 1024.0, 'f', 1) + " KB/S";
    return QString::number(bytesPerSecond / (1024.0 * 1024.0), 'f', 1) + " MB/S";
}

std::vector<Span> highlightSpans(const QString& name, const QString& key) {
    std::vector<Span> spans;
    // An empty key has to leave here: it would match without advancing from, and the loop below
    // would not end.
    if (key.isEmpty()) {
        if (!name.isEmpty()) spans.push_back({0, int(name.size()), false});
        return spans;
    }
    // Sought on the name itself: lower-casing can change lengths ("İ").
    int from = 0;
    for (;;) {
        const int at = int(name.indexOf(key, from, Qt::CaseInsensitive));
        if (at < 0) break;
        if (at > from) spans.push_back({from, at - from, false});
        spans.push_back({at, int(key.size()), true});
        // Resuming behind the match keeps the spans disjoint: "abcAB" with key "ab" gives
        // {0,2,true}, {2,1,false}, {3,2,true}.
        from = at + int(key.size());
    }
    if (from < name.size()) spans.push_back({from, int(name.size()) - from, false});
    return spans;
}

HeaderCheck headerCheck(int countedSelected, int rows, bool headerHovered) {
    if (!headerHovered && countedSelected == 0) return HeaderCheck::blank;
    // Asking for at least one keeps an empty table out of all: 0 of 0 under the pointer is none, 3
    // of 3 is all, 2 of 3 is some.
    if (countedSelected >= 1 && countedSelected == rows) return HeaderCheck::all;
    if (countedSelected >= 1) return HeaderCheck::some;
    return HeaderCheck::none;
}

QString headerCheckIcon(HeaderCheck check) {
    switch (check) {
        case HeaderCheck::all:
            return QStringLiteral("assets/icons/file/checkbox-y.svg");
        case HeaderCheck::some:
            return QStringLiteral("assets/icons/file/checkbox-part.svg");
        case HeaderCheck::none:
            return QStringLiteral("assets/icons/file/checkbox-hover.svg");
        case HeaderCheck::blank:
            break;
    }
    return {};
}

QString transferIcon(std::int64_t transferProgress) {
    if (transferProgress == 0) return {};
    if (transferProgress == 2) return QStringLiteral("assets/icons/file/icon_transferred.png");
    if (transferProgress == -1) return QStringLiteral("assets/icons/file/icon_transfer_error.png");
    // Whatever is not 0, 2 or -1 counts as under way.
    return QStringLiteral("assets/icons/file/icon_transferring.png");
}

QString progressText(std::int64_t transferPercent) {
    return QStringLiteral("传输进度: ") + QString::number(transferPercent) + "%";
}

QString speedLine(std::int64_t transferSpeedBps) { return QStringLiteral("传输速率: ") + speedText(transferSpeedBps); }

bool hasTranscript(const QString& summary) { return !summary.isEmpty() && summary != kNoTranscript; }

QString summaryText(const QString& summary) { return summary.isEmpty() ? kNoTranscript : summary; }

QString rowSummary(const QString& summary, bool complete) {
    return complete ? summaryText(summary) : AppLocalizations::current().recordingAwaitingRecovery();
}

QString rowLength(const QString& durationText, std::int64_t bytes, bool complete) {
    if (!complete) return AppLocalizations::current().awaitingRecoveryShort();
    return durationText + " / " + sizeText(bytes);
}

QString moreIcon(bool menuOpenForRow, bool moreHovered, bool rowHovered) {
    // An open menu wins over the pointer, so the icon stays open when the pointer leaves the row.
    if (menuOpenForRow) return QStringLiteral("assets/icons/file/more_open.svg");
    if (moreHovered && rowHovered) return QStringLiteral("assets/icons/file/more_hover.svg");
    return QStringLiteral("assets/icons/file/more.svg");
}

}  // namespace file_text
