/*
 * Draws a rounded border around a row and recolours it as pointer, focus and the owner's error
 * flag change. Pointer callbacks, focus moves and setError() each end in refresh(), which has
 * evaluateHoverContainer() choose the look and schedules a repaint. paintEvent() decides nothing
 * itself; it turns the stored look into a colour.
 */
#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/components/hover_input_field.h"
#include "app/config/theme_util.h"

HoverContainer::HoverContainer(QWidget* row, Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_pointer(this, {.onHover = [this](bool) { refresh(); }}) {
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(m_options.margin);
    m_frame = new QWidget(this);
    m_frame->setFixedWidth(m_options.width);
    if (m_options.minimumHeight > 0) m_frame->setMinimumHeight(m_options.minimumHeight);
    auto inner = new QVBoxLayout(m_frame);
    inner->setContentsMargins(1, 1, 1, 1);
    if (row) inner->addWidget(row);
    outer->addWidget(m_frame);
    // The signal covers the whole application because the focused field may sit at any depth
    // inside the row.
    connect(qApp, &QApplication::focusChanged, this, [this] { onFocusMoved(); });
    refresh();
}

// The children go before QObject's own disconnects: a focused field among
// them hands its focus on while this is no longer a HoverContainer.
HoverContainer::~HoverContainer() { disconnect(qApp, nullptr, this, nullptr); }

void HoverContainer::setError(bool error) {
    m_options.error = error;
    refresh();
}

void HoverContainer::onFocusMoved() {
    QWidget* focus = QApplication::focusWidget();
    const bool focused = focus && m_frame->isAncestorOf(focus);
    // A move between two fields inside the frame changes nothing, so the owner hears only of focus
    // entering or leaving.
    if (focused == m_focused) return;
    m_focused = focused;
    if (m_options.onFocusChanged) m_options.onFocusChanged(focused);
    refresh();
}

void HoverContainer::refresh() {
    m_look = evaluateHoverContainer(m_touched, m_focused, m_pointer.isOver(), m_options.error);
    update();
}

void HoverContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ThemeUtil::getColor(borderColorName()), 1));
    p.setBrush(Qt::NoBrush);
    const qreal r = m_options.radius;
    // Half a pixel inward puts the 1 px pen on pixel centres: a frame from 0 to 300 is stroked
    // from 0.5 to 299.5.
    p.drawRoundedRect(QRectF(m_frame->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}
