#pragma once
// The host's handler of the channel "native_audio_factory": it decodes the
// application's calls, drives the recorder controller and the probes, and
// sends the live audio back as "onPcmData" and "onOpusData" events, and a
// recording's first failed file write as "onRecorderError".
// Window thread only, except the senders, which run on the capture
// threads: they copy the data and queue it for the window thread, whose
// task sends the events in order (only while this handler still exists);
// a chunk's PCM and Opus packets are posted together once the chunk is
// done, so each chunk wakes the window thread once, unless that thread
// wakes at a steady pace anyway (a 50 Hz animation): then the chunk waits
// for its next pass, at most kPassWaitMs; while the window cannot be seen,
// once every kHiddenChunks chunks (an answer to a pause or a stop, an
// error and the window seen again send what waits at once). Every
// call is answered once; bad arguments are error replies, never exceptions.
// Calls that start or stop a recording block the window thread briefly (see
// NativeAudioFactory).

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/task_queue.h"
#include "runner/audio/capture_source.h"
#include "runner/audio/native_audio_factory.h"

class NativeAudioChannel {
public:
    static constexpr const char* kChannelName = "native_audio_factory";

    // Installs the handler. The capture sources default to PulseAudio. The
    // messenger and the queue must outlive this object (or its shutdown()).
    NativeAudioChannel(engine::BinaryMessenger& messenger, engine::TaskQueue& windowQueue,
                       CaptureSourceFactory sources = {});
    ~NativeAudioChannel();
    NativeAudioChannel(const NativeAudioChannel&) = delete;
    NativeAudioChannel& operator=(const NativeAudioChannel&) = delete;

    // The shutdown procedure: stops a running recording (closing its WAV and
    // Opus files), releases the controller and removes the handler; events
    // still queued are then dropped. Idempotent.
    void shutdown();

    // The controller that "init" made, or null.
    NativeAudioFactory* recorder() const { return m_recorder.get(); }

    // Window thread. Whether the window can be seen (mapped, not minimised):
    // while it cannot, the chunks' events travel kHiddenChunks at a time.
    void setWindowSeen(bool seen);
    // 400 ms of audio: two and a half wakes of the window thread a second, not 25.
    static constexpr int kHiddenChunks = 10;
    // The window thread counts as waking at a steady pace while its last
    // two wakes from sleep are at most kSteadyWakeMs apart; a chunk done
    // less than kPassWaitMs after its last wake then waits for its next
    // pass instead of waking it: one frame of the 50 Hz waveform.
    static constexpr int kSteadyWakeMs = 25;
    static constexpr int kPassWaitMs = 20;

private:
    // When the window thread last woke from sleep, as its event dispatcher
    // tells (written on that thread, read on the capture threads).
    class WindowWakes {
    public:
        using Clock = std::chrono::steady_clock;
        // Window thread, around each pass of its event loop.
        void aboutToBlock() { m_blockedAt = Clock::now(); }
        void awake();
        // Any thread: whether a pass is due within kPassWaitMs of `now`.
        bool passDueSoon(Clock::time_point now) const;

    private:
        Clock::time_point m_blockedAt{};  // window thread only
        std::atomic<int64_t> m_last{0};   // Clock ticks of the last two wakes from sleep
        std::atomic<int64_t> m_previous{0};
    };
    // Events from the capture threads on their way to the window thread.
    class EventBatch : public std::enable_shared_from_this<EventBatch> {
    public:
        EventBatch(std::weak_ptr<engine::MethodChannel> channel, engine::TaskQueue* queue,
                   std::shared_ptr<const WindowWakes> wakes)
            : m_channel(std::move(channel)), m_queue(queue), m_wakes(std::move(wakes)) {}
        // Any thread. Queues an event; `post` also posts the send task
        // (unless one waits already), otherwise the event waits for flush().
        void add(const char* method, engine::EncodableValue value, bool post);
        // Any thread. Posts the send task for the whole chunks and events
        // that wait (`all`: for everything that waits, a chunk the capture
        // thread is still making included), unless one waits already.
        void flush(bool all = false);
        // The capture thread, at a chunk's end: flush(), or while the window
        // cannot be seen, flush() every kHiddenChunks chunks; while a pass of
        // the window thread is due soon, the chunk waits for it (passRan).
        void chunkDone();
        // Window thread, after each pass of its event loop: sends a chunk
        // that waits for it.
        void passRan() {
            if (m_waitsForPass.load(std::memory_order_relaxed)) flush();
        }
        // Window thread. Seen again: what waits is sent at once.
        void setWindowSeen(bool seen);

    private:
        void sendPending();  // window thread

        std::weak_ptr<engine::MethodChannel> m_channel;
        engine::TaskQueue* m_queue;
        std::shared_ptr<const WindowWakes> m_wakes;  // null: every chunk posts
        std::atomic<bool> m_waitsForPass{false};     // set and cleared under m_lock
        std::mutex m_lock;  // guards the members below; nothing is sent under it
        std::vector<std::pair<const char*, engine::EncodableValue>> m_pending;
        size_t m_whole = 0;     // m_pending's first entries that end a chunk, or stand alone
        bool m_posted = false;  // a send task is queued and has not taken m_pending yet
        bool m_windowSeen = true;
        int m_heldChunks = 0;  // chunks done since the last flush while the window is unseen
    };

    void handle(const engine::MethodCall& call, const engine::MethodResult& result);
    void answerBehindEvents(const engine::MethodResult& result, engine::EncodableValue value);
    void init(bool reserveStageAudio);

    engine::MethodChannel m_channel;
    engine::TaskQueue& m_windowQueue;
    CaptureSourceFactory m_sources;
    std::unique_ptr<NativeAudioFactory> m_recorder;
    std::shared_ptr<EventBatch> m_batch;  // the recorder's, from "init" on
    bool m_windowSeen = true;
    std::shared_ptr<WindowWakes> m_wakes;  // null without an event dispatcher
    QMetaObject::Connection m_aboutToBlock, m_awake;
    // What posted event tasks send through; they hold it weakly, so events
    // outliving the handler are dropped.
    std::shared_ptr<engine::MethodChannel> m_events;
};
