#pragma once
// A connection to the PulseAudio server (PipeWire serves the same API) on a
// plain pa_mainloop that the calling thread drives itself: every call blocks
// the caller for at most its time-out and runs no PulseAudio thread of its
// own. Not thread-safe: one thread at a time (a later thread may take over
// once the earlier one is done with it). Failures are values with the reason.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "engine/result.h"

struct PulseDefaults {
    std::string sinkName;
    std::string sourceName;
};

struct PulseSourceFacts {
    std::string name;
    bool isMonitor = false;  // the monitor of a sink, not a microphone
    bool muted = false;
    bool portUnavailable = false;  // its active port reports nothing plugged in
    pa_sample_spec spec{};
};

struct PulseSinkFacts {
    std::string name;
    std::string monitorSourceName;
    pa_sample_spec spec{};
};

class PulseConnection {
public:
    static engine::Result<std::unique_ptr<PulseConnection>> connect(const std::string& clientName,
                                                                    std::chrono::milliseconds timeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return m_context; }
    bool isAlive() const;

    // Runs the main loop until `done` answers true, the time-out passes or the
    // connection fails. A zero time-out handles what is already waiting.
    bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Handles everything the server has sent so far without waiting: passes
    // of the main loop until one finds nothing to do. One pass reads one
    // piece from the socket (a frame's header or its payload), and a server
    // that sends audio inline rather than in shared memory has many waiting
    // after a tick. False when the connection failed.
    bool dispatchPending();

    engine::Result<PulseDefaults> defaults(std::chrono::milliseconds timeout);
    engine::Result<PulseSourceFacts> source(const std::string& name, std::chrono::milliseconds timeout);
    engine::Result<PulseSinkFacts> sink(const std::string& name, std::chrono::milliseconds timeout);

private:
    PulseConnection() = default;
    // Waits for an operation and releases it; false on a time-out or failure.
    bool finish(pa_operation* operation, std::chrono::milliseconds timeout);

    pa_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
};
