#include "runner/audio/native_audio_channel.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <stdexcept>
#include <string>
#include <utility>

#include "runner/audio/pulse_capture_source.h"
#include "runner/audio/pulse_probes.h"
#include "runner/audio/wav_reader.h"
#include "runner/logging/logger.h"

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr const char* kChannelTag = "VetraWindow";

// A required argument; missing or mistyped keys are failures of the call.
template <typename T>
T required(const EncodableValue& args, const std::string& key, const char* typeName) {
    const EncodableValue* value = args.find(key);
    if (!value) throw std::invalid_argument("missing argument '" + key + "'");
    const T* typed = value->getIf<T>();
    if (!typed) throw std::invalid_argument("argument '" + key + "' is not a " + typeName);
    return *typed;
}

bool requiredBool(const EncodableValue& args, const std::string& key) { return required<bool>(args, key, "bool"); }
std::string requiredString(const EncodableValue& args, const std::string& key) {
    return required<std::string>(args, key, "string");
}

EncodableMap stopMap(const WavCloseResult& r) {
    EncodableMap map{{"success", r.success}, {"duration", r.duration}, {"size", r.size}};
    if (r.failure != WriteFailure::None) map.emplace("error", writeFailureCode(r.failure));
    return map;
}

}  // namespace

// The capture threads' PCM and Opus events travel the window queue; an
// answer sent behind them reaches the component after every buffer captured
// before it, so a caller that pauses or stops has them all by the answer.
void NativeAudioChannel::answerBehindEvents(const engine::MethodResult& result, EncodableValue value) {
    if (m_batch) m_batch->flush(true);  // the events a hidden window holds back go first
    m_windowQueue.post([result, value = std::move(value)] { result.success(value); });
}

void NativeAudioChannel::setWindowSeen(bool seen) {
    m_windowSeen = seen;
    if (m_batch) m_batch->setWindowSeen(seen);
}

NativeAudioChannel::NativeAudioChannel(engine::BinaryMessenger& messenger, engine::TaskQueue& windowQueue,
                                       CaptureSourceFactory sources)
    : m_channel(&messenger, kChannelName),
      m_windowQueue(windowQueue),
      m_sources(sources ? std::move(sources) : CaptureSourceFactory(&makePulseCaptureSource)),
      m_events(std::make_shared<engine::MethodChannel>(&messenger, kChannelName)) {
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, const engine::MethodResult& result) { handle(call, result); });
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
        m_wakes = std::make_shared<WindowWakes>();
        m_aboutToBlock = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                          [wakes = m_wakes] { wakes->aboutToBlock(); });
        m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
            m_wakes->awake();
            if (m_batch) m_batch->passRan();
        });
    }
}

NativeAudioChannel::~NativeAudioChannel() { shutdown(); }

void NativeAudioChannel::shutdown() {
    if (!m_events) return;
    QObject::disconnect(m_aboutToBlock);
    QObject::disconnect(m_awake);
    m_events.reset();
    m_channel.setMethodCallHandler({});
    if (m_recorder) {
        m_recorder->stopRecorder();
        m_recorder.reset();
    }
}

