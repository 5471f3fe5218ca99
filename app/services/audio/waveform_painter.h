#pragma once
// The live waveform of a session page: the controller (WaveformPainterLogic)
// turns PcmDataEvents into slot levels and scrolls the graph on a 20 ms
// fw::Clock timer; every view of the page shares it through the registry
// and repaints the band of its bars on each change, from a cached picture
// of the bars (WaveformBarCache). While no view of it can be seen (their
// window minimised or unmapped, or they are hidden) the timer stops and
// nothing is published; the levels are still measured, and the graph is
// published and moves on once a view is seen again. UI thread only;
// nothing blocks.

#include <QPointer>
#include <QWidget>

#include <QImage>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/framework/clock.h"
#include "app/framework/controller.h"
#include "app/framework/window_exposure.h"
#include "app/framework/observable.h"
#include "app/services/audio/waveform_model.h"
#include "app/utils/event_util.h"

class QPainter;

struct WaveformPainterState {
    fw::Observable<std::vector<double>> amplitudes{std::vector<double>(waveform::kSlots, 0.0)};
    fw::Observable<int> currentIndex{0};
    fw::Observable<double> scrollOffset{0.0};
};

class WaveformPainterLogic : public fw::Controller {
public:
    WaveformPainterState& state() { return m_state; }
    const waveform::Model& model() const { return m_model; }
    bool isRunning() const { return m_running; }

    void onInit() override;
    void onClose() override;
    void pause() { m_running = false; }
    void resume() { m_running = true; }

    // One scroll step (the timer's work; a paused graph does not move).
    void tick();
    void handlePcm(const QByteArray& pcm);

    // A view tells whether it can be seen; a view that never said counts
    // as seen, and a view that goes no longer counts. The graph moves while
    // a view is seen, or while there is none.
    void setViewSeen(const QObject* view, bool seen);
    bool isSeen() const { return m_views.empty() || m_unseen.size() < m_views.size(); }
    // Whether the scroll timer runs.
    bool isTicking() const { return m_timer && m_timer->isActive(); }

private:
    void publish();
    void updateTicking();

    WaveformPainterState m_state;
    waveform::Model m_model;
    std::unique_ptr<fw::ClockTimer> m_timer;
    EventSubscription m_pcm;
    bool m_running = true;
    std::map<const QObject*, QMetaObject::Connection> m_views;
    std::set<const QObject*> m_unseen;
};

// Draws one frame of the graph into a box.
class WaveformPainter {
public:
    WaveformPainter(const std::vector<double>& amplitudes, int index, double offset, waveform::Style style);
    void paint(QPainter& painter, QSizeF box) const;
    static void paintFrame(QPainter& painter, const waveform::Frame& frame);

private:
    std::array<double, waveform::kSlots> m_amplitudes{};
    int m_index;
    double m_offset;
    waveform::Style m_style;
};

// Paints what WaveformPainter paints, from pictures it keeps between frames:
// the bars left of the playhead are drawn once into a picture per sub-pixel
// phase of the scroll and shifted as the graph moves, so a frame draws only
// the bars that are new or changed; the bars right of the playhead never
// change and are drawn once. The pictures are those of one box and style;
// another box or style draws them afresh.
class WaveformBarCache {
public:
    void paint(QPainter& painter, QSize box, const std::array<double, waveform::kSlots>& amplitudes, int index,
               double offset, const waveform::Style& style);
    // Bars drawn into the pictures by the last paint.
    int barsDrawn() const { return m_barsDrawn; }

private:
    struct Layer {
        double phase = 0;
        int index = 0;
        QImage image;
        std::vector<double> heights;  // the bar drawn at each distance from the current slot; < 0: none
    };
    Layer& layerFor(double phase);
    void refresh(Layer& layer, const std::array<double, waveform::kSlots>& amplitudes, int index);

    QSize m_box;
    waveform::Style m_style;
    std::vector<Layer> m_layers;  // at most two: the scroll moves by half pixels
    QImage m_upcoming;
    QPoint m_upcomingAt;
    int m_barsDrawn = 0;
};

class WaveformPainterView : public QWidget {
public:
    // Registers the page's WaveformPainterLogic unless one is registered.
    WaveformPainterView(double maxBarHeight, double minBarHeight, double spacing = 6, QWidget* parent = nullptr);
    WaveformPainterLogic* logic() const { return m_logic.data(); }

    // The plain colour the view stands on inside the band its bars move in.
    // Once told, that band is a child of its own painted opaque over this
    // colour, so a frame repaints the band alone and none of the styled
    // widgets behind it. Without it the view is transparent throughout.
    void setBackdrop(const QColor& colour);
    // The band the bars and the playhead move in (view coordinates).
    QRect barBand() const;
    ~WaveformPainterView() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    class Band;
    // Asks for a repaint of the band the bars and the playhead stand in.
    void updateBars();
    void paintGraph(QPainter& painter);

    QPointer<WaveformPainterLogic> m_logic;  // released with the page's route
    waveform::Style m_style;
    WaveformBarCache m_cache;
    Band* m_band = nullptr;  // a child; none until setBackdrop
    std::unique_ptr<fw::ExposureWatch> m_exposure;
};
