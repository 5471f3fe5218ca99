#pragma once
// The narrow seam between the captures and the platform: one audio device
// delivering interleaved 32-bit float frames in its own format. A source is
// used by one thread at a time (opened on the window thread, read on the
// capture thread, closed after that thread has ended). Failures are values.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/result.h"

enum class CaptureRole { Microphone, Speaker };

// When the newest sample of a packet was captured, on the steady clock, as
// its device reports it; empty where the device cannot say.
using CapturedAt = std::optional<std::chrono::steady_clock::time_point>;

struct CaptureFormat {
    int sampleRate = 0;
    int channels = 0;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Blocks until the device streams or a time-out; the error text says which step failed.
    virtual engine::Result<CaptureFormat> open() = 0;
    // Blocks up to `timeout` for frames and returns what has arrived, possibly
    // nothing. A failure means the device is gone; the capture then ends.
    virtual engine::Result<std::vector<float>> read(std::chrono::milliseconds timeout) = 0;
    // How long before the end of the last read its newest sample was
    // captured (the device's and the server's buffers), as the server
    // reports it; empty when it cannot say yet.
    virtual std::optional<std::chrono::microseconds> lastReadDelay() const { return std::nullopt; }
    // Stops (true) or restarts (false) the device's delivery, for a capture
    // that is paused: a held device sends nothing, and what it had captured
    // is dropped. Called on the reading thread; blocks at most a moment
    // while the device confirms. Sources that cannot hold keep delivering.
    virtual void hold(bool) {}
    virtual void close() = 0;
};

// Makes a fresh source for each recording; the default one speaks PulseAudio.
using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>(CaptureRole)>;