void NativeAudioChannel::init(bool reserveStageAudio) {
    Logger::i(kChannelTag, std::string("init called with reserveStageAudio = ") + (reserveStageAudio ? "1" : "0"));
    // The old controller goes first: it ends a running recording and closes its files.
    m_recorder.reset();
    m_recorder = std::make_unique<NativeAudioFactory>(reserveStageAudio, m_sources);
    auto events = std::make_shared<EventBatch>(m_events, &m_windowQueue, m_wakes);
    events->setWindowSeen(m_windowSeen);
    m_batch = events;
    // Capture threads, inside the mixer's lock: copy, queue, return.
    m_recorder->setPcmCallback([events](std::span<const int16_t> chunk) {
        engine::Bytes bytes(chunk.size() * 2);
        for (size_t i = 0; i < chunk.size(); ++i) {
            bytes[2 * i] = static_cast<uint8_t>(uint16_t(chunk[i]) & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(uint16_t(chunk[i]) >> 8);
        }
        events->add("onPcmData", EncodableValue(std::move(bytes)), false);
    });
    m_recorder->setOpusCallback([events](std::span<const uint8_t> framed) {
        events->add("onOpusData", EncodableValue(engine::Bytes(framed.begin(), framed.end())), false);
    });
    // The Opus packet is cut after the PCM is queued: posting the PCM alone
    // would wake the window thread, which then took it before the packet
    // came, and the packet woke it a second time.
    m_recorder->setChunkEndCallback([events] { events->chunkDone(); });
    // Behind the recording's events so far, like them; the factory reports once per recording.
    m_recorder->setErrorCallback([events](WriteFailure failure, const std::string& message) {
        events->add("onRecorderError",
                    EncodableValue(EncodableMap{{"error", writeFailureCode(failure)}, {"message", message}}), true);
    });
}

void NativeAudioChannel::EventBatch::add(const char* method, EncodableValue value, bool post) {
    {
        std::lock_guard lock(m_lock);
        m_pending.emplace_back(method, std::move(value));
        if (post) m_whole = m_pending.size();
    }
    if (post) flush();
}

void NativeAudioChannel::WindowWakes::awake() {
    const Clock::time_point now = Clock::now();
    // A pass that began without sleeping (posted work, a nested loop's
    // turn) says nothing about the pace of the thread's wakes.
    if (m_blockedAt == Clock::time_point{} || now - m_blockedAt < std::chrono::milliseconds(1)) {
        m_blockedAt = {};
        return;
    }
    m_blockedAt = {};
    m_previous.store(m_last.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_last.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

bool NativeAudioChannel::WindowWakes::passDueSoon(Clock::time_point now) const {
    using std::chrono::milliseconds;
    const Clock::duration last(m_last.load(std::memory_order_relaxed));
    const Clock::duration previous(m_previous.load(std::memory_order_relaxed));
    if (previous == Clock::duration::zero()) return false;
    const Clock::duration sinceLast = now.time_since_epoch() - last;
    return last - previous <= milliseconds(kSteadyWakeMs) && sinceLast >= Clock::duration::zero() &&
           sinceLast < milliseconds(kPassWaitMs);
}

void NativeAudioChannel::EventBatch::chunkDone() {
    {
        std::lock_guard lock(m_lock);
        m_whole = m_pending.size();
        if (!m_windowSeen) {
            if (++m_heldChunks < kHiddenChunks) return;
        } else if (m_wakes && !m_waitsForPass.load(std::memory_order_relaxed) &&
                   m_wakes->passDueSoon(WindowWakes::Clock::now())) {
            // The window thread wakes within a frame anyway; the chunk goes
            // with that pass. One still waiting (no pass came for a whole
            // chunk: the pace stopped) is sent now, with this one.
            m_waitsForPass.store(true, std::memory_order_relaxed);
            return;
        }
    }
    flush();
}

void NativeAudioChannel::EventBatch::setWindowSeen(bool seen) {
    {
        std::lock_guard lock(m_lock);
        m_windowSeen = seen;
    }
    if (seen) flush();
}

void NativeAudioChannel::EventBatch::flush(bool all) {
    {
        std::lock_guard lock(m_lock);
        m_heldChunks = 0;
        m_waitsForPass.store(false, std::memory_order_relaxed);
        if (all) m_whole = m_pending.size();
        if (m_posted || m_whole == 0) return;
        m_posted = true;
    }
    // One task, and one wake of the window thread, for what gathers until it runs.
    m_queue->post([self = shared_from_this()] { self->sendPending(); });
}

void NativeAudioChannel::EventBatch::sendPending() {
    std::vector<std::pair<const char*, EncodableValue>> pending;
    {
        // Whole chunks only: the capture thread may be between a chunk's
        // PCM and its packet, which then go together with the next task.
        std::lock_guard lock(m_lock);
        const auto end = m_pending.begin() + std::ptrdiff_t(m_whole);
        pending.assign(std::make_move_iterator(m_pending.begin()), std::make_move_iterator(end));
        m_pending.erase(m_pending.begin(), end);
        m_whole = 0;
        m_posted = false;
    }
    for (auto& [method, value] : pending) {
        auto channel = m_channel.lock();
        if (!channel) return;  // the handler is gone: the rest is dropped
        channel->invokeMethod(method, std::move(value));
    }
}

void NativeAudioChannel::handle(const engine::MethodCall& call, const engine::MethodResult& result) {
    const std::string& method = call.method;
    const EncodableValue& args = call.arguments;
    const bool isMap = args.is<EncodableMap>();
    try {
        if (method == "init") {
            if (!isMap) return result.error("INVALID_ARGS", "Missing arguments");
            init(requiredBool(args, "reserveStageAudio"));
            return result.success(true);
        }
        if (method == "startRecorder") {
            if (!isMap) return result.error("INVALID_ARGUMENTS", "Missing arguments");
            const bool mic = requiredBool(args, "recorderMic");
            const std::string recorderPath = requiredString(args, "recorderPath");
            const std::string wavPath = requiredString(args, "wavFilePath");
            const std::string opusPath = requiredString(args, "opusFilePath");
            if (!m_recorder) return result.error("NOT_INITIALIZED", "init has not been called");
            auto started = m_recorder->startRecorder(mic, recorderPath, wavPath, opusPath);
            if (!started) throw std::invalid_argument(started.error());
            return result.success(started.value());
        }
        if (method == "switchMicRecorder") {
            if (!isMap) return result.error("INVALID_ARGUMENTS", "Missing arguments");
            const bool mic = requiredBool(args, "recorderMic");
            if (m_recorder) m_recorder->switchMicRecorder(mic);
            return result.success(true);
        }
        if (method == "pauseRecorder") {
            if (m_recorder) m_recorder->pauseRecorder();
            return answerBehindEvents(result, true);
        }
        if (method == "resumeRecorder") {
            if (m_recorder) m_recorder->resumeRecorder();
            return result.success(true);
        }
        if (method == "stopRecorder") {
            const WavCloseResult closed = m_recorder ? m_recorder->stopRecorder() : WavCloseResult{};
            return answerBehindEvents(result, stopMap(closed));
        }
        if (method == "getWavDuration") {
            const EncodableValue* pathValue = isMap ? args.find("path") : nullptr;
            if (!pathValue) return result.error("INVALID_ARGUMENTS", "Missing 'path'");
            std::string path = requiredString(args, "path");
            if (!isValidUtf8(path)) path.clear();
            const int64_t duration = path.empty() ? -1 : getWavDuration(path);
            if (duration < 0) return result.error("INVALID_FILE", "Failed to get duration");
            return result.success(EncodableValue(duration));
        }
        if (method == "checkMicActive") return result.success(checkMicActive());
        result.notImplemented();
    } catch (const std::exception& e) {
        Logger::e(kChannelTag, std::string("Exception in MethodCallHandler: ") + e.what());
        result.error("ERROR", e.what());
    }
}
