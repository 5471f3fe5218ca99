#include "app/services/audio/waveform_painter.h"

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

void WaveformPainter::paint(QPainter& painter, QSizeF box) const {
    paintFrame(painter, waveform::layout(box, m_amplitudes, m_index, m_offset, m_style));
}

void WaveformPainter::paintFrame(QPainter& painter, const waveform::Frame& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0x990571E7));
    for (const QRectF& bar : frame.past) painter.drawRoundedRect(bar, 4, 4);
    QColor faint = QColor::fromRgb(0x0571E7);
    faint.setAlphaF(0.3f);
    painter.setBrush(faint);
    for (const QRectF& bar : frame.upcoming) painter.drawRoundedRect(bar, 4, 4);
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
