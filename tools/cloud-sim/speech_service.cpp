/*
 * Runs a scripted WebSocket speech service on its own thread and records what each client does. A
 * caller registers a session and gets a URL with a token; the connection that brings the token
 * back is refused, held, delayed or upgraded as its script says. Once open, each binary message is
 * checked and decoded, and may trigger results, a flood or a close. Scripts, sessions and records
 * sit in one mutex-guarded block that the public methods and the server thread share, while
 * sockets and per-connection state stay on the server thread.
 */
#include "tools/cloud-sim/speech_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <random>
#include <span>

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/sound_follower.h"

namespace cloudsim {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kSamplesPerPacket = 640;  // 40 ms at 16 kHz
constexpr qsizetype kMaxRequestHead = 16 * 1024;
// The longest a flood holds the server thread before it reads again.
constexpr int kFloodSliceMs = 10;

// The generator is shared by all callers and changes with each draw, so it has a mutex of its own,
// apart from the one on the simulator's state.
std::string newToken() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += digits[random() % 16];
    return token;
}

// The keys of a translation session's body in their order, with their
// types; the two optional ones may be left out.
std::string translationBodyProblem(const Json& request) {
    if (!request.is_object() || !request.contains("params") || !request["params"].is_object())
        return "the body is not {\"params\": {...}}";
    struct Key {
        const char* name;
        Json::value_t type;
        bool optional;
    };
    using T = Json::value_t;
    // The order of this table is part of the check, as the body is walked alongside it.
    static const Key keys[] = {
        {"lang", T::string, false},
        {"audio_encode", T::string, false},
        {"samplerate", T::number_unsigned, false},
        {"language_type", T::number_unsigned, true},
        {"eng_seg_max", T::number_unsigned, false},
        {"eng_seg_min", T::number_unsigned, false},
        {"eng_seg_weight", T::number_float, false},
        {"use_tts", T::boolean, false},
        {"tts_speed", T::number_unsigned, false},
        {"tts_volume", T::number_unsigned, false},
        {"tts_pitch", T::number_unsigned, false},
        {"target_lang", T::string, true},
        {"trans_type", T::string, false},
        {"trans_strategy", T::number_unsigned, false},
        {"trans_need_split_paragraph", T::boolean, false},
    };
    const Json& params = request["params"];
    auto it = params.begin();
    // A missing optional key leaves the iterator where it is. Without "language_type", that entry
    // is passed over and "eng_seg_max" is compared with the next one. For a required key, the
    // message names what was found in its place.
    for (const Key& key : keys) {
        if (it == params.end() || it.key() != key.name) {
            if (key.optional) continue;
            return std::string("expected \"") + key.name + "\" at " + (it == params.end() ? "the end" : it.key());
        }
        // Integers may come signed or unsigned from the parser.
        const T type = it->type() == T::number_integer ? T::number_unsigned : it->type();
        // Whole numbers do not pass for T::number_float: an "eng_seg_weight" of 1 is refused and
        // 1.0 is accepted.
        if (type != key.type) return std::string("\"") + key.name + "\" has the wrong type";
        ++it;
    }
    if (it != params.end()) return "unexpected \"" + it.key() + "\"";
    return {};
}

