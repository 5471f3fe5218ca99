#pragma once
// AudioPlayer: what the review pages need of a player: play a local WAV
// file from a position, pause, stop, seek, a rate of 0.75 to 2.0 with the
// pitch kept, and release; the state, the duration, the position (about
// every 50 ms while playing, never past the duration) and one completion
// at the end. UI thread only; the signals arrive on it.
//
// Every awaited call completes, also without a sound server or after the
// stream failed: a failure shows as the state `failed` (with a warning in
// the log), never as a wait that does not end. After release() the player
// plays nothing and its calls do nothing.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

enum class PlayerState { stopped, playing, paused, completed, failed };

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using Ms = std::chrono::milliseconds;
    using Factory = std::function<std::unique_ptr<AudioPlayer>()>;

    ~AudioPlayer() override = default;

    // Plays `path` from `from`; resumes a paused play of the same file at
    // the same place. Completes once the sound has started or failed.
    virtual QCoro::Task<void> play(QString path, Ms from) = 0;
    virtual QCoro::Task<void> pause() = 0;
    // Ends the play; the next play opens the file again.
    virtual QCoro::Task<void> stop() = 0;
    // Moves the position; while playing or paused, what was queued is
    // dropped and the sound goes on from there.
    virtual void seek(Ms position) = 0;
    virtual QCoro::Task<void> setRate(double rate) = 0;
    virtual void release() = 0;
    virtual PlayerState state() const = 0;

    // The player that review controllers create: PulseAudio unless a test
    // installed a factory (nullptr restores the real one).
    static std::unique_ptr<AudioPlayer> create();
    static void setFactory(Factory factory);

signals:
    void stateChanged(PlayerState state);
    void durationChanged(std::chrono::milliseconds duration);
    void positionChanged(std::chrono::milliseconds position);
    void completed();
};
