#include "app/services/audio/waveform_painter.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "app/config/style/waveform_style.h"
#include "app/framework/registry.h"
#include "app/services/audio/audio_service.h"

void WaveformPainterLogic::onInit() {
    m_model.fixed.fill(false);
    m_timer = fw::Clock::instance().createTimer();
    updateTicking();
    m_pcm = EventUtil::listenEvent<PcmDataEvent>([this](const PcmDataEvent& e) { handlePcm(e.bytes); });
}

void WaveformPainterLogic::onClose() {
    if (m_timer) m_timer->stop();
    m_timer.reset();
    m_pcm.cancel();
    for (auto& [view, gone] : m_views) QObject::disconnect(gone);
    m_views.clear();
    m_unseen.clear();
}

void WaveformPainterLogic::tick() {
    if (!m_running) return;
    m_model.tick();
    publish();
}

void WaveformPainterLogic::handlePcm(const QByteArray& pcm) {
    // Measured even when no view is seen: the current slot keeps its level.
    if (m_model.handlePcm(pcm) && isSeen()) publish();
}

void WaveformPainterLogic::setViewSeen(const QObject* view, bool seen) {
    const bool wasSeen = isSeen();
    if (!m_views.count(view)) {
        m_views[view] = QObject::connect(view, &QObject::destroyed, this, [this, view] {
            const bool before = isSeen();
            m_views.erase(view);
            m_unseen.erase(view);
            if (before != isSeen()) updateTicking();
        });
    }
    if (seen)
        m_unseen.erase(view);
    else
        m_unseen.insert(view);
    if (wasSeen == isSeen()) return;
    // What was measured meanwhile is shown at once.
    if (isSeen()) publish();
    updateTicking();
}

void WaveformPainterLogic::updateTicking() {
    if (!m_timer) return;
    if (!isSeen()) {
        m_timer->stop();
    } else if (!m_timer->isActive()) {
        m_timer->start(waveform::kTickMs, true, [this] { tick(); });
    }
}

void WaveformPainterLogic::publish() {
    m_state.amplitudes.set(std::vector<double>(m_model.amplitudes.begin(), m_model.amplitudes.end()));
    m_state.currentIndex.set(m_model.index);
    m_state.scrollOffset.set(m_model.offset);
}

WaveformPainter::WaveformPainter(const std::vector<double>& amplitudes, int index, double offset, waveform::Style style)
    : m_index(index), m_offset(offset), m_style(style) {
    std::copy_n(amplitudes.begin(), std::min<size_t>(amplitudes.size(), waveform::kSlots), m_amplitudes.begin());
}

namespace {

constexpr QRgb kPastBarColour = waveform_style::kPastBar;

QColor upcomingBarColour() { return waveform_style::kUpcomingBar; }

// A rounded bar (radius 4, clamped to half the bar) as a straight middle and
// two round caps. An antialiased rounded rectangle per bar costs the
// rasteriser a path per bar, most of a frame; a rectangle and two small
// ellipses are cheap. The parts overlap, so they are painted opaque into a
// layer that is then laid down once with the colour's alpha.
void drawBar(QPainter& p, const QRectF& bar, const QColor& opaque) {
    const double r = std::min({4.0, bar.width() / 2, bar.height() / 2});
    if (r <= 0) return;
    if (bar.height() > 2 * r) p.fillRect(bar.adjusted(0, r, 0, -r), opaque);
    const double ry = r * 2;
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width(), ry), r, r);
    p.drawRoundedRect(QRectF(bar.left(), bar.bottom() - ry, bar.width(), ry), r, r);
}

void prepareBarPainter(QPainter& p, const QColor& opaque) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(opaque);
}

QColor opaqueOf(QColor colour) {
    colour.setAlpha(255);
    return colour;
}

// The layer of `bars` and where it goes.
QImage barLayer(const std::vector<QRectF>& bars, const QColor& colour, QPoint& at) {
    QRectF area;
    for (const QRectF& bar : bars) area |= bar;
    const QRect box = area.toAlignedRect();
    at = box.topLeft();
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    const QColor opaque = opaqueOf(colour);
    QPainter p(&layer);
    prepareBarPainter(p, opaque);
    p.translate(-box.topLeft());
    for (const QRectF& bar : bars) drawBar(p, bar, opaque);
    return layer;
}

void layDown(QPainter& painter, QPoint at, const QImage& layer, const QRect& source, double alpha) {
    painter.save();
    painter.setOpacity(painter.opacity() * alpha);
    painter.drawImage(at, layer, source);
    painter.restore();
}

void paintBars(QPainter& painter, const std::vector<QRectF>& bars, const QColor& colour) {
    if (bars.empty()) return;
    QPoint at;
    const QImage layer = barLayer(bars, colour, at);
    layDown(painter, at, layer, layer.rect(), colour.alphaF());
}