// Header names are case-insensitive in HTTP, so they are stored in lower case for lookup.
std::string lowerHeader(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Held by shared_ptr from both SpeechSim and the server thread, so records can still be read after
// the thread has stopped. The mutex guards all fields and is not recursive.
struct SpeechSim::Shared {
    mutable std::mutex mutex;
    int port = 0;
    struct Session {
        std::string body;
        SpeechScript script;
    };
    // Sessions by token. Connecting does not remove one, so a token can be used again with the
    // same body and script.
    std::map<std::string, Session> sessions;
    std::deque<SpeechScript> queued;
    SpeechScript defaultScript;
    // When not empty, the URL openSession returns instead of its own.
    std::string elsewhere;
    std::vector<SpeechConnection> connections;
    std::vector<std::string> violations;
    int openNow = 0;
    int openAtMost = 0;
    std::function<void(const std::string&)> observer;

    void tell(const std::string& line) {
        // The observer is copied under the lock and called outside it, so it may call SpeechSim's
        // getters without a deadlock.
        std::function<void(const std::string&)> o;
        {
            std::lock_guard lock(mutex);
            o = observer;
        }
        if (o) o(line);
    }
    // Takes the mutex itself, twice counting tell, so the caller must not hold it.
    void violation(int id, const std::string& what) {
        const std::string line = "speech violation: session " + std::to_string(id) + ": " + what;
        {
            std::lock_guard lock(mutex);
            violations.push_back(line);
        }
        tell(line);
    }
    // Runs change on the record with this id while the mutex is held, so change must not call tell
    // or violation. An id without a record, such as one removed by a reset, does nothing.
    template <typename F>
    void update(int id, F change) {
        std::lock_guard lock(mutex);
        for (auto& c : connections)
            if (c.id == id) change(c);
    }
};

// The server thread: a plain TCP listener that reads the upgrade request
// itself (so it can refuse, hang or delay it per script), then hands the
// socket to a QWebSocketServer for the handshake.
class SpeechSim::Server : public QThread {
public:
    explicit Server(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    bool startAndWait() {
        start();
        std::unique_lock lock(m_readyMutex);
        // The flag keeps the wait correct if the thread signals before the wait begins or the wait
        // wakes for no reason.
        m_ready.wait(lock, [&] { return m_readyDone; });
        return m_shared->port > 0;
    }

protected:
    // Everything with an event handler is created here, on the thread's own stack, so its signals
    // are delivered in this thread.
    void run() override {
        QObject context;  // delayed replies; they die with the thread
        m_context = &context;
        QTcpServer tcp;
        QWebSocketServer ws(QStringLiteral("speech"), QWebSocketServer::NonSecureMode);
        // Port 0 lets the system pick a free port, and the listener is reachable from this machine
        // alone.
        const bool listening = tcp.listen(QHostAddress::LocalHost, 0);
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->port = listening ? tcp.serverPort() : -1;
        }
        QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [&] {
            while (QTcpSocket* socket = tcp.nextPendingConnection()) readRequest(socket, ws);
        });
        QObject::connect(&ws, &QWebSocketServer::newConnection, &ws, [&] {
            while (QWebSocket* socket = ws.nextPendingConnection()) opened(socket);
        });
        {
            // The port is stored before this flag is set, because startAndWait reads it as soon as
            // it wakes.
            std::lock_guard lock(m_readyMutex);
            m_readyDone = true;
        }
        m_ready.notify_all();
        if (listening) exec();
        m_context = nullptr;
        // Every socket is a child of one of the servers and goes with it.
    }

private:
    // State of one upgraded connection, touched by the server thread alone and so without a lock.
    // The socket's signal handlers hold it by shared_ptr.
    struct Open {
        int id = 0;
        SpeechScript script;
        bool translate = false;
        int packets = 0;
        int results = 0;
        // The start given to scripted results; it moves forward after each final one.
        int utteranceStartMs = 0;
        bool serverClosing = false;
        bool clientClosing = false;
        bool aborted = false;
        OpusDecoder* decoder = nullptr;
        SoundFollower sounds;
    };

    void readRequest(QTcpSocket* socket, QWebSocketServer& ws) {
        // The handler has to disconnect itself, but its handle exists only after connect returns.
        // The shared_ptr lets the lambda capture a place that is filled in afterwards.
        auto reading = std::make_shared<QMetaObject::Connection>();
        auto dropping = std::make_shared<QMetaObject::Connection>();
        *dropping = QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        *reading = QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, &ws, reading, dropping] {
            // The head is peeked, not read: the bytes must still be in the socket when
            // QWebSocketServer does the handshake.
            const QByteArray head = socket->peek(socket->bytesAvailable());
            const qsizetype end = head.indexOf("\r\n\r\n");
            // A head may arrive in several parts, so an incomplete one waits for the next
            // readyRead until it grows beyond the limit.
            if (end < 0) {
                if (head.size() > kMaxRequestHead) socket->abort();
                return;
            }
            // More data would otherwise start the same upgrade a second time.
            QObject::disconnect(*reading);
            upgradeRequested(socket, head.left(end), ws, *dropping);
        });
    }

    // The socket is handed to the WebSocket server, which then owns it, or
    // answered here and deleted once the client has gone.
    void upgradeRequested(QTcpSocket* socket, const QByteArray& head, QWebSocketServer& ws,
                          QMetaObject::Connection dropping) {
        SpeechConnection c;
        const QList<QByteArray> lines = head.split('\n');
        // "GET /ast/abc HTTP/1.1" gives the target "/ast/abc" and from it the token "abc". value()
        // answers an empty array for a part that is missing, so a broken request line ends as an
        // unknown token.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        c.target = requestLine.value(1).toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Cut at the first colon, so the port in "Host: localhost:80" stays in the value. A
            // repeated header keeps the last value.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                c.headers[lowerHeader(line.left(colon).trimmed().toStdString())] =
                    line.mid(colon + 1).trimmed().toStdString();
        }
        const std::string prefix = "/ast/";
        c.token = c.target.rfind(prefix, 0) == 0 ? c.target.substr(prefix.size()) : std::string();
        SpeechScript script;
        bool known = false;
        {
            std::lock_guard lock(m_shared->mutex);
            const auto it = m_shared->sessions.find(c.token);
            known = it != m_shared->sessions.end();
            if (known) {
                c.body = it->second.body;
                script = it->second.script;
            }
            // Ids start at 1 and follow the order of arrival. A connection with an unknown token
            // is recorded too, before it is refused.
            c.id = int(m_shared->connections.size()) + 1;
            m_shared->connections.push_back(c);
        }
        // The handshake produces a separate QWebSocket object, and the client's port is what ties
        // it back to this record in opened().
        m_ids[socket->peerPort()] = c.id;
        // Until the upgrade is done, the end of the TCP connection is the session's end.
        QObject::connect(socket, &QTcpSocket::disconnected, m_context, [shared = m_shared, id = c.id] {
            shared->update(id, [](SpeechConnection& record) {
                // After an upgrade, the handler set in opened() records the end, with the side
                // that closed. A refused connection is recorded here as "dropped".
                if (record.upgraded || record.closed) return;
                record.closed = true;
                record.closedBy = "dropped";
            });
        });
        if (!known) return answer(socket, "404 Not Found");
        switch (script.upgrade) {
            case SpeechScript::Upgrade::refuse:
                return answer(socket, "403 Forbidden");
            case SpeechScript::Upgrade::hang:
                return;  // held open, never answered
            case SpeechScript::Upgrade::lateAccept: {
                // The client may leave during the delay, so the socket is checked again before the
                // handover. Until then the dropping connection stays in place and deletes a socket
                // whose client has gone.
                QPointer<QTcpSocket> guard(socket);
                QTimer::singleShot(script.acceptDelayMs, socket, [guard, &ws, dropping] {
                    if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
                    QObject::disconnect(dropping);
                    ws.handleConnection(guard);
                });
                return;
            }
            case SpeechScript::Upgrade::accept:
                // Has to come before the handover: with the connection left in place, this class
                // would delete a socket that the WebSocket server owns by then.
                QObject::disconnect(dropping);
                ws.handleConnection(socket);
                return;
        }
    }

    // disconnectFromHost lets the pending reply go out first. The socket is deleted by the
    // disconnected handler from readRequest.
    static void answer(QTcpSocket* socket, const char* status) {
        socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    void opened(QWebSocket* socket) {
        // No connection has id 0, so the updates for a port that is not in the map change nothing.
        const int id = m_ids.count(socket->peerPort()) ? m_ids[socket->peerPort()] : 0;
        auto open = std::make_shared<Open>();
        open->id = id;
        std::string body;
        {
            std::lock_guard lock(m_shared->mutex);
            for (auto& c : m_shared->connections)
                if (c.id == id) {
                    c.upgraded = true;
                    body = c.body;
                    open->script = m_shared->sessions[c.token].script;
                }
            // Paired with the decrement in the disconnected handler below; the peak is taken under
            // the same lock so that it cannot miss a rise.
            ++m_shared->openNow;
            m_shared->openAtMost = std::max(m_shared->openAtMost, m_shared->openNow);
        }
        const Json request = Json::parse(body, nullptr, false);
        // A body that is not valid JSON parses to a discarded value, which is not an object, so
        // the session counts as plain transcription. The key check runs just for bodies that hold
        // "trans_type".
        open->translate = request.is_object() && request.contains("params") && request["params"].is_object() &&
                          request["params"].contains("trans_type");
        if (open->translate) {
            const std::string problem = translationBodyProblem(request);
            if (!problem.empty()) m_shared->violation(id, "translation body: " + problem);
        }
        int error = 0;
        // An Opus decoder carries state from packet to packet, so each connection needs its own.
        // If creation fails the pointer is null, and received() treats each packet as undecodable.
        open->decoder = opus_decoder_create(16000, 1, &error);
        // Messages longer than this leave in several frames, which the client has to put together
        // again.
        if (open->script.frameSize > 0) socket->setOutgoingFrameSize(quint64(open->script.frameSize));
        m_shared->tell("speech session " + std::to_string(id) + " opened");

        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this, socket, open](const QByteArray& m) { received(socket, *open, m); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, open](const QString& m) {
            // The text is kept in the record as well as reported, since the protocol expects audio
            // alone from the client.
            m_shared->update(open->id, [&](SpeechConnection& c) { c.textFrames.push_back(m.toStdString()); });
            m_shared->violation(open->id, "a text message upstream");
        });
        // This signal also comes when the server closes. serverClosing is set before close() is
        // called, which is how the two cases are told apart.
        QObject::connect(socket, &QWebSocket::aboutToClose, socket, [open] {
            if (!open->serverClosing) open->clientClosing = true;
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket, open] {
            // The close code is kept when the client began the close; a server close, an abort or
            // a lost connection is recorded as -1.
            const int code = open->clientClosing ? int(socket->closeCode()) : -1;
            std::string side = open->serverClosing ? "server" : (open->clientClosing ? "client" : "dropped");
            // An abort sends no close frame and would look like "dropped", so its flag overrides
            // the choice above.
            if (open->aborted) side = "abort";
            int packets = 0;
            {
                std::lock_guard lock(m_shared->mutex);
                --m_shared->openNow;
                for (auto& c : m_shared->connections)
                    if (c.id == open->id) {
                        c.closed = true;
                        c.closedBy = side;
                        c.closeCode = code;
                        packets = int(c.binaryFrames.size());
                    }
            }
            opus_decoder_destroy(open->decoder);
            open->decoder = nullptr;
            m_shared->tell("speech session " + std::to_string(open->id) + " closed by " + side + ", code " +
                           std::to_string(code) + ", " + std::to_string(packets) + " packets");
            socket->deleteLater();
        });

        // The script's flags are independent, so several of these messages can go out, in this
        // order. They are sent on opening, before any audio has been received.
        if (open->script.started)
            send(socket, *open,
                 Json{{"action", "started"},
                      {"code", "0"},
                      {"desc", "success"},
                      {"contextId", "ctx-" + std::to_string(id)},
                      {"sessionId", "sid-" + std::to_string(id)}});
        if (open->script.error)
            send(socket, *open,
                 Json{{"action", "error"},
                      {"code", "10110"},
                      {"desc", "engine busy"},
                      {"contextId", "ctx-" + std::to_string(id)},
                      {"sessionId", "sid-" + std::to_string(id)}});
        // An error that carries a result and a type but neither a code nor a description, unlike
        // the plain error above.
        if (open->script.errorWithResult)
            send(socket, *open,
                 Json{{"action", "error"},
                      {"contextId", "ctx-" + std::to_string(id)},
                      {"result", Json{{"bg", 0},
                                      {"ed", 40},
                                      {"type", 0},
                                      {"ws", Json::array({Json{{"cw", Json::array({Json{{"sc", 0.9},
                                                                                        {"w", "error-word"},
                                                                                        {"wp", "n"},
                                                                                        {"rl", "0"},
                                                                                        {"wb", 0},
                                                                                        {"wc", 0.0},
                                                                                        {"we", 4}}})},
                                                               {"wb", 0},
                                                               {"we", 4}}})}}},
                      {"sessionId", "sid-" + std::to_string(id)},
                      {"type", "transcript"}});
        // A translation result with its source text but without the "dst" field.
        if (open->script.translateWithoutDst)
            send(socket, *open,
                 Json{{"action", "result"},
                      {"contextId", "ctx-" + std::to_string(id)},
                      {"result", Json{{"bg", 0}, {"ed", 40}, {"type", 0}, {"src", "no-dst"}}},
                      {"sessionId", "sid-" + std::to_string(id)},
                      {"type", "translate"}});
        // Each message fails at a different depth: text that is not JSON, JSON that is not an
        // object, an object without an id, and a time of the wrong type. A binary message follows.
        if (open->script.malformed) {
            sendText(socket, *open, "not json at all");
            sendText(socket, *open, "[1,2,3]");
            sendText(socket, *open,
                     R"({"action":"result","contextId":"c","type":"transcript","result":{}})");  // no sessionId
            sendText(
                socket, *open,
                R"({"action":"result","contextId":"c","sessionId":"s","type":"transcript","result":{"bg":"soon"}})");
            QPointer<QWebSocket> guard(socket);
            // Sent through later() so that it keeps its place behind the texts. It is not added to
            // the record's sent list.
            later(*open, [guard] {
                if (guard) guard->sendBinaryMessage(QByteArray("\x01\x02", 2));
            });
        }
    }

    void received(QWebSocket* socket, Open& open, const QByteArray& message) {
        // Counted before the checks, so a malformed packet also moves the result, close and abort
        // triggers forward.
        ++open.packets;
        m_shared->update(open.id, [&](SpeechConnection& c) { c.binaryFrames.push_back(message.toStdString()); });
        const auto* bytes = reinterpret_cast<const unsigned char*>(message.constData());
        // The first two bytes give the length of the Opus data, high byte first. 0x00 0x50
        // announces 80 bytes, so the message must have 82; the minimum of 3 leaves at least one
        // byte to decode.
        if (message.size() < 3 || (int(bytes[0]) << 8 | bytes[1]) + 2 != message.size()) {
            m_shared->violation(open.id, "packet " + std::to_string(open.packets) + ": length prefix does not match (" +
                                             std::to_string(message.size()) + " bytes)");
        } else {
            // Room for 120 ms, the longest Opus packet, at 48 kHz; at the 16 kHz used here it
            // needs less.
            opus_int16 pcm[5760];
            const int n =
                open.decoder ? opus_decode(open.decoder, bytes + 2, opus_int32(message.size() - 2), pcm, 5760, 0) : -1;
            // A packet of another length is reported, but its samples are still counted and
            // listened to below.
            if (n != kSamplesPerPacket)
                m_shared->violation(open.id, "packet " + std::to_string(open.packets) + ": " +
                                                 (n < 0 ? std::string("not Opus") : std::to_string(n) + " samples"));
            if (n > 0) m_shared->update(open.id, [&](SpeechConnection& c) { c.samples += size_t(n); });
            // A sound is reported once its closing silence has been received, so the result comes
            // some packets after the sound's end. Each one is sent as final, named by its pitch:
            // 440 Hz gives "f440".
            if (n > 0 && open.script.soundResults)
                for (const HeardSound& sound : open.sounds.feed(std::span<const int16_t>(pcm, size_t(n))))
                    transcript(socket, open, sound.startMs, sound.endMs, "f" + std::to_string(sound.pitchHz), true);
        }
        if (open.script.floodMs > 0 && open.packets == 1) flood(socket, open);
        // With packetsPerResult at 5, results follow packets 5, 10, 15 and so on. The test for a
        // positive value also keeps the remainder from dividing by zero.
        if (!open.script.soundResults && open.script.packetsPerResult > 0 &&
            open.packets % open.script.packetsPerResult == 0)
            result(socket, open);
        // Equality makes this fire on one packet only. It comes after the result step, so without
        // a reply delay a result due on the same packet is sent before the close.
        if (open.packets == open.script.closeAfterPackets) {
            open.serverClosing = true;
            socket->close(QWebSocketProtocol::CloseCodeNormal);
        } else if (open.packets == open.script.abortAfterPackets) {
            open.aborted = true;
            socket->abort();
        }
    }

    void result(QWebSocket* socket, Open& open) {
        if (open.results == 0)
            for (const std::string& text : open.script.beforeFirstResult) sendText(socket, open, text);
        // Results run in groups of three, two interims and a final. At five packets per result
        // they end at 200, 400 and 600 ms and all start at 0; the final one moves the next start
        // to 600.
        const bool final = (open.results + 1) % 3 == 0;
        const int ed = open.packets * 40;
        transcript(socket, open, open.utteranceStartMs, ed, "w" + std::to_string(open.results + 1), final);
        if (final) open.utteranceStartMs = ed;
    }

    // One "transcript" result of one word over bg..ed ms, and its "translate"
    // one for a translation session.
    void transcript(QWebSocket* socket, Open& open, int bg, int ed, const std::string& word, bool final) {
        // Raised before the messages are built, so "sn" starts at 1. result() therefore works out
        // its word and final flag before it calls this.
        ++open.results;
        const std::string ids = std::to_string(open.id);
        // Word times are in units of 10 ms while bg and ed are in ms: a start of 1200 becomes 120.
        Json cw{{"sc", 0.9}, {"w", word},    {"wp", final ? "g" : "n"}, {"rl", "0"}, {"wb", bg / 10},
                {"wc", 0.0}, {"we", ed / 10}};
        Json r{{"bg", bg},
               {"ed", ed},
               {"ls", final},
               {"sn", open.results},
               {"type", final ? 0 : 1},
               {"ws", Json::array({Json{{"cw", Json::array({cw})}, {"wb", bg / 10}, {"we", ed / 10}}})}};
        send(socket, open,
             Json{{"action", "result"},
                  {"contextId", "ctx-" + ids},
                  {"result", r},
                  {"sessionId", "sid-" + ids},
                  {"type", "transcript"}});
        if (!open.translate) return;
        // Carries the same times and type as the transcript just sent, so the two can be matched.
        // The script's paragraph mark is used on a final result, and an interim says "0".
        Json t{{"bg", bg},    {"ed", ed},           {"type", final ? 0 : 1},
               {"src", word}, {"dst", "译" + word}, {"is_paragraph_end", final ? open.script.paragraphEnd : "0"}};
        send(socket, open,
             Json{{"action", "result"},
                  {"contextId", "ctx-" + ids},
                  {"result", t},
                  {"sessionId", "sid-" + ids},
                  {"type", "translate"}});
    }

    void send(QWebSocket* socket, Open& open, const Json& message) { sendText(socket, open, message.dump()); }

    // Results as fast as the socket takes them: whenever less than 256 KiB
    // waits to be written, until the flood's time is up or the client goes.
    // Each sentence grows by a word per interim, as a real one does, and its
    // times lie within the audio received so far, so the flood is valid
    // speech, only far too much of it. The thread turns back to its loop at
    // least every kFloodSliceMs, so the packets coming up are still read
    // (and their audio heard) and the count sent is told as it grows, on a
    // build whose every allocation is slow (a sanitizer's) too.
    void flood(QWebSocket* socket, Open& open) {
        QPointer<QWebSocket> guard(socket);
        auto* timer = new QTimer(socket);
        using Steady = std::chrono::steady_clock;
        const Steady::time_point until = Steady::now() + std::chrono::milliseconds(open.script.floodMs);
        // Numbers the results and outlives each timer call, so the next slice goes on where the
        // last one stopped.
        auto sent = std::make_shared<size_t>(0);
        const int id = open.id;
        // The timer is the socket's child: it never outlives the connection's state.
        const Open* heard = &open;
        QObject::connect(timer, &QTimer::timeout, socket, [this, guard, timer, until, sent, id, heard] {
            const Steady::time_point sliceEnd = Steady::now() + std::chrono::milliseconds(kFloodSliceMs);
            // A full send buffer ends this slice, not the flood: the timer fires again and the
            // loop resumes when the socket has drained below the limit.
            while (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 256 * 1024) {
                const Steady::time_point now = Steady::now();
                // The end time is tested inside the loop, so it takes effect on a tick that finds
                // room in the buffer.
                if (now > until) {
                    timer->stop();
                    break;
                }
                if (now > sliceEnd) break;
                // Sent directly rather than through sendText: the texts are counted, not stored,
                // and the script's reply delay does not apply.
                guard->sendTextMessage(QString::fromStdString(floodResult((*sent)++, heard->packets * 40)));
            }
            if (!guard || guard->state() != QAbstractSocket::ConnectedState) timer->stop();
            m_shared->update(id, [&](SpeechConnection& c) { c.floodSent = *sent; });
        });
        // A zero interval fires again each time the event loop has dealt with what is waiting,
        // which leaves room for incoming packets between slices.
        timer->start(0);
    }

    // The flood's result n, its audio ending at edMs: two interims and a
    // final per sentence, a word more each. Written as text, not built as a
    // JSON tree: a few allocations a message rather than dozens.
    static std::string floodResult(size_t n, int edMs) {
        // Result 4 has remainder 1 and sentence 1: an interim with the words "f1w0" and "f1w1".
        const bool final = n % 3 == 2;
        // A sentence covers the last 600 ms of audio, or less near the start: an end of 1000 gives
        // 400, and an end of 40 gives 0.
        const int bgMs = std::max(0, edMs - 600);
        const std::string wb = std::to_string(bgMs / 10), we = std::to_string(edMs / 10);
        const std::string sentence = std::to_string(n / 3);
        std::string text;
        text.reserve(512);
        text += R"({"action":"result","contextId":"ctx-flood","result":{"bg":)";
        text += std::to_string(bgMs);
        text += R"(,"ed":)";
        text += std::to_string(edMs);
        text += final ? R"(,"ls":true,"sn":)" : R"(,"ls":false,"sn":)";
        text += std::to_string(n);
        text += final ? R"(,"type":0,"ws":[)" : R"(,"type":1,"ws":[)";
        // The remainder plus one is the number of words, so the final result repeats the words of
        // both interims and adds one.
        for (size_t w = 0; w <= n % 3; ++w) {
            if (w > 0) text += ',';
            text += R"({"cw":[{"sc":0.9,"w":"f)";
            text += sentence;
            text += 'w';
            text += std::to_string(w);
            text += R"(","wp":"n","rl":"0","wb":)";
            text += wb;
            text += R"(,"wc":0.0,"we":)";
            text += we;
            text += R"(}],"wb":)";
            text += wb;
            text += R"(,"we":)";
            text += we;
            text += '}';
        }
        text += R"(]},"sessionId":"sid-flood","type":"transcript"})";
        return text;
    }

    void sendText(QWebSocket* socket, Open& open, const std::string& text) {
        // Recorded when the message is queued, so with a delay it is listed even if the client
        // leaves before it goes out.
        m_shared->update(open.id, [&](SpeechConnection& c) { c.sent.push_back(text); });
        // The delayed call can run after the socket has been deleted; the QPointer is null by then
        // and the message is dropped.
        QPointer<QWebSocket> guard(socket);
        const QString message = QString::fromStdString(text);
        later(open, [guard, message] {
            if (guard) guard->sendTextMessage(message);
        });
    }

    // Downstream messages keep their order; a slow script delays each.
    template <typename F>
    void later(Open& open, F fn) {
        // Without a delay, fn runs at once inside the current handler. Otherwise it waits on
        // m_context and can outlive the connection, so fn must not hold a bare reference to the
        // socket or to Open.
        if (open.script.replyDelayMs <= 0) return fn();
        QTimer::singleShot(open.script.replyDelayMs, m_context, std::move(fn));
    }

    std::shared_ptr<Shared> m_shared;
    std::mutex m_readyMutex;
    std::condition_variable m_ready;
    bool m_readyDone = false;
    std::map<quint16, int> m_ids;  // client port -> connection id
    // Set by run() for as long as its event loop can deliver calls, and null outside that time.
    QObject* m_context = nullptr;
};

