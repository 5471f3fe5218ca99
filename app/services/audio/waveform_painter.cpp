#include "app/services/audio/waveform_painter.h"

#include <QImage>

#include <algorithm>

#include <QPainter>

#include "app/framework/registry.h"
#include "app/services/audio/audio_service.h"

void WaveformPainterLogic::onInit() {
    m_model.fixed.fill(false);
    m_timer = fw::Clock::instance().createTimer();
    m_timer->start(waveform::kTickMs, true, [this] { tick(); });
    m_pcm = EventUtil::listenEvent<PcmDataEvent>([this](const PcmDataEvent& e) { handlePcm(e.bytes); });
}

void WaveformPainterLogic::onClose() {
    if (m_timer) m_timer->stop();
    m_timer.reset();
    m_pcm.cancel();
}

void WaveformPainterLogic::tick() {
    if (!m_running) return;
    m_model.tick();
    publish();
}

void WaveformPainterLogic::handlePcm(const QByteArray& pcm) {
    if (m_model.handlePcm(pcm)) publish();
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

// Rounded bars (radius 4, clamped to half the bar) as a straight middle and
// two round caps. An antialiased rounded rectangle per bar costs the
// rasteriser a path per bar, most of a frame; a rectangle and two small
// ellipses are cheap. Parts of one bar overlap, so they are painted opaque
// into a layer that is then laid down once with the colour's alpha.
void paintBars(QPainter& painter, const std::vector<QRectF>& bars, const QColor& colour) {
    if (bars.empty()) return;
    QRectF area;
    for (const QRectF& bar : bars) area |= bar;
    const QRect box = area.toAlignedRect();
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QColor opaque = colour;
    opaque.setAlpha(255);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(opaque);
        p.translate(-box.topLeft());
        for (const QRectF& bar : bars) {
            const double r = std::min({4.0, bar.width() / 2, bar.height() / 2});
            if (r <= 0) continue;
            if (bar.height() > 2 * r) p.fillRect(bar.adjusted(0, r, 0, -r), opaque);
            const double ry = r * 2;
            p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width(), ry), r, r);
            p.drawRoundedRect(QRectF(bar.left(), bar.bottom() - ry, bar.width(), ry), r, r);
        }
    }
    painter.save();
    painter.setOpacity(painter.opacity() * colour.alphaF());
    painter.drawImage(box.topLeft(), layer);
    painter.restore();
}

}  // namespace

void WaveformPainter::paint(QPainter& painter, QSizeF box) const {
    paintFrame(painter, waveform::layout(box, m_amplitudes, m_index, m_offset, m_style));
}

void WaveformPainter::paintFrame(QPainter& painter, const waveform::Frame& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    paintBars(painter, frame.past, QColor::fromRgba(0x990571E7));
    QColor faint = QColor::fromRgb(0x0571E7);
    faint.setAlphaF(0.3f);
    paintBars(painter, frame.upcoming, faint);
    const QColor red = QColor::fromRgba(0xFFE24D51);
    painter.setPen(QPen(red, 1.5));
    painter.drawLine(QPointF(frame.playheadX, 0), QPointF(frame.playheadX, frame.height));
    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    painter.drawPolygon(frame.topMarker);
    painter.drawPolygon(frame.bottomMarker);
    painter.restore();
}

WaveformPainterView::WaveformPainterView(double maxBarHeight, double minBarHeight, double spacing, QWidget* parent)
    : QWidget(parent),
      m_logic(fw::Registry::instance().put(std::make_unique<WaveformPainterLogic>())),
      m_style{maxBarHeight, minBarHeight, spacing} {
    WaveformPainterState& s = m_logic->state();
    fw::bind(s.amplitudes, this, [this](const std::vector<double>&) { update(); });
    fw::bind(s.currentIndex, this, [this](int) { update(); });
    fw::bind(s.scrollOffset, this, [this](double) { update(); });
}

void WaveformPainterView::paintEvent(QPaintEvent*) {
    if (!m_logic) return;
    QPainter painter(this);
    const WaveformPainterState& s = m_logic->state();
    WaveformPainter(s.amplitudes.value(), s.currentIndex.value(), s.scrollOffset.value(), m_style)
        .paint(painter, size());
}
