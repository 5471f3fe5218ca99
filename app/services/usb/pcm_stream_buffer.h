#pragma once
// The live stream's buffering: PCM collects in a cache until a chunk of
// 2560 bytes is there, then the cache is cut into chunks that wait in a list
// of at most 512 for the worker. Beyond that new PCM is refused and only
// counted: the stream favours keeping up over completeness. Also the figures
// of the stream's summary. Plain values and pure functions; any thread, never
// blocks.

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "app/models/usb/pcm_data.h"

using PcmChunk = std::vector<uint8_t>;

class PcmStreamBuffer {
public:
    static constexpr size_t kChunkSize = usb::PcmData::kChunkSize;
    static constexpr size_t kMaxWaiting = 512;

    enum class Added {
        Refused,  // the list was full: only counted in bytesNotAdded
        Cached,   // kept in the cache, which is still short of a chunk
        Cut,      // the cache was cut into chunks
    };

    // Adds one captured buffer.
    Added add(const uint8_t* data, size_t size);
    Added add(const std::vector<uint8_t>& pcm) { return add(pcm.data(), pcm.size()); }
    // Cuts whatever the cache holds into chunks (the last one shorter),
    // ignoring the limit: the end of a stream sends what it has.
    void flushCache();

    std::optional<PcmChunk> takeFirst();
    std::deque<PcmChunk> takeAll();
    // Forgets the waiting chunks and the cache; the counters stay.
    void clear();
    void resetCounters();

    size_t waiting() const { return m_waiting.size(); }
    size_t cached() const { return m_cache.size(); }
    int64_t chunks() const { return m_chunks; }
    int64_t droppedChunks() const { return m_droppedChunks; }
    int64_t bytesNotAdded() const { return m_bytesNotAdded; }

private:
    void cutCache(bool limited);

    std::deque<PcmChunk> m_waiting;
    std::vector<uint8_t> m_cache;
    int64_t m_chunks = 0;
    int64_t m_droppedChunks = 0;
    int64_t m_bytesNotAdded = 0;
};

struct PcmStreamFigures {
    int64_t chunks = 0;
    int64_t droppedChunks = 0;
    int64_t bytesNotAdded = 0;
    int64_t packets = 0;  // results received
    int64_t lostPackets = 0;
    double seconds = 0;
};

// The summary's lines, from "=== Transfer Summary ===" to the speed; the
// loss rate and the speed are 0 when there are no packets or no time.
QStringList pcmStreamSummary(const PcmStreamFigures& figures);
