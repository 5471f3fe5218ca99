/*
 * Imitates a player without sound or clock: each request is written to calls, and playing time
 * passes only when a test calls advance. The awaited calls record themselves first and then go
 * through held, so a test can stop them midway with holdWaits and let them go on with resumeHeld.
 * Installed puts such players behind AudioPlayer::create for as long as it lives.
 */
#include "app/services/player/fake_audio_player.h"

#include <QFileInfo>
#include <QPointer>

#include "app/framework/callback_awaiter.h"

#include <algorithm>
#include <cmath>

QCoro::Task<void> FakeAudioPlayer::play(QString path, Ms from) {
    calls << QString("play %1 %2").arg(path).arg(from.count());
    co_await held();
    // A release may have come during the hold, and a released player must report nothing more.
    if (m_released) co_return;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        setState(PlayerState::failed);
        co_return;
    }
    emit durationChanged(m_duration);
    m_position = std::clamp(from, Ms(0), m_duration);
    setState(PlayerState::playing);
}

QCoro::Task<void> FakeAudioPlayer::pause() {
    calls << "pause";
    co_await held();
    if (m_state == PlayerState::playing) setState(PlayerState::paused);
    co_return;
}

QCoro::Task<void> FakeAudioPlayer::stop() {
    calls << "stop";
    co_await held();
    m_position = Ms(0);
    if (!m_released) setState(PlayerState::stopped);
    co_return;
}

void FakeAudioPlayer::seek(Ms position) {
    calls << QString("seek %1").arg(position.count());
    // Moves the position silently; no positionChanged is emitted here.
    m_position = std::clamp(position, Ms(0), m_duration);
}

QCoro::Task<void> FakeAudioPlayer::setRate(double rate) {
    calls << QString("rate %1").arg(rate);
    co_await held();
    rates.push_back(rate);
    m_rate = rate;
    co_return;
}

void FakeAudioPlayer::release() {
    calls << "release";
    m_released = true;
    // Written directly and not through setState, so a release emits no stateChanged.
    m_state = PlayerState::stopped;
    resumeHeld();
}

QCoro::Task<void> FakeAudioPlayer::held() {
    if (!holdWaits) co_return;
    std::function<void(std::function<void(bool)>)> start = [this](std::function<void(bool)> resolve) {
        m_held.push_back([resolve] { resolve(true); });
    };
    co_await fw::awaitCallback<bool>(std::move(start));
}

void FakeAudioPlayer::resumeHeld() {
    // The list is taken out before the waiters run, because a resumed caller may make a new held
    // call that adds to m_held.
    for (auto& waiter : std::exchange(m_held, {})) waiter();
}

void FakeAudioPlayer::advance(qint64 ms) {
    if (m_state != PlayerState::playing) return;
    // At rate 1.5, advance(100) moves the position by 150 ms, stopping at the duration.
    m_position = std::min(m_duration, m_position + Ms(std::llround(double(ms) * m_rate)));
    QPointer<FakeAudioPlayer> self(this);
    emit positionChanged(m_position);
    // A slot may have deleted the player, so self is checked before any member is read.
    if (!self || m_position < m_duration) return;
    setState(PlayerState::completed);
    if (self) emit completed();
}

void FakeAudioPlayer::setState(PlayerState state) {
    if (m_state == state) return;
    m_state = state;
    emit stateChanged(state);
}

FakeAudioPlayer::Installed::Installed(Ms duration) {
    AudioPlayer::setFactory([this, duration] {
        auto player = std::make_unique<FakeAudioPlayer>(duration);
        m_last = player.get();
        return player;
    });
}

FakeAudioPlayer::Installed::~Installed() { AudioPlayer::setFactory(nullptr); }

#include "moc_fake_audio_player.cpp"
