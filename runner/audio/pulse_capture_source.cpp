#include "runner/audio/pulse_capture_source.h"

using namespace std::chrono;

namespace {
constexpr milliseconds kConnectTimeout{2000};
constexpr milliseconds kQueryTimeout{1000};
constexpr milliseconds kStreamTimeout{2000};
constexpr milliseconds kCorkTimeout{500};
// The microphone's thread waits for each fragment: 20 ms wakes it 50 times a
// second rather than 100.
constexpr int kMicFragmentMs = 20;
// The speaker's thread drains whatever came every 40 ms tick, so smaller
// fragments buy nothing: each is a message from the server and a release
// back to it.
constexpr int kSpeakerFragmentMs = 40;
// A stream's buffers hold a fragment or two. A larger latency is libpulse's
// interpolation running on while the device delivered nothing (a
// microphone that starts late reports its whole silence as the age of its
// first packet), so it says nothing of when that packet was captured.
constexpr microseconds kMaxPlausibleDelay{100000};
// The longest a read waits for the server's fresh timing after a start.
constexpr milliseconds kTimingTimeout{50};
}  // namespace

std::unique_ptr<CaptureSource> makePulseCaptureSource(CaptureRole role) {
    return std::make_unique<PulseCaptureSource>(role);
}

PulseCaptureSource::PulseCaptureSource(CaptureRole role) : m_role(role) {}

PulseCaptureSource::~PulseCaptureSource() { close(); }

engine::Result<PulseSourceFacts> PulseCaptureSource::findDevice() {
    using R = engine::Result<PulseSourceFacts>;
    auto defaults = m_connection->defaults(kQueryTimeout);
    if (!defaults) return R::fail(defaults.error());
    if (m_role == CaptureRole::Speaker) {
        auto sink = m_connection->sink(defaults.value().sinkName, kQueryTimeout);
        if (!sink) return R::fail("Failed to get default render device.");
        auto monitor = m_connection->source(sink.value().monitorSourceName, kQueryTimeout);
        if (!monitor) return R::fail("Failed to get default render device.");
        return monitor;
    }
    auto source = m_connection->source(defaults.value().sourceName, kQueryTimeout);
    if (!source || source.value().isMonitor) return R::fail("Failed to get default audio endpoint.");
    return source;
}

engine::Result<CaptureFormat> PulseCaptureSource::open() {
    using R = engine::Result<CaptureFormat>;
    close();
    auto connection =
        PulseConnection::connect(m_role == CaptureRole::Speaker ? "sonvale speaker" : "sonvale mic", kConnectTimeout);
    if (!connection) return R::fail(connection.error());
    m_connection = std::move(connection.value());
    auto device = findDevice();
    if (!device) return R::fail(device.error());
    m_deviceName = device.value().name;
    m_lastDelay.reset();
    m_timingStale = true;

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = device.value().spec.rate;
    spec.channels = device.value().spec.channels;
    if (!pa_sample_spec_valid(&spec)) return R::fail("Failed to get mix format.");
    m_stream = pa_stream_new(m_connection->context(), "record", &spec, nullptr);
    if (!m_stream) return R::fail("Failed to activate audio client.");
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    const int fragmentMs = m_role == CaptureRole::Speaker ? kSpeakerFragmentMs : kMicFragmentMs;
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentMs * PA_USEC_PER_MSEC, &spec));
    // The timing flags let every read say how old its newest sample is, so
    // the mixer pairs the two streams by when they were captured.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(m_stream, m_deviceName.c_str(), &attr, flags) < 0)
        return R::fail("Audio client initialize failed.");
    pa_stream* stream = m_stream;
    const bool settled = m_connection->iterateUntil(
        [stream] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kStreamTimeout);
    if (!settled || pa_stream_get_state(m_stream) != PA_STREAM_READY) return R::fail("Failed to start audio client.");
    return R::ok(CaptureFormat{static_cast<int>(spec.rate), static_cast<int>(spec.channels)});
}

