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
    std::vector<HeardSound> out;
    out.swap(m_ended);
    return out;
}

void SoundFollower::window(std::span<const int16_t> samples) {
    double energy = 0;
    for (const int16_t s : samples) energy += double(s) * double(s);
    const bool loud = std::sqrt(energy / double(samples.size())) > kFloor;
    const int64_t at = m_windows++;
    if (loud) {
        if (!m_soundStart) {
            m_soundStart = at;
            m_crossings = 0;
            m_previous = samples.front();
        }
        m_lastLoud = at;
    }
    if (!m_soundStart) return;
    if (at <= m_lastLoud) {
        for (size_t i = 0; i < samples.size(); ++i) {
            if ((samples[i] >= 0) != (m_previous >= 0)) {
                const int64_t index = at * kWindow + int64_t(i);
                if (m_crossings++ == 0) m_firstCrossing = index;
                m_lastCrossing = index;
            }
            m_previous = samples[i];
        }
    }
    if (at - m_lastLoud < kQuietWindows) return;
    const int64_t windows = m_lastLoud + 1 - *m_soundStart;
    if (windows >= kShortestWindows) {
        const double seconds = double(m_lastCrossing - m_firstCrossing) / kRate;
        const int pitch = seconds > 0 ? int(std::lround(double(m_crossings - 1) / 2 / seconds / 10) * 10) : 0;
        m_ended.push_back(
            {int(*m_soundStart * kWindow * 1000 / kRate), int((m_lastLoud + 1) * kWindow * 1000 / kRate), pitch});
    }
    m_soundStart.reset();
}

}  // namespace cloudsim
