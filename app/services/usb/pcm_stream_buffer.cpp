/*
 * Turns captured buffers of varying size into chunks for the worker. add collects bytes in the
 * cache and cutCache moves them to the waiting list, from which takeFirst or takeAll hands them
 * out in order. The counters outlive clear, so a summary can still be printed after the buffer was
 * emptied.
 */
#include "app/services/usb/pcm_stream_buffer.h"

#include <algorithm>
#include <utility>

#include "app/services/usb/transfer_worker.h"

PcmStreamBuffer::Added PcmStreamBuffer::add(const uint8_t* data, size_t size) {
    // Tested before the cache is touched: a full list refuses the whole buffer, even if it would
    // have fitted in the cache.
    if (m_waiting.size() >= kMaxWaiting) {
        m_bytesNotAdded += static_cast<int64_t>(size);
        return Added::Refused;
    }
    m_cache.insert(m_cache.end(), data, data + size);
    if (m_cache.size() < kChunkSize) return Added::Cached;
    cutCache(true);
    return Added::Cut;
}

void PcmStreamBuffer::flushCache() { cutCache(false); }

void PcmStreamBuffer::cutCache(bool limited) {
    // Cuts everything, the short tail included, so the cache ends empty: 6000 bytes give chunks of
    // 2560, 2560 and 880.
    for (size_t offset = 0; offset < m_cache.size(); offset += kChunkSize) {
        const size_t end = std::min(offset + kChunkSize, m_cache.size());
        ++m_chunks;
        // The limit is tested per chunk. With 511 waiting and three chunks to cut, the first goes
        // in and two are dropped; all three count in m_chunks, and the dropped ones are not added
        // to m_bytesNotAdded.
        if (limited && m_waiting.size() >= kMaxWaiting) {
            ++m_droppedChunks;
            continue;
        }
        m_waiting.emplace_back(m_cache.begin() + static_cast<std::ptrdiff_t>(offset),
                               m_cache.begin() + static_cast<std::ptrdiff_t>(end));
    }
    m_cache.clear();
}

std::optional<PcmChunk> PcmStreamBuffer::takeFirst() {
    if (m_waiting.empty()) return std::nullopt;
    PcmChunk chunk = std::move(m_waiting.front());
    m_waiting.pop_front();
    return chunk;
}

std::deque<PcmChunk> PcmStreamBuffer::takeAll() { return std::exchange(m_waiting, {}); }

void PcmStreamBuffer::clear() {
    m_waiting.clear();
    m_cache.clear();
}

void PcmStreamBuffer::resetCounters() { m_chunks = m_droppedChunks = m_bytesNotAdded = 0; }

QStringList pcmStreamSummary(const PcmStreamFigures& f) {
    const auto fixed = [](double value) { return QString::number(value, 'f', 2); };
    return {
        QStringLiteral("=== Transfer Summary ==="),
        QString("[Transfer Summary] Total Chunk: %1").arg(f.chunks),
        QString("[Transfer Summary] Total Drop Chunk: %1").arg(f.droppedChunks),
        QString("[Transfer Summary] Total not add Byte: %1").arg(f.bytesNotAdded),
        QString("[Transfer Summary] Total packets: %1").arg(f.packets),
        QString("[Transfer Summary] Lost packets: %1").arg(f.lostPackets),
        QString("[Transfer Summary] Loss rate: %1 %").arg(fixed(IsolatedTransfer::lossRate(f.lostPackets, f.packets))),
        QString("[Transfer Summary] Duration: %1 s").arg(fixed(f.seconds)),
        QString("[Transfer Summary] Speed: %1 KB/s").arg(fixed(IsolatedTransfer::speedKBps(f.packets, f.seconds))),
    };
}
