#include "app/pages/home/cards/auto_scroll_container.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

MarqueeStep stepMarquee(double offset, qint64 elapsedMs, double contentWidth, double speed, double gap) {
    const double next = offset + double(elapsedMs) / 1000.0 * speed;
    if (next >= contentWidth + gap) return {offset, true};
    return {next, false};
}

AutoScrollContainer::AutoScrollContainer(ChildFactory children, Options options, QWidget* parent)
    : QWidget(parent), m_children(std::move(children)), m_options(options), m_row(new QWidget(this)) {
    setObjectName("autoScrollContainer");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
    m_lastScrollTime = tickTimeMs();
    auto layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fillRow(false);
}

AutoScrollContainer::~AutoScrollContainer() = default;

qint64 AutoScrollContainer::tickTimeMs() { return fw::Clock::instance().elapsedMs(); }

// Paints, into a picture the size of the strip, what every widget from the
// window down to the strip's parent paints there: what Qt would repaint
// under the strip for each step of a transparent row.
void AutoScrollContainer::refreshBackdrop() {
    const QRect at(mapTo(window(), QPoint(0, 0)), size());
    if (paintsBackdrop() && at == m_backdropAt) return;
    const qreal ratio = devicePixelRatioF();
    QPixmap backdrop(size() * ratio);
    backdrop.setDevicePixelRatio(ratio);
    // The window paints its background beneath everything, so the picture
    // is opaque: painting it is a plain copy, no blending.
    backdrop.fill(Qt::black);
    std::vector<QWidget*> beneath;
    for (QWidget* w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) beneath.push_back(w);
    for (auto it = beneath.rbegin(); it != beneath.rend(); ++it) {
        QWidget* w = *it;
        // Only the window paints its palette's background; the others paint
        // what they paint on the screen (their own fill or style, if any).
        const QWidget::RenderFlags flags = w->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
        w->render(&backdrop, QPoint(0, 0), QRegion(QRect(mapTo(w, QPoint(0, 0)), size())), flags);
    }
    m_backdropAt = at;
    setBackdrop(std::move(backdrop));
}

void AutoScrollContainer::setBackdrop(QPixmap backdrop) {
    if (backdrop.isNull() && !paintsBackdrop()) return;
    m_backdrop = std::move(backdrop);
    setAttribute(Qt::WA_OpaquePaintEvent, paintsBackdrop());
    update();
}

void AutoScrollContainer::paintEvent(QPaintEvent*) {
    if (!paintsBackdrop()) return;
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawPixmap(0, 0, m_backdrop);
}

void AutoScrollContainer::fillRow(bool twice) {
    auto layout = static_cast<QHBoxLayout*>(m_row->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Shown at once: a layout leaves out children that are still hidden.
    const auto add = [&] {
        for (QWidget* child : m_children ? m_children(m_row) : std::vector<QWidget*>{}) {
            layout->addWidget(child);
            child->show();
        }
    };
    add();
    if (twice) {
        layout->addSpacing(kGap);
        add();
    }
    m_row->adjustSize();
    m_row->setFixedSize(m_row->sizeHint().width(), kHeight);
    place();
}

void AutoScrollContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    // Measured after the first frame, once the strip has its width.
    QPointer<AutoScrollContainer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->checkScrollNeed();
        self->updateTicking();
    });
}

void AutoScrollContainer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTicking();
}

// The window's minimising and exposure reach the strip through no event of
// its own, so it watches the window and its native handle.
void AutoScrollContainer::watchWindow() {
    QWidget* top = window();
    if (top != this && top != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    QWindow* handle = top->windowHandle();
    if (handle && handle != m_watchedHandle) {
        if (m_watchedHandle) m_watchedHandle->removeEventFilter(this);
        m_watchedHandle = handle;
        handle->installEventFilter(this);
    }
}

bool AutoScrollContainer::eventFilter(QObject* watched, QEvent* event) {
    // Both arrive with the new state already set.
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Expose) updateTicking();
    return QWidget::eventFilter(watched, event);
}

bool AutoScrollContainer::canBeSeen() const {
    if (!isVisible()) return false;
    const QWidget* top = window();
    if (top->isMinimized()) return false;
    const QWindow* handle = top->windowHandle();
    return !handle || handle->isExposed();
}

void AutoScrollContainer::updateTicking() {
    const bool moves = m_needsScroll && !m_paused && !m_waiting && canBeSeen();
    if (moves == isTicking()) return;
    if (!moves) {
        m_timer->stop();
        // A still strip is transparent again: what lies beneath may change.
        setBackdrop({});
        return;
    }
    // Time while it stood is not counted.
    m_lastScrollTime = tickTimeMs();
    refreshBackdrop();
    if (!m_timer) m_timer = fw::Clock::instance().createTimer();
    m_timer->start(m_options.tickMs, true, [this] { performScroll(); });
}

void AutoScrollContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) checkScrollNeed();
}

void AutoScrollContainer::checkScrollNeed() {
    if (!m_needsScroll) m_contentWidth = m_row->sizeHint().width();
    const bool needs = m_contentWidth > width();
    if (needs == m_needsScroll) return;
    m_needsScroll = needs;
    if (needs) {
        fillRow(true);
        startAutoScroll();
    } else {
        m_timer.reset();
        setBackdrop({});
        m_pause.reset();
        m_waiting = false;
        m_offset = 0;
        fillRow(false);
        m_contentWidth = m_row->sizeHint().width();
    }
}

void AutoScrollContainer::startAutoScroll() {
    m_timer.reset();
    updateTicking();
}

void AutoScrollContainer::performScroll() {
    const qint64 now = tickTimeMs();
    const qint64 elapsedMs = now - m_lastScrollTime;
    m_lastScrollTime = now;
    const MarqueeStep step = stepMarquee(m_offset, elapsedMs, m_contentWidth, m_options.speed, kGap);
    if (!step.waiting) {
        m_offset = step.offset;
        place();
        return;
    }
    m_waiting = true;
    updateTicking();
    m_pause = fw::Clock::instance().createTimer();
    m_pause->start(m_options.endPauseMs, false, [this] {
        m_waiting = false;
        m_offset = 0;
        place();
        updateTicking();
    });
}

// Only a whole pixel moves the row, and a move repaints only the strip.
void AutoScrollContainer::place() {
    const int x = -qRound(m_offset);
    if (m_row->x() == x) return;
    // The card's column may have scrolled or the window changed its size.
    if (paintsBackdrop()) refreshBackdrop();
    m_row->move(x, 0);
}

void AutoScrollContainer::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_paused = true;
    updateTicking();
}

void AutoScrollContainer::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_paused = false;
    updateTicking();
}

#include "moc_auto_scroll_container.cpp"
