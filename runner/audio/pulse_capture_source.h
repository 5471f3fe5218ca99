#pragma once
// The PulseAudio capture source. The speaker is the default sink's monitor;
// the microphone is the default source, refused when that is itself a monitor
// (a machine without a microphone may default to the speaker's monitor). The
// stream records 32-bit float in the device's own rate and channel count,
// with 20 ms fragments so the 40 ms speaker tick always finds data.
// open() blocks up to about 3 s (connection and stream set-up); read()
// blocks up to its time-out for the first fragment and answers all that the
// server has delivered by then, in shared memory or inline, and notes the
// stream's latency after it (libpulse's timing, interpolated between the
// server's updates: how old the newest sample read is); hold() corks
// the stream (up to 0.5 s for the server's answer). One thread at a time;
// no PulseAudio thread and no lock of its own (see PulseConnection). It
// does not follow later changes of the default device.

#include <memory>
#include <string>

#include "runner/audio/capture_source.h"
#include "runner/audio/pulse_connection.h"

class PulseCaptureSource : public CaptureSource {
public:
    explicit PulseCaptureSource(CaptureRole role);
    ~PulseCaptureSource() override;

    engine::Result<CaptureFormat> open() override;
    engine::Result<std::vector<float>> read(std::chrono::milliseconds timeout) override;
    std::optional<std::chrono::microseconds> lastReadDelay() const override { return m_lastDelay; }
    void hold(bool held) override;
    void close() override;

    const std::string& deviceName() const { return m_deviceName; }

private:
    // The source to record and its format, or why there is none.
    engine::Result<PulseSourceFacts> findDevice();
    void drain(std::vector<float>& out);
    void keepTimingFresh();

    const CaptureRole m_role;
    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    std::string m_deviceName;
    std::optional<std::chrono::microseconds> m_lastDelay;
    pa_operation* m_timingUpdate = nullptr;  // the speaker's timing request under way
    bool m_timingStale = true;               // no audio read since the open or the last cork change
};

// The default capture source factory of the host.
std::unique_ptr<CaptureSource> makePulseCaptureSource(CaptureRole role);
