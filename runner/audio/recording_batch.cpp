/*
 * Keeps samples and record bytes in two flat buffers, each with a list of rising end positions.
 * The queries turn a position in one buffer into a chunk count, and that count into a position in
 * the other.
 */
#include "runner/audio/recording_batch.h"

#include <algorithm>

void RecordingBatch::addChunk(std::span<const int16_t> samples) {
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    m_chunkEnds.push_back(m_samples.size());
}

void RecordingBatch::addRecord(std::span<const uint8_t> framed) {
    m_records.insert(m_records.end(), framed.begin(), framed.end());
    m_recordEnds.push_back({m_chunkEnds.empty() ? 0 : m_chunkEnds.size() - 1, m_records.size()});
}

void RecordingBatch::clear() {
    // The room stays for the next run.
    m_samples.clear();
    m_chunkEnds.clear();
    m_records.clear();
    m_recordEnds.clear();
}

size_t RecordingBatch::chunksWithin(size_t samples) const {
    // Counts the ends that are not beyond `samples`: with ends 320 and 640, 640 gives 2 and 639
    // gives 1.
    return size_t(std::upper_bound(m_chunkEnds.begin(), m_chunkEnds.end(), samples) - m_chunkEnds.begin());
}

size_t RecordingBatch::samplesOf(size_t chunks) const {
    return chunks == 0 ? 0 : m_chunkEnds[std::min(chunks, m_chunkEnds.size()) - 1];
}

size_t RecordingBatch::recordBytesOf(size_t chunks) const {
    size_t bytes = 0;
    for (const RecordEnd& record : m_recordEnds) {
        // Records are added in chunk order, so the first one from a later chunk ends the search.
        if (record.chunk >= chunks) break;
        bytes = record.end;
    }
    return bytes;
}

size_t RecordingBatch::chunkOfRecordByte(size_t offset) const {
    const auto record = std::upper_bound(m_recordEnds.begin(), m_recordEnds.end(), offset,
                                         [](size_t at, const RecordEnd& r) { return at < r.end; });
    return record == m_recordEnds.end() ? m_chunkEnds.size() : record->chunk;
}