SpeechSim::SpeechSim() : m_shared(std::make_shared<Shared>()) {}

// The thread has to be finished before its QThread object is destroyed.
SpeechSim::~SpeechSim() { stop(); }

// A second call starts nothing and reports the present state. If listening failed, the server
// object remains and this answers false until stop() has cleared it.
bool SpeechSim::start() {
    if (m_server) return running();
    // Qt's sockets and timers need an application object to exist first.
    if (!QCoreApplication::instance()) return false;
    m_server = std::make_unique<Server>(m_shared);
    return m_server->startAndWait();
}

void SpeechSim::stop() {
    if (!m_server) return;
    m_server->quit();
    // The mutex is taken after the wait, not before: the server thread needs it to finish its
    // handlers, and holding it here would block both.
    m_server->wait();
    m_server.reset();
    std::lock_guard lock(m_shared->mutex);
    m_shared->port = 0;
    // Sockets still open went down with the thread, so the count is set back here. Sessions,
    // scripts and records are kept.
    m_shared->openNow = 0;
}

// The port is 0 before a start and after a stop, and -1 when listening failed; both count as not
// running.
bool SpeechSim::running() const { return port() > 0; }

int SpeechSim::port() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->port;
}

std::string SpeechSim::openSession(std::string body) {
    const std::string token = newToken();
    std::lock_guard lock(m_shared->mutex);
    // The script is fixed when the session is registered: a queued one is used up first, and later
    // changes to the default do not reach this session.
    SpeechScript script = m_shared->defaultScript;
    if (!m_shared->queued.empty()) {
        script = m_shared->queued.front();
        m_shared->queued.pop_front();
    }
    m_shared->sessions[token] = Shared::Session{std::move(body), script};
    // The session is stored and its queued script used up even when the client is sent to another
    // URL.
    if (!m_shared->elsewhere.empty()) return m_shared->elsewhere;
    return "ws://127.0.0.1:" + std::to_string(m_shared->port) + "/ast/" + token;
}

