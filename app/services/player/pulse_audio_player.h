#pragma once
// PulseAudioPlayer: the real AudioPlayer. A pa_threaded_mainloop of its
// own runs the connection and one playback stream; the stream's write
// callback pulls frames from a PlaybackDecoder (small blocks, so a 5-hour
// file is never read whole). The callbacks run on the main loop's thread
// under its lock and touch only the plain Engine record, never a Qt object;
// the UI thread takes the lock for a few microseconds to change or read it.
//
// Nothing here blocks the UI thread: connecting is polled on an fw::Clock
// timer up to the connect time-out. The same 50 ms timer reads the source
// time the server has played (stream time minus latency, through the rate),
// reports it monotonic and never past the duration, notices a stream that
// failed and the end of the drain (one completion). A seek or rate change
// replaces the stream and restarts the decoder, so no stale audio plays.

#include <memory>

#include "app/framework/clock.h"
#include "app/services/player/audio_player.h"

class PulseAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    static constexpr int kTickMs = 50;
    static constexpr int kConnectTimeoutMs = 3000;

    explicit PulseAudioPlayer(int connectTimeoutMs = kConnectTimeoutMs);
    ~PulseAudioPlayer() override;

    QCoro::Task<void> play(QString path, Ms from) override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    void seek(Ms position) override;
    QCoro::Task<void> setRate(double rate) override;
    void release() override;
    PlayerState state() const override { return m_state; }

    struct Engine;

private:
    QCoro::Task<bool> connect();
    bool openFile(const QString& path);
    void startStream(Ms from, bool corked);
    void dropStream();
    void onTick();
    void fail(const QString& why);
    void setState(PlayerState state);
    void report(Ms position);

    std::shared_ptr<Engine> m_engine;
    std::unique_ptr<fw::ClockTimer> m_timer;
    std::function<void(bool)> m_connectWaiter;
    int m_connectTimeoutMs;
    int m_connectWaitedMs = 0;
    int m_generation = 0;  // bumped by every play, pause, stop and release
    PlayerState m_state = PlayerState::stopped;
    QString m_path;
    Ms m_duration{0};
    Ms m_position{0};
    Ms m_anchor{0};  // the source position where the current stream began
    double m_rate = 1.0;
    bool m_released = false;
};
