#pragma once
// The live waveform's logic as pure values: a ring of 200 slot levels that
// scrolls by 0.5 px per 20 ms tick (a slot is 8 px, 320 ms; the ring covers
// 64 s), the level of a PCM buffer, its smoothing over the last three levels
// and the decaying echo into the next two slots; and the geometry of one
// painted frame. No Qt objects, no clock: any thread.

#include <QByteArray>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <vector>

namespace waveform {

inline constexpr int kSlots = 200;
inline constexpr int kTickMs = 20;
inline constexpr double kTickPx = 0.5;
inline constexpr double kSlotPx = 8.0;

// The largest |sample| / 32768 of 16-bit little-endian PCM; 0 without a
// whole sample.
double peakOf(const QByteArray& pcm);
// 0 below 0.0002, else max(peak, 0.0005) ^ 0.4.
double levelOf(double peak);
// The mean of the history weighted 1, 2, 3 from oldest to newest.
double smoothed(const std::vector<double>& history);

struct Model {
    std::array<double, kSlots> amplitudes{};
    std::array<bool, kSlots> fixed{};
    int index = 0;                // the slot being filled now
    double offset = 0.0;          // px moved since the current slot began, below 8
    std::vector<double> history;  // the last levels before smoothing, oldest first, at most 3

    // One scroll step; true when the current slot moved on.
    bool tick();
    // Sets the current slot's level from the first buffer that arrives
    // during it, and echoes it into the next two; true when anything changed.
    bool handlePcm(const QByteArray& pcm);
    void prefillUpcoming(int from, double level);
};

struct Style {
    double maxBar = 20;
    double minBar = 1;
    double spacing = 6;
    double barWidth = 2;
    double playheadInset = 64.5;
    double cornerRadius = 4;
    bool operator==(const Style&) const = default;
};

// What one frame draws in a box.
struct Frame {
    double playheadX = 0;
    double height = 0;
    std::vector<QRectF> past;      // nearest the playhead (the current slot) first
    std::vector<QRectF> upcoming;  // minimum-height bars right of the playhead
    QPolygonF topMarker, bottomMarker;
};

Frame layout(QSizeF box, const std::array<double, kSlots>& amplitudes, int index, double offset, const Style& style);

}  // namespace waveform
