/*
 * Writes a live recording's journal: open starts the file with its head, sync adds lines through
 * append as pieces turn final, and remove ends it. m_kept holds, for each kind, how many pieces
 * are written and the last one's content, so a sync looks at the tail and not the whole list. open
 * must come first, since sync does nothing on a closed file.
 */
#include "app/services/recording/transcript_journal.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include "app/utils/log_util.h"

namespace {

using Json = nlohmann::ordered_json;

QByteArray lineOf(const Json& record) { return QByteArray::fromStdString(record.dump() + "\n"); }

}  // namespace

QString TranscriptJournal::pathIn(const QString& projectFolder) {
    return QDir(projectFolder).filePath(QString::fromLatin1(kFileName));
}

bool TranscriptJournal::open(const QString& projectFolder, const QStringList& jsonTypes, bool enableTrans) {
    m_file.close();
    // Counts left from an earlier session would make sync skip the new file's first pieces.
    m_kept.clear();
    m_failed = false;
    m_file.setFileName(pathIn(projectFolder));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LogUtil::error(kTag, "cannot open " + m_file.fileName() + ": " + m_file.errorString());
        return false;
    }
    Json types = Json::array();
    for (const QString& type : jsonTypes) types.push_back(type.toStdString());
    return append(lineOf(Json{{"jsonTypes", types}, {"enableTrans", enableTrans}}));
}

bool TranscriptJournal::append(const QByteArray& line) {
    // The reader skips a longer line, so it is not written at all (the save
    // still has the piece).
    if (line.size() > kMaxLineBytes) {
        LogUtil::error(kTag, QStringLiteral("a journal line of %1 bytes is not written").arg(line.size()));
        return false;
    }
    // Unbuffered in effect: the line reaches the kernel now, so a killed
    // process keeps it.
    const bool written = m_file.write(line) == line.size() && m_file.flush();
    if (!written && !m_failed) {
        m_failed = true;
        LogUtil::error(kTag, "cannot write " + m_file.fileName() + ": " + m_file.errorString());
    }
    return written;
}

void TranscriptJournal::sync(const QString& jsonType, const tovmar::SegmentList& segments) {
    if (!m_file.isOpen()) return;
    Kept& kept = m_kept[jsonType];
    // Only the last journaled piece can still change; earlier ones are fixed.
    const size_t from = kept.written > 0 ? kept.written - 1 : 0;
    // With 3 pieces written the loop starts at index 2: an unchanged piece is skipped, a changed
    // one is written again under index 2, and the reader lets the later line replace the earlier.
    for (size_t i = from; i < segments.size(); ++i) {
        // Stopping here keeps the indexes without gaps; the reader drops a piece that skips ahead.
        if (!segments.packed(i).isFinal()) break;
        const tovmar::Segment piece = segments[i];
        if (i + 1 == kept.written && piece == kept.last) continue;
        const Json record{{"jsonType", jsonType.toStdString()}, {"index", i}, {"segment", piece.toJson()}};
        // Returning before the count moves makes the next sync try this piece again.
        if (!append(lineOf(record))) return;
        kept.written = std::max(kept.written, i + 1);
        if (i + 1 == kept.written) kept.last = piece;
    }
}

bool TranscriptJournal::remove() {
    const QString path = m_file.fileName();
    m_file.close();
    if (path.isEmpty() || !QFile::exists(path)) return true;
    if (QFile::remove(path)) return true;
    LogUtil::error(kTag, "cannot remove " + path);
    return false;
}
