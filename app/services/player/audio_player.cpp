/*
 * Decides which player a caller gets: the product of the installed factory when there is one,
 * otherwise a new PulseAudioPlayer.
 */
#include "app/services/player/audio_player.h"

#include "app/services/player/pulse_audio_player.h"

namespace {
AudioPlayer::Factory& factory() {
    static AudioPlayer::Factory installed;
    return installed;
}
}  // namespace

std::unique_ptr<AudioPlayer> AudioPlayer::create() {
    if (factory()) return factory()();
    return std::make_unique<PulseAudioPlayer>();
}

void AudioPlayer::setFactory(Factory f) { factory() = std::move(f); }

#include "moc_audio_player.cpp"
