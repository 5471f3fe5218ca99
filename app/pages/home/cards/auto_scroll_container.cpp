#include "app/pages/home/cards/auto_scroll_container.h"

#include <QHBoxLayout>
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
    m_lastScrollTime = fw::Clock::instance().now();
    auto layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fillRow(false);
}

AutoScrollContainer::~AutoScrollContainer() = default;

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
    // Measured after the first frame, once the strip has its width.
    QPointer<AutoScrollContainer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->checkScrollNeed();
    });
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
        m_pause.reset();
        m_waiting = false;
        m_offset = 0;
        fillRow(false);
        m_contentWidth = m_row->sizeHint().width();
    }
}

void AutoScrollContainer::startAutoScroll() {
    m_timer = fw::Clock::instance().createTimer();
    m_lastScrollTime = fw::Clock::instance().now();
    m_timer->start(m_options.tickMs, true, [this] {
        if (m_paused || m_waiting) return;
        performScroll();
    });
}

void AutoScrollContainer::performScroll() {
    const QDateTime now = fw::Clock::instance().now();
    const qint64 elapsedMs = m_lastScrollTime.msecsTo(now);
    m_lastScrollTime = now;
    const MarqueeStep step = stepMarquee(m_offset, elapsedMs, m_contentWidth, m_options.speed, kGap);
    if (!step.waiting) {
        m_offset = step.offset;
        place();
        return;
    }
    m_waiting = true;
    m_pause = fw::Clock::instance().createTimer();
    m_pause->start(m_options.endPauseMs, false, [this] {
        m_waiting = false;
        m_offset = 0;
        m_lastScrollTime = fw::Clock::instance().now();
        place();
    });
}

void AutoScrollContainer::place() { m_row->move(-qRound(m_offset), 0); }

void AutoScrollContainer::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_paused = true;
}

void AutoScrollContainer::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_paused = false;
    m_lastScrollTime = fw::Clock::instance().now();
}

#include "moc_auto_scroll_container.cpp"
