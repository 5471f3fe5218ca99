#include "app/pages/record_session/speech_result_pump.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/pages/record_session/speech_result_bounds.h"
#include "engine/thread_alt_stack.h"

namespace live {

namespace {
using Json = nlohmann::ordered_json;
using Kind = ParsedSpeechMessage::Kind;

QString textAt(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
}  // namespace

bool timesWithin(AstResultResponse& result, qint64 baseMs, qint64 receivedMs) {
    if (!result.shiftBy(baseMs)) return false;
    // receivedMs is the length of a real recording: the sum stays in range.
    const auto heard = [&](const std::optional<qint64>& ms) { return !ms || *ms <= receivedMs + kMaxTimeAheadMs; };
    return heard(result.bg) && heard(result.ed);
}

ParsedSpeechMessage parseSpeechMessage(const QByteArray& bytes) {
    ParsedSpeechMessage m;
    m.length = bytes.size();
    if (!speechMessageFits(bytes)) {
        m.kind = Kind::refused;
        return m;
    }
    try {
        const Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!json.is_object()) throw std::runtime_error("not an object");
        m.action = textAt(json, "action");
        m.type = textAt(json, "type");
        if (m.action == "started") {
            m.kind = Kind::started;
            m.sessionId = textAt(json, "sessionId");
            m.contextId = textAt(json, "contextId");
            return m;
        }
        // An error is never a result, whatever else it carries.
        if (m.action == "error") {
            m.kind = Kind::error;
            return m;
        }
        AstBaseResponse response = AstBaseResponse::fromJson(json);
        if (response.type != "transcript" && response.type != "translate") {
            m.kind = Kind::ignored;
            return m;
        }
        m.clipped = clipSpeechResult(response.result);
        m.kind = Kind::result;
        m.response = std::move(response);
    } catch (const std::exception& e) {
        m.kind = Kind::broken;
        m.problem = QString::fromUtf8(e.what()).left(120);
    }
    return m;
}

void coalesce(std::vector<ParsedSpeechMessage>& batch) {
    std::set<QString> replaced;  // types with a later result that is shown
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        if (it->kind != Kind::result) continue;
        const AstBaseResponse& response = *it->response;
        if (!response.result.isFinal() && replaced.count(response.type)) it->superseded = true;
        if (response.type == "translate" && !response.result.dst) continue;
        replaced.insert(response.type);
    }
}

SpeechResultPump::SpeechResultPump(Deliver deliver, Broken onBroken, Limits limits)
    : m_deliver(std::move(deliver)),
      m_onBroken(std::move(onBroken)),
      m_limits(limits),
      m_tokens(limits.burstMessages),
      m_refilledMs(rateNowMs()) {
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &SpeechResultPump::frame);
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &SpeechResultPump::parsed);
}

SpeechResultPump::~SpeechResultPump() {
    m_watcher.disconnect(this);
    if (m_parsing) m_job.waitForFinished();
}

qint64 SpeechResultPump::rateNowMs() const {
    static const fw::SystemClock steady;
    return (m_limits.rateClock ? *m_limits.rateClock : steady).elapsedMs();
}

void SpeechResultPump::push(QByteArray message, qint64 baseMs, qint64 receivedMs) {
    if (m_broken) return;
    const qint64 nowMs = rateNowMs();
    m_tokens =
        std::min(m_limits.burstMessages, m_tokens + double(nowMs - m_refilledMs) / 1000.0 * m_limits.messagesPerSecond);
    m_refilledMs = nowMs;
    if (m_tokens < 1) {
        breakDown(QStringLiteral("more than %1 messages a second").arg(m_limits.messagesPerSecond));
        return;
    }
    m_tokens -= 1;
    if (m_pending.size() >= size_t(m_limits.pendingMessages)) {
        breakDown(QStringLiteral("more than %1 messages waiting to be read").arg(m_limits.pendingMessages));
        return;
    }
    if (!speechMessageFits(message)) {
        // Refused unread, in its place among the others.
        m_pending.push_back({QByteArray(), baseMs, receivedMs, message.size()});
    } else {
        m_pendingBytes += message.size();
        if (m_pendingBytes > m_limits.pendingBytes) {
            breakDown(QStringLiteral("more than %1 bytes waiting to be read").arg(m_limits.pendingBytes));
            return;
        }
        m_pending.push_back({std::move(message), baseMs, receivedMs, 0});
    }
    // A real service's few results a second each start their parse at
    // once, with no frame of waiting (a wake of the window). In a burst the
    // rest waits for the frame that delivers what is being parsed.
    if (!m_frame.isActive() && !m_parsing) startParsing();
}

std::vector<ParsedSpeechMessage> SpeechResultPump::parseAll(std::vector<Pending> pending) {
    std::vector<ParsedSpeechMessage> out;
    out.reserve(pending.size());
    for (Pending& p : pending) {
        ParsedSpeechMessage m;
        if (p.refusedLength > 0) {
            m.kind = Kind::refused;
            m.length = p.refusedLength;
        } else {
            m = parseSpeechMessage(p.bytes);
        }
        p.bytes = QByteArray();
        m.baseMs = p.baseMs;
        m.receivedMs = p.receivedMs;
        // The service counts from the socket's first packet, and answers
        // only audio it was sent.
        if (m.kind == Kind::result && !timesWithin(m.response->result, p.baseMs, p.receivedMs)) {
            m.kind = Kind::broken;
            m.problem = QStringLiteral("times out of range");
            m.response.reset();
        }
        out.push_back(std::move(m));
    }
    coalesce(out);
    return out;
}

