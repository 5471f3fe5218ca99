#pragma once
// FakeAudioPlayer: an AudioPlayer for controller and page tests. Time
// stands still until advance() plays on: the position moves by the elapsed
// time times the rate, is reported, and at the duration the play completes
// once. Every call is recorded, so a test reads what the controller asked
// for. A path that does not exist fails like the real player. UI thread only.

#include <QStringList>

#include <vector>

#include "app/services/player/audio_player.h"

class FakeAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    explicit FakeAudioPlayer(Ms duration = Ms(60'000)) : m_duration(duration) {}
    ~FakeAudioPlayer() override { resumeHeld(); }

    QCoro::Task<void> play(QString path, Ms from) override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    void seek(Ms position) override;
    QCoro::Task<void> setRate(double rate) override;
    void release() override;
    PlayerState state() const override { return m_state; }

    // Plays on for `ms` of wall time.
    void advance(qint64 ms);
    // While true, play, pause, stop and setRate wait until resumeHeld()
    // (release and destruction resume them too).
    bool holdWaits = false;
    void resumeHeld();

    Ms position() const { return m_position; }
    double rate() const { return m_rate; }
    bool released() const { return m_released; }
    // "play <path> <from ms>", "pause", "stop", "seek <ms>", "rate <r>", "release".
    QStringList calls;
    std::vector<double> rates;  // every rate the player was given, in order

    // Installs a factory that makes FakeAudioPlayers and remembers the last one.
    class Installed {
    public:
        explicit Installed(Ms duration = Ms(60'000));
        ~Installed();
        FakeAudioPlayer* last() const { return m_last; }

    private:
        FakeAudioPlayer* m_last = nullptr;
    };

private:
    void setState(PlayerState state);
    QCoro::Task<void> held();
    std::vector<std::function<void()>> m_held;
    Ms m_duration;
    Ms m_position{0};
    double m_rate = 1.0;
    PlayerState m_state = PlayerState::stopped;
    bool m_released = false;
};
