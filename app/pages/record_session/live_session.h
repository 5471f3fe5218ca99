#pragma once
// What the two live sessions (transcription and translation) share besides
// their own flow: the session's phases, its injectable intervals, the pure
// rules (elapsed-time text, duration of the PCM received), the speech
// timeline that keeps result times counting from the recording's start
// across sockets, and the one-end latch that the exit guard can join. UI
// thread only; nothing blocks.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace live {

// opening -> starting -> recording <-> paused -> ending -> saved | discarded -> closed
enum class Phase { opening, starting, recording, paused, ending, saved, discarded, closed };
QString phaseName(Phase phase);

struct Timings {
    int reconnectCheckMs = 3000;
    int membershipCheckMs = 30000;
    std::int64_t maxRecordMs = 17'700'000;  // 4 h 55 min of audio
    int exitGuardWaitMs = 10000;            // the longest the exit waits for the save
};

// 16 kHz mono 16-bit: 32000 bytes a second; halves round away from zero.
std::int64_t pcmBytesToMs(std::int64_t bytes);
// HH:MM:SS, hours not wrapped.
QString formatDuration(std::int64_t ms);

// Result times of one socket count from that socket's first packet; the
// timeline adds 40 ms for every Opus packet the host delivered before it.
class SpeechTimeline {
public:
    static constexpr std::int64_t kPacketMs = 40;
    // One socket's share of the timeline; its base is fixed by its first packet.
    struct Socket {
        std::optional<std::int64_t> baseMs;
    };

    // Every packet from the host, sent or not.
    void packetDelivered() { ++m_delivered; }
    // A packet about to go to `socket` (call before packetDelivered).
    void packetSent(Socket& socket) const {
        if (!socket.baseMs) socket.baseMs = m_delivered * kPacketMs;
    }
    std::int64_t delivered() const { return m_delivered; }

private:
    std::int64_t m_delivered = 0;
};

// The end of a session: the first caller wins, later ones may wait until
// the end's work (the save or the discard) has finished. Shared, so the
// save can finish after the controller is gone.
class EndLatch {
public:
    // True for the first call only.
    bool begin();
    bool begun() const { return m_begun; }
    bool finished() const { return m_finished; }
    // Wakes every waiter; later waits return at once.
    void finish();
    // Completes when finished or after `limitMs` (fw::Clock); true when finished.
    static QCoro::Task<bool> wait(std::shared_ptr<EndLatch> latch, int limitMs);

private:
    bool m_begun = false;
    bool m_finished = false;
    std::vector<std::function<void()>> m_waiters;
};

}  // namespace live
