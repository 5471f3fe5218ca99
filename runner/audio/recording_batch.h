#pragma once
// The audio of a recording gathered for its two files between writes: the
// WAV samples and the framed Opus records of a run of mixer chunks, with
// where each chunk ends and which chunk each record was cut from. When one
// gathered write fails part way, this tells how far the other file may go
// so that both end where writing chunk by chunk would have left them (the
// WAV first, then that chunk's packets). A plain value; no I/O, not
// thread-safe (the factory's output lock guards it).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class RecordingBatch {
public:
    // Opens the next chunk and adds its samples.
    void addChunk(std::span<const int16_t> samples);
    // Adds a framed record cut from the chunk added last.
    void addRecord(std::span<const uint8_t> framed);
    void clear();

    bool empty() const { return m_chunkEnds.empty(); }
    size_t chunks() const { return m_chunkEnds.size(); }
    std::span<const int16_t> samples() const { return m_samples; }
    std::span<const uint8_t> records() const { return m_records; }

    // The chunks that lie whole within the first `samples` samples.
    size_t chunksWithin(size_t samples) const;
    // The samples of the first `chunks` chunks.
    size_t samplesOf(size_t chunks) const;
    // The record bytes cut from the first `chunks` chunks.
    size_t recordBytesOf(size_t chunks) const;
    // The chunk whose record holds byte `offset` of records(); chunks() when
    // the offset lies past the last record.
    size_t chunkOfRecordByte(size_t offset) const;

private:
    struct RecordEnd {
        size_t chunk;  // the chunk it was cut from
        size_t end;    // where it ends in m_records
    };

    std::vector<int16_t> m_samples;
    std::vector<size_t> m_chunkEnds;  // where each chunk ends in m_samples
    std::vector<uint8_t> m_records;
    std::vector<RecordEnd> m_recordEnds;
};