void SpeechSim::pushScript(SpeechScript script) {
    std::lock_guard lock(m_shared->mutex);
    // Each pushed script serves one session, in the order pushed.
    m_shared->queued.push_back(script);
}

void SpeechSim::handOutElsewhere(std::string url) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->elsewhere = std::move(url);
}

void SpeechSim::setDefaultScript(SpeechScript script) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->defaultScript = script;
}

// Affects sessions still to be opened. Those already registered hold their own copy of a script.
void SpeechSim::clearScripts() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->queued.clear();
    m_shared->defaultScript = {};
    m_shared->elsewhere.clear();
}

std::vector<SpeechConnection> SpeechSim::connections() const {
    std::lock_guard lock(m_shared->mutex);
    // Returns a copy, so the caller can go through it while the server thread goes on recording.
    return m_shared->connections;
}

std::vector<std::string> SpeechSim::violations() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->violations;
}

int SpeechSim::openNow() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->openNow;
}

int SpeechSim::openAtMost() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->openAtMost;
}

// Unlike clearScripts, this leaves the replacement URL in force. Registered sessions and the
// observer stay too, and ids start again at 1 because they are taken from the number of records.
void SpeechSim::reset() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->connections.clear();
    m_shared->violations.clear();
    // Connections still open count towards the new peak, so it starts from them rather than from
    // 0.
    m_shared->openAtMost = m_shared->openNow;
    m_shared->queued.clear();
    m_shared->defaultScript = {};
}

// A call already under way in tell() works on its own copy, so the former observer may still
// receive one line after this returns.
void SpeechSim::setObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->observer = std::move(observer);
}

}  // namespace cloudsim