void SpeechResultPump::startParsing() {
    if (m_broken || m_parsing || m_pending.empty()) return;
    std::vector<Pending> batch = std::exchange(m_pending, {});
    m_pendingBytes = 0;
    m_job = QtConcurrent::run([batch = std::move(batch)]() mutable {
        engine::ThreadAltStack altStack;
        return parseAll(std::move(batch));
    });
    m_parsing = true;
    m_watcher.setFuture(m_job);
}

bool SpeechResultPump::admit(std::vector<ParsedSpeechMessage>& parsed) {
    for (size_t i = 0; i < parsed.size(); ++i) {
        const ParsedSpeechMessage& m = parsed[i];
        // The audio this result speaks of, counted from the socket's start;
        // a time past what was heard was refused by the parse already.
        if (m.kind == Kind::result && m.response->result.ed)
            m_heardMs = std::max(m_heardMs, *m.response->result.ed - m.baseMs);
        ++m_admitted;
        const double allowed = m_limits.burstMessages + m_limits.messagesPerAudioSecond * double(m_heardMs) / 1000.0;
        if (double(m_admitted) > allowed) {
            parsed.resize(i);
            return false;
        }
    }
    return true;
}

void SpeechResultPump::take(std::vector<ParsedSpeechMessage> parsed) {
    const bool within = admit(parsed);
    m_ready.insert(m_ready.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    // A partial still waiting may be replaced by what just came.
    coalesce(m_ready);
    if (within) return;
    // Everything still queued came after the one past the bound.
    m_pending.clear();
    m_pendingBytes = 0;
    breakDown(QStringLiteral("more than %1 messages for a second of audio").arg(m_limits.messagesPerAudioSecond));
}

void SpeechResultPump::takeParsed() {
    m_parsing = false;
    take(m_job.takeResult());
}

void SpeechResultPump::parsed() {
    // A flush may have taken the batch already.
    if (!m_parsing || !m_job.isFinished()) return;
    takeParsed();
    // Once broken, the flush that follows the owner's notice takes the rest.
    if (m_broken) return;
    if (!m_frame.isActive()) scheduleFrame();
}

void SpeechResultPump::scheduleFrame() {
    using namespace std::chrono;
    const auto since = duration_cast<milliseconds>(steady_clock::now() - m_lastFrame).count();
    // A zero timer runs on the loop's next pass without sleeping in between.
    m_frame.start(int(std::clamp<qint64>(m_limits.frameMs - since, 0, m_limits.frameMs)));
}

void SpeechResultPump::frame() {
    if (m_broken) return;
    // At most a frame's share goes to the session; the rest waits for the
    // next frame. What a later result replaces costs nothing.
    size_t shown = 0, taken = 0;
    while (taken < m_ready.size() && shown < size_t(m_limits.perFrame)) shown += !m_ready[taken++].superseded;
    if (taken > 0) {
        std::vector<ParsedSpeechMessage> batch(std::make_move_iterator(m_ready.begin()),
                                               std::make_move_iterator(m_ready.begin() + std::ptrdiff_t(taken)));
        m_ready.erase(m_ready.begin(), m_ready.begin() + std::ptrdiff_t(taken));
        m_lastFrame = std::chrono::steady_clock::now();
        m_deliver(batch);
        if (m_broken) return;
    }
    startParsing();
    if (!m_ready.empty() || !m_pending.empty()) m_frame.start(m_limits.frameMs);
}

void SpeechResultPump::flush() {
    m_frame.stop();
    if (m_parsing) {
        m_job.waitForFinished();
        takeParsed();
    }
    if (!m_pending.empty()) {
        // At most pendingMessages: a bounded parse on this thread.
        std::vector<Pending> rest = std::exchange(m_pending, {});
        m_pendingBytes = 0;
        take(parseAll(std::move(rest)));
    }
    std::vector<ParsedSpeechMessage> batch = std::exchange(m_ready, {});
    if (m_broken) {
        // A partial result of a broken socket is never completed.
        std::erase_if(batch, [](const ParsedSpeechMessage& m) {
            return m.kind == Kind::result && !m.response->result.isFinal();
        });
    }
    if (!batch.empty()) m_deliver(batch);
}

void SpeechResultPump::breakDown(const QString& why) {
    if (m_broken) return;
    m_broken = true;
    m_brokenWhy = why;
    m_frame.stop();
    // The owner hears at once, not after a parse of what is queued: that
    // came before the bound, is a bounded count, and the owner's flush
    // keeps its finals.
    announceBroken();
}

void SpeechResultPump::announceBroken() {
    if (m_announced) return;
    m_announced = true;
    // The caller may be inside the socket's own signal or inside a delivery:
    // the owner hears of it from the event loop.
    QTimer::singleShot(0, this, [this] {
        // Copies: the owner may drop this pump while it listens.
        const Broken onBroken = m_onBroken;
        const QString why = m_brokenWhy;
        onBroken(why);
    });
}

}  // namespace live
