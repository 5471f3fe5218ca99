/*
 * Writes the live transcript as one JSON line per record and reads such a file back into lists.
 * open starts an empty file with a head line, sync then adds pieces by kind and index, and remove
 * closes and deletes the file. The static read needs only a path and no open journal. What is
 * already on disk is tracked per kind in m_kept, so sync can be called again and again with the
 * whole list. Writer and reader share one rule: indexes of a kind grow without gaps, and a
 * repeated index replaces the earlier piece.
 */
#include "app/pages/record_session/transcript_journal.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include "app/utils/log_util.h"

namespace {

using Json = nlohmann::ordered_json;

// dump without an indent escapes line feeds inside strings, so the one added here is the only one
// in the record and read can split by line.
QByteArray lineOf(const Json& record) { return QByteArray::fromStdString(record.dump() + "\n"); }

}  // namespace

QString TranscriptJournal::pathIn(const QString& projectFolder) {
    return QDir(projectFolder).filePath(QString::fromLatin1(kFileName));
}

// The old file is closed before the new name is set, and m_kept is emptied with it: a count left
// from an earlier session would make sync skip pieces the truncated file no longer has.
bool TranscriptJournal::open(const QString& projectFolder, const QStringList& jsonTypes, bool enableTrans) {
    m_file.close();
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
    // Unbuffered in effect: the line reaches the kernel now, so a killed
    // process keeps it.
    const bool written = m_file.write(line) == line.size() && m_file.flush();
    // m_failed stays set until the next open, so a full disk logs one line, not one per piece.
    if (!written && !m_failed) {
        m_failed = true;
        LogUtil::error(kTag, "cannot write " + m_file.fileName() + ": " + m_file.errorString());
    }
    return written;
}

void TranscriptJournal::sync(const QString& jsonType, const std::vector<tovmar::Segment>& segments) {
    if (!m_file.isOpen()) return;
    Kept& kept = m_kept[jsonType];
    // Only the last journaled piece can still change; earlier ones are fixed.
    const size_t from = kept.written > 0 ? kept.written - 1 : 0;
    // With three pieces written the loop starts at i = 2: an unchanged third piece is skipped, a
    // changed one is written again under index 2, and a new final at i = 3 raises written to 4.
    for (size_t i = from; i < segments.size(); ++i) {
        const tovmar::Segment& piece = segments[i];
        // Stopping here, not skipping, keeps the indexes free of gaps, which read needs.
        if (!piece.attributes.isFinal) break;
        if (i + 1 == kept.written && piece == kept.last) continue;
        const Json record{{"jsonType", jsonType.toStdString()}, {"index", i}, {"segment", piece.toJson()}};
        // Leaving before Kept is updated makes the next sync try the same piece again.
        if (!append(lineOf(record))) return;
        kept.written = std::max(kept.written, i + 1);
        if (i + 1 == kept.written) kept.last = piece;
    }
}

bool TranscriptJournal::remove() {
    const QString path = m_file.fileName();
    m_file.close();
    // The path is empty when open was never called, which counts as removed.
    if (path.isEmpty() || !QFile::exists(path)) return true;
    if (QFile::remove(path)) return true;
    LogUtil::error(kTag, "cannot remove " + path);
    return false;
}

engine::Result<TranscriptJournal::Contents> TranscriptJournal::read(const QString& path) {
    using R = engine::Result<Contents>;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return R::fail("cannot read " + path.toStdString());
    Contents contents;
    bool headRead = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A line without its end is the one the process was writing when it ended.
        if (!line.endsWith('\n')) break;
        // With exceptions off a bad line yields a discarded value, which is no object, so the next
        // check passes over it.
        const Json record = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (!record.is_object()) continue;
        if (!headRead) {
            headRead = true;
            // A first object without a jsonTypes array is no head but still sets headRead; it is
            // then tried as a piece, and jsonTypes stays empty.
            if (record.contains("jsonTypes") && record["jsonTypes"].is_array()) {
                for (const Json& type : record["jsonTypes"])
                    if (type.is_string()) contents.jsonTypes << QString::fromStdString(type.get<std::string>());
                contents.enableTrans = record.contains("enableTrans") && record["enableTrans"].is_boolean() &&
                                       record["enableTrans"].get<bool>();
                continue;
            }
        }
        if (!record.contains("jsonType") || !record["jsonType"].is_string() || !record.contains("index") ||
            !record["index"].is_number_unsigned() || !record.contains("segment"))
            continue;
        auto piece = tovmar::Segment::fromJson(record["segment"]);
        if (!piece) continue;
        auto& list = contents.segments[QString::fromStdString(record["jsonType"].get<std::string>())];
        // With two pieces in the list, index 1 replaces the second, index 2 appends and index 3 is
        // dropped.
        const size_t index = record["index"].get<size_t>();
        // Records of one kind come in order; one that skips ahead has no
        // place and is left out.
        if (index < list.size())
            list[index] = std::move(piece).value();
        else if (index == list.size())
            list.push_back(std::move(piece).value());
    }
    if (!headRead) return R::fail("no journal head in " + path.toStdString());
    return R::ok(std::move(contents));
}
