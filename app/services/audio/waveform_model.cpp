/*
 * Turns PCM buffers into bar heights and places the bars for one frame. handlePcm measures the
 * current slot once, through peakOf, levelOf and smoothed, then seeds the slots ahead; tick
 * scrolls and opens the next slot for measuring. layout only reads the ring, so it can run for any
 * index and offset.
 */
#include "app/services/audio/waveform_model.h"

#include <algorithm>
#include <cmath>

namespace waveform {

double peakOf(const QByteArray& pcm) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.constData());
    int peak = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        // Unsigned bytes keep the low byte from sign-extending over the high one; FF FF reads as
        // 65535 and becomes -1 below.
        int s = int(bytes[i + 1]) << 8 | bytes[i];
        if (s > 32767) s -= 65536;
        peak = std::max(peak, std::abs(s));
    }
    return peak / 32768.0;
}

double levelOf(double peak) {
    if (peak < 0.0002) return 0.0;
    // The power lifts quiet sound: a peak of 0.01 gives about 0.16, while 1.0 stays 1.0.
    return std::pow(std::max(peak, 0.0005), 0.4);
}

double smoothed(const std::vector<double>& history) {
    double sum = 0, weights = 0;
    for (size_t i = 0; i < history.size(); ++i) {
        // Levels 0.2, 0.5, 0.8 give (0.2 + 1.0 + 2.4) / 6 = 0.6.
        sum += double(i + 1) * history[i];
        weights += double(i + 1);
    }
    return weights > 0 ? sum / weights : 0.0;
}

bool Model::tick() {
    offset += kTickPx;
    if (offset < kSlotPx) return false;
    offset = 0.0;
    index = (index + 1) % kSlots;
    fixed[size_t(index)] = false;  // keeps its old level until measured
    return true;
}

bool Model::handlePcm(const QByteArray& pcm) {
    // Later buffers in the same slot are dropped until tick clears its mark.
    if (pcm.isEmpty() || fixed[size_t(index)]) return false;
    history.push_back(levelOf(peakOf(pcm)));
    if (history.size() > 3) history.erase(history.begin());
    const double level = smoothed(history);
    amplitudes[size_t(index)] = level;
    fixed[size_t(index)] = true;
    prefillUpcoming(index, level);
    return true;
}

void Model::prefillUpcoming(int from, double level) {
    if (!(level > 0)) return;
    const std::pair<int, double> echoes[] = {{1, 0.7}, {2, 0.4}};
    for (const auto& [ahead, factor] : echoes) {
        const auto slot = size_t((from + ahead) % kSlots);
        if (fixed[slot]) continue;
        const double v = factor * level;
        // An echo never raises a level already there: 0.5 seeds 0.35 and 0.2, and a following 0.6
        // leaves that 0.2 alone.
        amplitudes[slot] = amplitudes[slot] > 0 ? std::min(amplitudes[slot], v) : v;
    }
}

Frame layout(QSizeF box, const std::array<double, kSlots>& amplitudes, int index, double offset, const Style& style) {
    Frame f;
    const double w = box.width(), h = box.height(), mid = h / 2, half = style.barWidth / 2;
    const double pitch = style.spacing + style.barWidth;
    const double x0 = w - style.playheadInset;
    f.playheadX = x0;
    f.height = h;
    f.past.reserve(size_t(kSlots));  // one allocation a frame, not one per doubling
    for (int i = 0; i < kSlots; ++i) {
        const double x = x0 - offset - i * pitch;
        if (!(x > 0)) break;
        // Adding kSlots keeps the index from going negative: at index 0, the bar one step back is
        // slot 199.
        const double a = std::abs(amplitudes[size_t((index + kSlots - i) % kSlots)]);
        const double bar = std::clamp(a * h, style.minBar, style.maxBar);
        f.past.emplace_back(QPointF(x - half, mid - bar / 2), QPointF(x + half, mid + bar / 2));
    }
    // The offset is left out, so these bars stand still while the past ones scroll.
    for (double x = x0; x < w; x += pitch)
        f.upcoming.emplace_back(QPointF(x - half, mid - style.minBar / 2), QPointF(x + half, mid + style.minBar / 2));
    f.topMarker << QPointF(x0, 4) << QPointF(x0 - 5, 0) << QPointF(x0 + 5, 0);
    f.bottomMarker << QPointF(x0, h - 4) << QPointF(x0 - 5, h) << QPointF(x0 + 5, h);
    return f;
}

}  // namespace waveform
