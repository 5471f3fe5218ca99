/*
 * Turns a WAV reader's frames into sound at a chosen speed. At rate 1.0 produce reads straight
 * into the caller's buffer; otherwise it feeds SoundTouch block by block until frames come out,
 * and flushes it at the end of the file. restart sets position and rate and clears the counts by
 * which produce finds the end.
 */
#include "app/services/player/playback_decoder.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr size_t kInputFrames = 1024;
}

PlaybackDecoder::PlaybackDecoder(std::unique_ptr<WavStreamReader> reader)
    : m_reader(std::move(reader)), m_stretch(std::make_unique<soundtouch::SoundTouch>()) {
    const WavFormat& f = m_reader->format();
    m_stretch->setSampleRate(unsigned(f.sampleRate));
    m_stretch->setChannels(unsigned(f.channels));
    // Speech: the quick seek costs a fraction of the full search and sounds the same.
    m_stretch->setSetting(SETTING_USE_QUICKSEEK, 1);
    m_input.resize(kInputFrames * size_t(f.channels));
}

PlaybackDecoder::~PlaybackDecoder() = default;

void PlaybackDecoder::restart(std::chrono::milliseconds position, double rate) {
    m_rate = rate;
    m_stretch->clear();
    m_stretch->setTempo(rate);
    // Milliseconds become frames in whole numbers: 1500 ms at 44100 Hz is frame 66150.
    m_reader->seekFrame(position.count() * m_reader->format().sampleRate / 1000);
    m_flushed = false;
    m_finished = false;
    m_inputFrames = 0;
    m_outputFrames = 0;
}

size_t PlaybackDecoder::produce(float* out, size_t maxFrames) {
    if (m_finished || maxFrames == 0) return 0;
    if (std::abs(m_rate - 1.0) < 1e-6) {
        const size_t got = m_reader->read(out, maxFrames);
        if (got == 0) m_finished = true;
        return got;
    }
    for (;;) {
        // The flush pads with silence; what the input is worth at this rate is enough.
        size_t want = maxFrames;
        if (m_flushed) {
            // 48000 frames fed at rate 1.5 are worth 32000. With 31500 already taken, only 500
            // more are wanted; the padding behind them is never given out.
            const auto due = std::int64_t(std::llround(double(m_inputFrames) / m_rate));
            want = size_t(std::clamp<std::int64_t>(due - m_outputFrames, 0, std::int64_t(maxFrames)));
        }
        const unsigned got = want ? m_stretch->receiveSamples(out, unsigned(want)) : 0;
        m_outputFrames += got;
        if (got > 0) return got;
        if (m_flushed) {
            m_finished = true;
            return 0;
        }
        const size_t read = m_reader->read(m_input.data(), kInputFrames);
        if (read > 0) {
            m_inputFrames += std::int64_t(read);
            m_stretch->putSamples(m_input.data(), unsigned(read));
        } else {
            // Pushes out what SoundTouch still holds; the next round of the loop collects it, now
            // limited by the count above.
            m_stretch->flush();
            m_flushed = true;
        }
    }
}
