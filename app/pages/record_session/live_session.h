#pragma once
// What the two live sessions (transcription and translation) share besides
// their own flow: the session's phases, its injectable intervals, the pure
// rules (elapsed-time text, duration of the PCM received), the speech
// timeline that keeps result times counting from the recording's start
// across sockets, and the one-end latch that the exit guard can join. UI
// thread only; nothing blocks.

#include <QString>
#include <QtGlobal>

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

// When the reconnect tick may open a new speech session after the service
// closed the last one. After a session that stayed open for kGoodSessionMs
// (a good one) the next may open at once (the next tick). Each short one in
// a row waits twice as long as the one before, from kFirstDelayMs (one
// reconnect tick) up to kMaxDelayMs, so a service
// that closes every session at once (a fault in what it sends) is asked
// four times in 25 s instead of at every 3 s tick. Times are fw::Clock's
// elapsed milliseconds, given by the caller. Pure.
class ReconnectBackoff {
public:
    static constexpr qint64 kFirstDelayMs = 3000;
    static constexpr qint64 kMaxDelayMs = 60000;
    static constexpr qint64 kGoodSessionMs = 20000;

    // A session open from openedAtMs ended at endedAtMs.
    void ended(qint64 openedAtMs, qint64 endedAtMs);
    bool allows(qint64 nowMs) const { return nowMs >= m_nextAtMs; }
    qint64 nextAtMs() const { return m_nextAtMs; }
    qint64 delayMs() const { return m_delayMs; }

private:
    qint64 m_delayMs = 0;
    qint64 m_nextAtMs = 0;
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