// A peek that finds nothing answers 0 bytes, so no size is asked first
// (every libpulse call checks for a fork, a system call each).
void PulseCaptureSource::drain(std::vector<float>& out) {
    while (true) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0) return;
        const size_t count = bytes / sizeof(float);
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            out.insert(out.end(), samples, samples + count);  // copied once, not zeroed first
        } else {
            out.resize(out.size() + count, 0.0f);  // a hole in the stream is silence
        }
        pa_stream_drop(m_stream);
    }
}

engine::Result<std::vector<float>> PulseCaptureSource::read(milliseconds timeout) {
    using R = engine::Result<std::vector<float>>;
    if (!m_stream || !m_connection) return R::fail("not open");
    std::vector<float> out;
    pa_stream* stream = m_stream;
    // Without a wait, the passes below are all a first pass would have done.
    if (timeout > milliseconds(0))
        m_connection->iterateUntil(
            [stream] { return pa_stream_get_state(stream) != PA_STREAM_READY || pa_stream_readable_size(stream) > 0; },
            timeout);
    // Everything delivered by now, not only the first fragment: a read that
    // took one fragment per call fell behind a server that sends inline.
    m_connection->dispatchPending();
    if (!m_connection->isAlive() || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return R::fail("the capture device is gone");
    drain(out);
    if (m_timingStale && !out.empty()) {
        // The first audio after a start or an uncork: libpulse's
        // interpolation has run on since its last timing, as if the device
        // had delivered all along, so a device that started late would seem
        // to have captured this packet that long ago. A fresh timing says
        // what the server's buffers hold now.
        m_timingStale = false;
        if (pa_operation* timing = pa_stream_update_timing_info(m_stream, nullptr, nullptr)) {
            m_connection->iterateUntil([timing] { return pa_operation_get_state(timing) != PA_OPERATION_RUNNING; },
                                       kTimingTimeout);
            pa_operation_unref(timing);
        }
    }
    if (m_role == CaptureRole::Speaker) keepTimingFresh();
    pa_usec_t latency = 0;
    int negative = 0;
    const bool timed =
        pa_stream_get_latency(m_stream, &latency, &negative) == 0;  // not before the server's first timing
    const microseconds delay(negative ? 0 : static_cast<int64_t>(latency));
    if (timed && delay <= kMaxPlausibleDelay)
        m_lastDelay = delay;
    else
        m_lastDelay.reset();
    return R::ok(std::move(out));
}

// A corked stream gets no fragments, so a muted microphone neither wakes
// its thread nor the sound server's 50 times a second.
void PulseCaptureSource::hold(bool held) {
    if (!m_stream || !m_connection) return;
    if (pa_operation* cork = pa_stream_cork(m_stream, held ? 1 : 0, nullptr, nullptr)) {
        m_connection->iterateUntil([cork] { return pa_operation_get_state(cork) != PA_OPERATION_RUNNING; },
                                   kCorkTimeout);
        pa_operation_unref(cork);
    }
    m_lastDelay.reset();  // what the server said before no longer holds
    m_timingStale = true;
    if (!held) return;
    m_connection->dispatchPending();  // what is still on the socket is as stale
    std::vector<float> stale;
    drain(stale);
}

// A monitor's audio comes in the blocks its sink renders, while libpulse
// interpolates its timing smoothly from updates that come ever more rarely
// (up to 1.5 s apart), so the speaker's latency drifts by up to a block
// between them. Each read asks for a fresh update, one at a time, so it is
// never older than a tick or two.
void PulseCaptureSource::keepTimingFresh() {
    if (m_timingUpdate) {
        if (pa_operation_get_state(m_timingUpdate) == PA_OPERATION_RUNNING) return;
        pa_operation_unref(m_timingUpdate);
    }
    m_timingUpdate = pa_stream_update_timing_info(m_stream, nullptr, nullptr);
}

void PulseCaptureSource::close() {
    if (m_timingUpdate) {
        pa_operation_unref(m_timingUpdate);
        m_timingUpdate = nullptr;
    }
    if (m_stream) {
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_connection.reset();
}
