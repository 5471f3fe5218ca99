#pragma once
// The real-time speech service: a WebSocket server on 127.0.0.1 that runs on
// a thread of its own (so a test may block its own thread), reached through
// the session URLs that POST /vantic/v1/ast hands out. Each URL carries a
// fresh token bound to the request body and to a script that says how the
// session behaves. Every connection is recorded: token, request headers,
// frames, what was sent back, close code and side. Upstream audio is checked
// as the service would (binary messages only, each a 2-byte big-endian length
// and one Opus packet of 640 samples at 16 kHz); each breach is kept as a
// violation. A translation session's body is checked too: its keys in the
// documented order with their types. All members are thread-safe; start() needs a QCoreApplication.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cloudsim {

struct SpeechScript {
    enum class Upgrade { accept, refuse, hang, lateAccept };
    Upgrade upgrade = Upgrade::accept;  // refuse: 403; hang: never answer the upgrade
    int acceptDelayMs = 0;              // lateAccept: answer the upgrade this late
    bool started = true;                // send "started" once open
    bool error = false;                 // then an "error" message
    bool malformed = false;             // then messages that are no results
    int frameSize = 0;                  // > 0: every message split into frames of this many bytes
    int packetsPerResult = 25;          // a "transcript" result per this many packets; every third is final
    int closeAfterPackets = -1;         // >= 0: close (1000) after this many packets
    int abortAfterPackets = -1;         // >= 0: drop the connection after this many packets
    int replyDelayMs = 0;               // slow: every downstream message this late
    // Translation sessions (a body with the translation keys): every
    // "transcript" result is followed by a "translate" one of the same type.
    std::string paragraphEnd = "1";    // "is_paragraph_end" of a final translation
    bool errorWithResult = false;      // an "error" that carries the five result keys, type "transcript"
    bool translateWithoutDst = false;  // a "translate" result without "dst" first
    std::vector<std::string> beforeFirstResult;  // texts sent as they are just before the first result
    // > 0: from the first packet on, valid "transcript" results (two
    // interims and a final, over and over) sent as fast as the socket takes
    // them for this long or until the client goes; counted in floodSent
    // (told after every slice of at most 10 ms), not kept in sent.
    int floodMs = 0;
    // Instead of the results per packetsPerResult: a final "transcript"
    // result for each sound heard in the audio (SoundFollower) as it ends,
    // its times where the sound is in the audio received, its word
    // "f<pitch in Hz>".
    bool soundResults = false;
};

struct SpeechConnection {
    int id = 0;
    std::string token;
    std::string target;                          // the request target of the upgrade
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;                            // the session request bound to the token
    bool upgraded = false;
    std::vector<std::string> binaryFrames;  // whole messages received, in order
    std::vector<std::string> textFrames;
    std::vector<std::string> sent;  // messages sent back
    size_t floodSent = 0;           // results of a flood sent
    size_t samples = 0;             // decoded samples received
    bool closed = false;
    std::string closedBy;  // "client" (close frame), "dropped" (no close frame), "server", "abort"
    int closeCode = -1;    // the client's close code; -1 without one
};

class SpeechSim {
public:
    SpeechSim();
    ~SpeechSim();
    SpeechSim(const SpeechSim&) = delete;
    SpeechSim& operator=(const SpeechSim&) = delete;

    bool start();
    void stop();
    bool running() const;
    int port() const;

    // A new session: a token bound to body and to the next queued script (or
    // the default one). Answers the session's URL.
    std::string openSession(std::string body);
    // Scripts for the next sessions, in order.
    void pushScript(SpeechScript script);
    void setDefaultScript(SpeechScript script);
    // Sessions handed out from now on are at this address instead of the
    // simulator's own (a test's hostile peer); empty: the simulator's.
    void handOutElsewhere(std::string url);
    void clearScripts();

    std::vector<SpeechConnection> connections() const;
    std::vector<std::string> violations() const;
    int openNow() const;
    int openAtMost() const;
    void reset();  // forgets connections, violations, the most-open figure, the scripts and elsewhere

    // Called on the server thread with a line per session opened or closed
    // and per violation.
    void setObserver(std::function<void(const std::string&)> observer);

private:
    class Server;
    friend class Server;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Server> m_server;
};

}  // namespace cloudsim
