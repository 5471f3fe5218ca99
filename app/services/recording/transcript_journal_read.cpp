// The journal's reader and the check that lets a journal go: pure file
// reading, no log, so the fuzz target builds it alone.
#include <QFile>

#include <nlohmann/json.hpp>

#include "app/services/recording/transcript_journal.h"
#include "app/utils/bounded_read.h"

namespace {

using JournalJson = nlohmann::ordered_json;

// The next line of at most `maxBytes` (its line feed included); a longer
// one is read to its end and answered as skipped, so it never takes more
// memory than the bound.
enum class LineRead { line, skipped, torn, end };
LineRead nextLine(QFile& file, qint64 maxBytes, QByteArray& line) {
    if (file.atEnd()) return LineRead::end;
    line = file.readLine(maxBytes + 1);
    if (line.endsWith('\n')) return line.size() <= maxBytes ? LineRead::line : LineRead::skipped;
    if (file.atEnd()) return LineRead::torn;  // the one the process was writing when it ended
    QByteArray rest;
    while (!file.atEnd()) {
        rest = file.readLine(maxBytes + 1);
        if (rest.endsWith('\n')) return LineRead::skipped;
    }
    return LineRead::torn;
}

}  // namespace

engine::Result<TranscriptJournal::Contents> TranscriptJournal::read(const QString& path, qint64 maxLineBytes) {
    using R = engine::Result<Contents>;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return R::fail("cannot read " + path.toStdString());
    // Everything it replays is held: a journal past its bound is refused unread.
    if (file.size() > kMaxFileBytes) return R::fail("cannot read " + path.toStdString() + ": larger than the bound");
    Contents contents;
    bool headRead = false;
    QByteArray line;
    for (LineRead got; (got = nextLine(file, maxLineBytes, line)) != LineRead::end && got != LineRead::torn;) {
        if (got == LineRead::skipped) continue;
        const JournalJson record = JournalJson::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (!record.is_object()) continue;
        if (!headRead) {
            headRead = true;
            if (record.contains("jsonTypes") && record["jsonTypes"].is_array()) {
                for (const JournalJson& type : record["jsonTypes"])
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

bool TranscriptJournal::readsBack(const QString& transcriptPath, const std::vector<tovmar::Segment>& segments) {
    const auto read = bounded_read::readWhole(transcriptPath, tovmar::kMaxTranscriptFileBytes);
    if (!read) return false;
    const QByteArray& bytes = read.value();
    // What the save wrote, byte for byte: a short or emptied file is caught.
    return bytes.toStdString() == tovmar::encodeTranscript(segments);
}

bool TranscriptJournal::holdsTranscript(const QString& transcriptPath) {
    const auto read = bounded_read::readWhole(transcriptPath, tovmar::kMaxTranscriptFileBytes);
    if (!read || read.value().isEmpty()) return false;
    const QByteArray& bytes = read.value();
    return tovmar::decodeTranscript(std::string_view(bytes.constData(), size_t(bytes.size()))).isOk();
}
