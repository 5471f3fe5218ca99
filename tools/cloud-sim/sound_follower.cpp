/*
 * Cuts the incoming samples into fixed windows and keeps a small state machine that opens a sound
 * at a loud window and closes it after enough quiet ones. Leftover samples wait for the next call,
 * so how the stream is cut does not change what is heard.
 */
#include "tools/cloud-sim/sound_follower.h"

#include <cmath>

namespace cloudsim {

std::vector<HeardSound> SoundFollower::feed(std::span<const int16_t> samples) {
    for (const int16_t s : samples) {
        m_partial.push_back(s);
        if (m_partial.size() == size_t(kWindow)) {
            window(m_partial);
            m_partial.clear();
        }
    }
    // The swap empties m_ended, so each sound is handed out once.
    std::vector<HeardSound> out;
    out.swap(m_ended);
    return out;
}

void SoundFollower::window(std::span<const int16_t> samples) {
    double energy = 0;
    int64_t crossings = 0;
    for (const int16_t s : samples) {
        energy += double(s) * double(s);
        if ((s >= 0) != (m_previous >= 0)) ++crossings;
        m_previous = s;
    }
    const bool loud = std::sqrt(energy / double(samples.size())) > kFloor;
    const int64_t at = m_windows++;
    if (loud) {
        if (!m_soundStart) {
            m_soundStart = at;
            m_crossings = m_countedWindows = 0;
        } else if (m_lastWindowCrossings >= 0) {
            m_crossings += m_lastWindowCrossings;
            ++m_countedWindows;
        }
        // The first window is only in part the sound's; a later one counts
        // once another loud one shows it was not the last.
        m_lastWindowCrossings = at == *m_soundStart ? -1 : crossings;
        m_lastLoud = at;
    }
    if (!m_soundStart || at - m_lastLoud < kQuietWindows) return;
    if (m_lastLoud + 1 - *m_soundStart >= kShortestWindows) {
        // Ten loud windows of a 1000 Hz tone count eight, 0.08 s with 160 crossings: 160 / 2 /
        // 0.08 = 1000.
        const double seconds = double(m_countedWindows * kWindow) / kRate;
        const int pitch = seconds > 0 ? int(std::lround(double(m_crossings) / 2 / seconds / 10) * 10) : 0;
        m_ended.push_back(
            {int(*m_soundStart * kWindow * 1000 / kRate), int((m_lastLoud + 1) * kWindow * 1000 / kRate), pitch});
    }
    m_soundStart.reset();
    m_lastWindowCrossings = -1;
}

}  // namespace cloudsim