void paintPlayhead(QPainter& painter, const waveform::Frame& frame) {
    const QColor red = waveform_style::kPlayhead;
    painter.setPen(QPen(red, 1.5));
    painter.drawLine(QPointF(frame.playheadX, 0), QPointF(frame.playheadX, frame.height));
    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    painter.drawPolygon(frame.topMarker);
    painter.drawPolygon(frame.bottomMarker);
}

}  // namespace

void WaveformPainter::paint(QPainter& painter, QSizeF box) const {
    paintFrame(painter, waveform::layout(box, m_amplitudes, m_index, m_offset, m_style));
}

void WaveformPainter::paintFrame(QPainter& painter, const waveform::Frame& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    paintBars(painter, frame.past, QColor::fromRgba(kPastBarColour));
    paintBars(painter, frame.upcoming, upcomingBarColour());
    paintPlayhead(painter, frame);
    painter.restore();
}

WaveformBarCache::Layer& WaveformBarCache::layerFor(double phase) {
    for (Layer& layer : m_layers)
        if (layer.phase == phase) return layer;
    if (m_layers.size() >= 2) m_layers.erase(m_layers.begin());
    Layer layer;
    layer.phase = phase;
    m_layers.push_back(std::move(layer));
    return m_layers.back();
}

// The layer holds the bars at `phase` px left of their place at offset 0,
// each where the current slot's distance puts it; a frame at offset k +
// phase lays the layer down k px further left. Bars sit in columns one
// pitch wide, so one bar is cleared and drawn again without touching its
// neighbours, and a new slot shifts the picture by whole pitches.
void WaveformBarCache::refresh(Layer& layer, const std::array<double, waveform::kSlots>& amplitudes, int index) {
    const waveform::Style& style = m_style;
    const double pitch = style.spacing + style.barWidth;
    const double x0 = m_box.width() - style.playheadInset - layer.phase;
    const double h = m_box.height(), mid = h / 2, half = style.barWidth / 2;
    int count = 0;
    while (count < waveform::kSlots && x0 - count * pitch > 0) ++count;
    // Narrower columns would share pixels through the antialiasing.
    const bool columns = pitch >= 6 && pitch == std::floor(pitch);
    if (layer.image.isNull()) {
        layer.image = QImage(m_box, QImage::Format_ARGB32_Premultiplied);
        layer.image.fill(Qt::transparent);
        layer.heights.assign(size_t(count), -1);
        layer.index = index;
    }
    if (index != layer.index) {
        const int moved = (index - layer.index + waveform::kSlots) % waveform::kSlots;
        const int shift = moved * int(pitch);
        if (columns && moved < count && shift < m_box.width()) {
            const qsizetype bytes = qsizetype(shift) * 4, line = qsizetype(m_box.width()) * 4;
            for (int y = 0; y < layer.image.height(); ++y) {
                uchar* row = layer.image.scanLine(y);
                std::memmove(row, row + bytes, size_t(line - bytes));
                std::memset(row + line - bytes, 0, size_t(bytes));
            }
            layer.heights.insert(layer.heights.begin(), size_t(moved), -1);
        } else {
            layer.image.fill(Qt::transparent);
            layer.heights.assign(size_t(count), -1);
        }
        layer.heights.resize(size_t(count), -1);
        layer.index = index;
    }
    const auto heightAt = [&](int i) {
        const double a = std::abs(amplitudes[size_t((index + waveform::kSlots - i) % waveform::kSlots)]);
        return std::clamp(a * h, style.minBar, style.maxBar);
    };
    if (!columns) {
        bool changed = false;
        for (int i = 0; i < count && !changed; ++i) changed = layer.heights[size_t(i)] != heightAt(i);
        if (!changed) return;
        layer.image.fill(Qt::transparent);
        layer.heights.assign(size_t(count), -1);
    }
    const QColor opaque = opaqueOf(QColor::fromRgba(kPastBarColour));
    // Begun at the first bar that changed: most frames change none, and a
    // painter's set-up on the layer costs more than the check.
    std::optional<QPainter> painter;
    for (int i = 0; i < count; ++i) {
        const double bar = heightAt(i);
        if (layer.heights[size_t(i)] == bar) continue;
        if (!painter) prepareBarPainter(painter.emplace(&layer.image), opaque);
        QPainter& p = *painter;
        const double x = x0 - i * pitch;
        if (columns) {
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.fillRect(QRect(int(std::floor(x - pitch / 2)), 0, int(pitch), m_box.height()), Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        drawBar(p, QRectF(QPointF(x - half, mid - bar / 2), QPointF(x + half, mid + bar / 2)), opaque);
        layer.heights[size_t(i)] = bar;
        ++m_barsDrawn;
    }
}

void WaveformBarCache::paint(QPainter& painter, QSize box, const std::array<double, waveform::kSlots>& amplitudes,
                             int index, double offset, const waveform::Style& style) {
    m_barsDrawn = 0;
    if (box != m_box || !(style == m_style)) {
        m_box = box;
        m_style = style;
        m_layers.clear();
        m_upcoming = QImage();
    }
    const waveform::Frame frame = waveform::layout(box, amplitudes, index, offset, style);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (!frame.past.empty()) {
        const double whole = std::floor(offset);
        Layer& layer = layerFor(offset - whole);
        refresh(layer, amplitudes, index);
        // The part of the layer under this frame's bars, as the frame would
        // have drawn it: the layer's bars stand `whole` px right of it.
        QRectF area;
        for (const QRectF& bar : frame.past) area |= bar;
        const QRect target = area.toAlignedRect();
        const QRect source = target.translated(int(whole), 0) & layer.image.rect();
        layDown(painter, source.topLeft() - QPoint(int(whole), 0), layer.image, source,
                QColor::fromRgba(kPastBarColour).alphaF());
    }
    if (!frame.upcoming.empty()) {
        if (m_upcoming.isNull()) m_upcoming = barLayer(frame.upcoming, upcomingBarColour(), m_upcomingAt);
        layDown(painter, m_upcomingAt, m_upcoming, m_upcoming.rect(), upcomingBarColour().alphaF());
    }
    paintPlayhead(painter, frame);
    painter.restore();
}

WaveformPainterView::WaveformPainterView(double maxBarHeight, double minBarHeight, double spacing, QWidget* parent)
    : QWidget(parent),
      m_logic(fw::Registry::instance().put(std::make_unique<WaveformPainterLogic>())),
      m_style{maxBarHeight, minBarHeight, spacing} {
    WaveformPainterState& s = m_logic->state();
    fw::bind(s.amplitudes, this, [this](const std::vector<double>&) { updateBars(); });
    fw::bind(s.currentIndex, this, [this](int) { updateBars(); });
    fw::bind(s.scrollOffset, this, [this](double) { updateBars(); });
    // Only a change is told: a view never shown counts as seen, as it did.
    m_exposure = std::make_unique<fw::ExposureWatch>(this, [this] {
        if (m_logic) m_logic->setViewSeen(this, m_exposure->canBeSeen());
    });
}

WaveformPainterView::~WaveformPainterView() { m_exposure.reset(); }

// The opaque band: the backdrop, then the graph as the view would paint it
// there, clipped to the band.
class WaveformPainterView::Band : public QWidget {
public:
    Band(WaveformPainterView* view, QColor backdrop) : QWidget(view), m_view(view), m_backdrop(backdrop) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setBackdrop(QColor colour) {
        m_backdrop = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), m_backdrop);
        painter.setClipRect(event->rect());
        painter.translate(-pos());
        m_view->paintGraph(painter);
    }

private:
    WaveformPainterView* m_view;
    QColor m_backdrop;
};

