/*
 * Plays a WAV file through a PulseAudio stream. The stream's write callback pulls sound from a
 * PlaybackDecoder on the main loop's thread, while a timer on the UI thread polls how things
 * stand. play opens the file, waits in connect for the context, then starts the stream and the
 * timer; onTick settles that wait, reports the position and notices a broken stream or a finished
 * drain. The two threads share only Engine, under the loop's lock, and signals are emitted after
 * the lock is let go.
 */
#include "app/services/player/pulse_audio_player.h"

#include <pulse/pulseaudio.h>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/framework/callback_awaiter.h"
#include "app/services/player/playback_decoder.h"
#include "app/utils/log_util.h"

namespace {

const QString kTag = QStringLiteral("audioPlayer");
// The most frames onWrite decodes in one round; a larger request takes several rounds.
constexpr size_t kWriteFrames = 2048;
constexpr pa_usec_t kTargetLatencyUs = 200'000;

// Holds the loop's lock for one scope. It needs a loop that exists, and the callbacks must not
// create one, since they already run with the lock held.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~Locked() { pa_threaded_mainloop_unlock(m_loop); }

private:
    pa_threaded_mainloop* m_loop;
};

}  // namespace

// Everything the main loop's thread touches. Guarded by the loop's lock:
// the callbacks hold it already, the UI thread takes it.
struct PulseAudioPlayer::Engine {
    // Null when the loop could not be created or started; play then fails before it locks
    // anything.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_operation* drainOperation = nullptr;
    pa_operation* timingUpdate = nullptr;  // the tick's request for fresh timing, until answered
    std::unique_ptr<PlaybackDecoder> decoder;
    std::vector<float> buffer;
    // Set by onWrite when the decoder has nothing left. It keeps the drain to one request for each
    // stream and tells onTick that the sound is ending.
    bool drainIssued = false;
    // Set on the loop's thread and picked up by the next tick, so that completion is signalled on
    // the UI thread.
    bool drained = false;

