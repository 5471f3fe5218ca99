#include "app/pages/home/cards/auto_scroll_container.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>

MarqueeStep stepMarquee(double offset, qint64 elapsedMs, double contentWidth, double speed, double gap) {
    const double next = offset + double(elapsedMs) / 1000.0 * speed;
    if (next >= contentWidth + gap) return {offset, true};
    return {next, false};
}

AutoScrollContainer::AutoScrollContainer(ChildFactory children, Options options, QWidget* parent)
    : QWidget(parent),
      m_children(std::move(children)),
      m_options(options),
      m_row(new QWidget(this)),
      m_pointer(this, {.onHover = [this](bool) { updateTicking(); }}) {
    setObjectName("autoScrollContainer");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
    m_lastScrollTime = tickTimeMs();
    // The row only holds the children and lays them out; it stands below
    // the strip, where the strip's clip hides it, and the strip paints it.
    m_row->move(0, kHeight);
    auto layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_exposure = std::make_unique<fw::ExposureWatch>(this, [this] { updateTicking(); });
    fillRow(false);
}

AutoScrollContainer::~AutoScrollContainer() { m_exposure.reset(); }

qint64 AutoScrollContainer::tickTimeMs() { return fw::Clock::instance().elapsedMs(); }

void AutoScrollContainer::useBackdrop(bool use) {
    if (use) {
        // The card's column may have scrolled or the window changed its size.
        if (!m_backdrop.refresh(this)) return;
    } else {
        if (m_backdrop.isNull()) return;
        // A still strip is transparent again: what lies beneath may change.
        m_backdrop.clear();
    }
    setAttribute(Qt::WA_OpaquePaintEvent, use);
    update();
}

void AutoScrollContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (paintsBackdrop()) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(0, 0, m_backdrop.picture());
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!m_pictureStale) p.drawPixmap(m_rowX, 0, m_rowPicture);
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
    m_row->setFixedSize(layout->sizeHint().width(), kHeight);
    layout->activate();
    takeRowPicture();
    place();
}

void AutoScrollContainer::takeRowPicture() {
    // A widget not yet shown is drawn only after Qt lays out and sizes its
    // whole window: taken once the strip is shown.
    m_pictureStale = !isVisible();
    if (m_pictureStale) return;
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(m_row->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    // Chip by chip: the row drawn whole would be clipped to the strip, as
    // a child is to its parent.
    for (QObject* child : m_row->children()) {
        auto* chip = qobject_cast<QWidget*>(child);
        if (chip && !chip->isHidden()) chip->render(&picture, chip->pos(), QRegion(), QWidget::DrawChildren);
    }
    m_rowPicture = std::move(picture);
    update();
}

void AutoScrollContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_pictureStale) takeRowPicture();
    // Measured after the first frame, once the strip has its width.
    QPointer<AutoScrollContainer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->checkScrollNeed();
        self->updateTicking();
    });
}

void AutoScrollContainer::updateTicking() {
    const bool moves = m_needsScroll && !isPaused() && !m_waiting && m_exposure && m_exposure->canBeSeen();
    if (moves == isTicking()) return;
    if (!moves) {
        m_timer->stop();
        useBackdrop(false);
        return;
    }
    // Time while it stood is not counted.
    m_lastScrollTime = tickTimeMs();
    useBackdrop(true);
    if (!m_timer) {
        m_timer = fw::Clock::instance().createTimer();
        // One pixel a tick: a coarse timer would let ticks slip and skip.
        m_timer->setPrecise(true);
    }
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
        useBackdrop(false);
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
    if (m_rowX == x) return;
    if (paintsBackdrop()) useBackdrop(true);
    m_rowX = x;
    update();
}

#include "moc_auto_scroll_container.cpp"