void WaveformPainterView::setBackdrop(const QColor& colour) {
    if (m_band) {
        m_band->setBackdrop(colour);
        return;
    }
    m_band = new Band(this, colour);
    m_band->setGeometry(barBand());
    m_band->show();
}

// Only the bars left of the playhead move: the band they stand in, up to
// the playhead. The bars right of it and the markers stay as painted.
QRect WaveformPainterView::barBand() const {
    const double mid = height() / 2.0, reach = m_style.maxBar / 2 + 2;
    const int top = int(std::floor(mid - reach)), bottom = int(std::ceil(mid + reach));
    const int right = int(std::ceil(width() - m_style.playheadInset + m_style.barWidth)) + 2;
    return QRect(0, top, right, bottom - top) & rect();
}

void WaveformPainterView::updateBars() {
    if (m_band)
        m_band->update();
    else
        update(barBand());
}

void WaveformPainterView::resizeEvent(QResizeEvent*) {
    if (m_band) m_band->setGeometry(barBand());
}

void WaveformPainterView::paintEvent(QPaintEvent*) {
    // With a band, Qt leaves its area out of this paint and the band paints it.
    QPainter painter(this);
    paintGraph(painter);
}

void WaveformPainterView::paintGraph(QPainter& painter) {
    if (!m_logic) return;
    const WaveformPainterState& s = m_logic->state();
    std::array<double, waveform::kSlots> amplitudes{};
    std::copy_n(s.amplitudes.value().begin(), std::min<size_t>(s.amplitudes.value().size(), waveform::kSlots),
                amplitudes.begin());
    m_cache.paint(painter, size(), amplitudes, s.currentIndex.value(), s.scrollOffset.value(), m_style);
}