    Engine() {
        loop = pa_threaded_mainloop_new();
        if (loop && pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }
    ~Engine() {
        if (!loop) return;
        {
            Locked lock(loop);
            dropStreamLocked();
            dropContextLocked();
        }
        // The lock must be free here: stopping waits for the loop's thread to end, and that thread
        // needs the lock to get there.
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // The caller holds the lock. Cancelled operations no longer call back, so no drain or timing
    // answer arrives for a stream that is gone. The decoder stays, because startStream uses it
    // again after a seek or a change of rate.
    void dropStreamLocked() {
        if (drainOperation) {
            pa_operation_cancel(drainOperation);
            pa_operation_unref(drainOperation);
            drainOperation = nullptr;
        }
        if (timingUpdate) {
            pa_operation_cancel(timingUpdate);
            pa_operation_unref(timingUpdate);
            timingUpdate = nullptr;
        }
        if (!stream) return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
    void dropContextLocked() {
        if (!context) return;
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    static void onWrite(pa_stream* s, size_t nbytes, void* data) {
        auto* e = static_cast<Engine*>(data);
        // Only the current stream is fed, and only once a file is open.
        if (s != e->stream || !e->decoder) return;
        const size_t channels = size_t(e->decoder->format().channels);
        const size_t frameBytes = sizeof(float) * channels;
        size_t frames = nbytes / frameBytes;
        e->buffer.resize(kWriteFrames * channels);
        while (frames > 0) {
            const size_t got = e->decoder->produce(e->buffer.data(), std::min(frames, kWriteFrames));
            if (got == 0) {
                // The server may ask again after the last frame has been written; the flag
                // prevents a second drain.
                if (!e->drainIssued) {
                    e->drainIssued = true;
                    e->drainOperation = pa_stream_drain(s, &Engine::onDrained, e);
                }
                return;
            }
            // Without a free callback PulseAudio copies the data, so the same buffer can be filled
            // again in the next round.
            if (pa_stream_write(s, e->buffer.data(), got * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            frames -= got;
        }
    }
    static void onTimingUpdated(pa_stream*, int, void* data) {
        auto* e = static_cast<Engine*>(data);
        // Clearing the pointer is what lets the next tick ask for timing again.
        if (e->timingUpdate) pa_operation_unref(std::exchange(e->timingUpdate, nullptr));
    }
    static void onDrained(pa_stream* s, int success, void* data) {
        auto* e = static_cast<Engine*>(data);
        // A drain that failed does not count as the end of the sound.
        if (s == e->stream && success) e->drained = true;
    }
};

PulseAudioPlayer::PulseAudioPlayer(int connectTimeoutMs)
    : m_engine(std::make_shared<Engine>()),
      m_timer(fw::Clock::instance().createTimer()),
      m_connectTimeoutMs(connectTimeoutMs) {}

PulseAudioPlayer::~PulseAudioPlayer() { release(); }

void PulseAudioPlayer::release() {
    if (m_released) return;
    m_released = true;
    ++m_generation;
    m_timer->stop();
    // Lets a play that still waits in connect finish. The flag and the generation have changed by
    // now, so it returns without touching the engine.
    if (auto waiter = std::exchange(m_connectWaiter, {})) waiter(false);
    m_engine.reset();
}

void PulseAudioPlayer::setState(PlayerState state) {
    if (m_state == state) return;
    m_state = state;
    emit stateChanged(state);
}

void PulseAudioPlayer::report(Ms position) {
    position = std::clamp(position, Ms(0), m_duration);
    if (position == m_position) return;
    m_position = position;
    emit positionChanged(position);
}

void PulseAudioPlayer::fail(const QString& why) {
    LogUtil::warning(kTag, "playback failed: " + why);
    m_timer->stop();
    // play also comes here when there is no loop, and then there is nothing to lock or drop.
    if (m_engine && m_engine->loop) {
        Locked lock(m_engine->loop);
        m_engine->dropStreamLocked();
        // A context that failed is dropped, so the next play connects again.
        if (m_engine->context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_engine->context)))
            m_engine->dropContextLocked();
    }
    setState(PlayerState::failed);
}

bool PulseAudioPlayer::openFile(const QString& path) {
    auto opened = WavStreamReader::open(path.toStdString());
    if (!opened) {
        fail(QString("cannot play %1: %2").arg(path, QString::fromStdString(opened.error())));
        return false;
    }
    auto decoder = std::make_unique<PlaybackDecoder>(std::move(opened).value());
    {
        Locked lock(m_engine->loop);
        // The old stream goes before the decoder is replaced; otherwise its callback would write
        // the new file's sound into a stream opened for the old one.
        m_engine->dropStreamLocked();
        m_engine->decoder = std::move(decoder);
        m_duration = m_engine->decoder->duration();
    }
    m_path = path;
    emit durationChanged(m_duration);
    return true;
}

// Answers at once when the context is ready. Otherwise it leaves a resolver in m_connectWaiter,
// which onTick calls when the context is ready, has failed or has taken too long. A good context
// is kept between plays, so later ones need not wait.
QCoro::Task<bool> PulseAudioPlayer::connect() {
    {
        Locked lock(m_engine->loop);
        pa_context*& context = m_engine->context;
        if (context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) m_engine->dropContextLocked();
        if (!context) {
            context = pa_context_new(pa_threaded_mainloop_get_api(m_engine->loop), "sonvale player");
            if (!context) co_return false;
            // The flag keeps the client from launching a sound server of its own when none is
            // running.
            if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                m_engine->dropContextLocked();
                co_return false;
            }
        }
        if (pa_context_get_state(context) == PA_CONTEXT_READY) co_return true;
    }
    // A newer play takes over the wait; the earlier one ends quietly.
    if (auto earlier = std::exchange(m_connectWaiter, {})) earlier(false);
    m_connectWaitedMs = 0;
    std::function<void(std::function<void(bool)>)> start = [this](std::function<void(bool)> resolve) {
        m_connectWaiter = std::move(resolve);
        if (!m_timer->isActive()) m_timer->start(kTickMs, true, [this] { onTick(); });
    };
    co_return co_await fw::awaitCallback<bool>(std::move(start));
}

// Serves a new play as well as a seek or a change of rate, since a fresh stream leaves behind
// whatever the old one had queued. A corked stream lets a paused player move without being heard.
void PulseAudioPlayer::startStream(Ms from, bool corked) {
    bool ok = false;
    {
        Locked lock(m_engine->loop);
        Engine& e = *m_engine;
        e.dropStreamLocked();
        e.drained = false;
        e.drainIssued = false;
        // The decoder must stand at the new place before the first write request, which can come
        // as soon as the lock is let go.
        e.decoder->restart(from, m_rate);
        const WavFormat& f = e.decoder->format();
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(f.sampleRate), uint8_t(f.channels)};
        e.stream = pa_stream_new(e.context, "review playback", &spec, nullptr);
        if (e.stream) {
            pa_stream_set_write_callback(e.stream, &Engine::onWrite, &e);
            pa_buffer_attr attr{};
            // The largest unsigned value leaves a field to the server's own default; only the
            // target length is chosen here.
            attr.maxlength = uint32_t(-1);
            // For 48000 Hz stereo, 0.2 s is 9600 frames of 8 bytes, so 76800 bytes.
            attr.tlength = uint32_t(pa_usec_to_bytes(kTargetLatencyUs, &spec));
            attr.prebuf = uint32_t(-1);
            attr.minreq = uint32_t(-1);
            attr.fragsize = uint32_t(-1);
            auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                           PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0));
            ok = pa_stream_connect_playback(e.stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
        }
    }
    // A new stream counts its time from zero, so the anchor keeps the file position that this zero
    // stands for.
    m_anchor = from;
    m_position = from;
    if (!ok) fail("cannot open a playback stream");
}

void PulseAudioPlayer::dropStream() {
    if (!m_engine) return;
    Locked lock(m_engine->loop);
    m_engine->dropStreamLocked();
}

QCoro::Task<void> PulseAudioPlayer::play(QString path, Ms from) {
    if (m_released) co_return;
    // play, pause, stop and release all raise this number, so a play returning from connect can
    // tell that it has been overtaken.
    const int generation = ++m_generation;
    if (!m_engine->loop) {
        fail("no PulseAudio main loop");
        co_return;
    }
    bool resumable = false;
    // Uncorking keeps the sound already queued, which is right only for the same file at the same
    // position with its stream still there. In all other cases the file is opened again.
    if (m_state == PlayerState::paused && path == m_path && from == m_position) {
        Locked lock(m_engine->loop);
        resumable = m_engine->stream != nullptr;
        if (resumable) pa_operation_unref(pa_stream_cork(m_engine->stream, 0, nullptr, nullptr));
    }
    if (resumable) {
        setState(PlayerState::playing);
        m_timer->start(kTickMs, true, [this] { onTick(); });
        co_return;
    }
    m_timer->stop();
    if (!openFile(path)) co_return;
    QPointer<PulseAudioPlayer> self(this);
    const bool connected = co_await connect();
    // The player may have been deleted during the wait, so self is tested before any member is
    // read.
    if (!self || m_released || generation != m_generation) co_return;
    if (!connected) {
        fail("no sound server (connecting failed or timed out)");
        co_return;
    }
    Ms start = std::clamp(from, Ms(0), m_duration);
    // A start at or past the end begins again: in a file of 5000 ms, both 5000 and 9000 become 0.
    if (start >= m_duration) start = Ms(0);
    startStream(start, false);
    // After an earlier failure the state still reads failed even when this start worked, so the
    // missing stream is what tells a new failure.
    if (m_state == PlayerState::failed && !m_engine->stream) co_return;
    setState(PlayerState::playing);
    m_timer->start(kTickMs, true, [this] { onTick(); });
}

QCoro::Task<void> PulseAudioPlayer::pause() {
    // Raised even when nothing is playing yet, so a pause during the connection wait keeps that
    // play from starting.
    ++m_generation;
    if (m_released || m_state != PlayerState::playing) co_return;
    onTick();  // the last position before the pause
    // The tick above may have found the end or a broken stream, and then there is nothing left to
    // pause.
    if (m_state != PlayerState::playing) co_return;
    {
        Locked lock(m_engine->loop);
        if (m_engine->stream) pa_operation_unref(pa_stream_cork(m_engine->stream, 1, nullptr, nullptr));
    }
    m_timer->stop();
    setState(PlayerState::paused);
}

QCoro::Task<void> PulseAudioPlayer::stop() {
    ++m_generation;
    if (m_released) co_return;
    m_timer->stop();
    if (auto waiter = std::exchange(m_connectWaiter, {})) waiter(false);
    dropStream();
    m_position = Ms(0);
    m_anchor = Ms(0);
    // A failure outlasts a stop and stays visible until a later play gets going.
    if (m_state != PlayerState::failed) setState(PlayerState::stopped);
    co_return;
}

void PulseAudioPlayer::seek(Ms position) {
    if (m_released) return;
    position = std::clamp(position, Ms(0), m_duration);
    // Compared now because startStream overwrites m_position itself.
    const bool changed = position != m_position;
    bool live = false;
    {
        Locked lock(m_engine->loop);
        live = m_engine->stream != nullptr;
    }
    if (live && (m_state == PlayerState::playing || m_state == PlayerState::paused))
        startStream(position, m_state == PlayerState::paused);
    m_anchor = position;
    m_position = position;
    if (changed) emit positionChanged(position);
}

QCoro::Task<void> PulseAudioPlayer::setRate(double rate) {
    // Written as a negation so that NaN is turned away too; a test for rate <= 0 would let it
    // through.
    if (m_released || !(rate > 0)) co_return;
    rate = std::clamp(rate, 0.5, 2.0);
    if (std::abs(rate - m_rate) < 1e-9) co_return;
    m_rate = rate;
    bool live = false;
    {
        Locked lock(m_engine->loop);
        live = m_engine->stream != nullptr;
    }
    // The decoder takes its rate only in restart, so a live stream is replaced at the last known
    // position. Without one, the new rate waits for the next start.
    if (live && (m_state == PlayerState::playing || m_state == PlayerState::paused))
        startStream(m_position, m_state == PlayerState::paused);
}

// One timer does two jobs: while a connection is awaited it watches the context, otherwise it
// follows the playing stream. What it needs is copied out under the lock and acted on afterwards,
// so the loop's thread is not held up by slots.
void PulseAudioPlayer::onTick() {
    if (m_released) return;
    if (m_connectWaiter) {
        pa_context_state_t state;
        {
            Locked lock(m_engine->loop);
            state = m_engine->context ? pa_context_get_state(m_engine->context) : PA_CONTEXT_FAILED;
        }
        // Counts nominal ticks and not measured time, so late ticks stretch the timeout.
        m_connectWaitedMs += kTickMs;
        const bool ready = state == PA_CONTEXT_READY;
        if (ready || !PA_CONTEXT_IS_GOOD(state) || m_connectWaitedMs >= m_connectTimeoutMs) {
            if (!ready) {
                Locked lock(m_engine->loop);
                m_engine->dropContextLocked();
            }
            // Stopped before the waiter is called, because the resumed play starts the timer again
            // and a later stop would undo that.
            m_timer->stop();
            std::exchange(m_connectWaiter, {})(ready);
        }
        return;
    }
    if (m_state != PlayerState::playing) return;
    bool broken = false;
    bool drained = false;
    pa_usec_t played = 0;
    bool timed = false;
    bool ending = false;
    {
        Locked lock(m_engine->loop);
        Engine& e = *m_engine;
        ending = e.drainIssued;
        broken = !e.stream || !e.context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(e.context)) ||
                 !PA_STREAM_IS_GOOD(pa_stream_get_state(e.stream));
        drained = e.drained;
        timed = !broken && pa_stream_get_time(e.stream, &played) == 0;
        // The automatic timing updates come ever more rarely (up to 1.5 s
        // apart), and between two the time is only carried on from the last:
        // one taken before the sound started (a start, a seek, a resume; at
        // 2x the tempo change takes longer to fill the buffer), or one whose
        // reply a busy machine held back, would hold the position still or
        // behind until the next. So each tick asks for a fresh one; one
        // still under way is not asked again, so a slow server gets no queue.
        if (!broken && !e.timingUpdate) {
            e.timingUpdate = pa_stream_update_timing_info(e.stream, &Engine::onTimingUpdated, &e);
        }
    }
    if (broken) {
        fail("the sound server closed the stream");
        return;
    }
    Ms next = m_position;
    // Stream time runs at wall speed, so it is scaled to file time: from an anchor of 10000 ms, 2
    // s played at rate 1.5 give 13000 ms. Taking the larger value keeps the position from stepping
    // back when the server's estimate dips.
    if (timed) next = std::max(next, m_anchor + Ms(std::llround(double(played) / 1000.0 * m_rate)));
    // While the last of the sound drains the server's clock may stand
    // still; the position goes on with the wall clock until the drain ends.
    if (ending && next == m_position) next += Ms(std::llround(kTickMs * m_rate));
    report(next);
    if (drained) {
        m_timer->stop();
        dropStream();
        // The clock may have stopped short of the end; listeners still get the full duration
        // before the completion.
        report(m_duration);
        setState(PlayerState::completed);
        emit completed();
    }
}

#include "moc_pulse_audio_player.cpp"
