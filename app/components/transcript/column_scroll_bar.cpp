#include "app/components/transcript/column_scroll_bar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "app/components/transcript/transcript_logic.h"
#include "app/components/transcript/transcript_view.h"
#include "app/config/style/controls_style.h"

ColumnScrollBar::ColumnScrollBar(transcript::TranscriptScrollPosition* position, QWidget* parent)
    : QScrollBar(Qt::Vertical, parent), m_position(position) {
    setFixedWidth(5);
    setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 5px; margin: 0; border: none; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(controls_style::kTranscriptScrollHandleCss));
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    followExtents();
    if (!position) return;
    connect(position, &transcript::TranscriptScrollPosition::extentsChanged, this, [this] { followExtents(); });
    connect(position, &transcript::TranscriptScrollPosition::valueChanged, this, [this](double value) {
        const QSignalBlocker block(this);
        setValue(int(value));
    });
    // Only the user's drag moves the list; the list's own scrolling is followed above.
    connect(this, &QScrollBar::sliderMoved, this, [this](int value) {
        if (m_position) m_position->jumpTo(value);
    });
}

void ColumnScrollBar::followExtents() {
    const QSignalBlocker block(this);
    const int max = m_position ? int(m_position->maxExtent()) : 0;
    setRange(0, max);
    setPageStep(m_position ? int(m_position->viewportExtent()) : 0);
    setValue(m_position ? int(m_position->value()) : 0);
    // Nothing to scroll, nothing shown; the place stays.
    setVisible(max > 0);
}

QRect ColumnScrollBar::thumbRectAt(int value) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.sliderValue = value;
    option.sliderPosition = value;
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

bool ColumnScrollBar::showsDrawnThumb(int value) {
    if (m_drawnThumb.isNull()) return false;
    if (value >= m_drawnFrom && value <= m_drawnTo) return true;
    if (thumbRectAt(value) != m_drawnThumb) return false;
    // The thumb's place grows with the value, so the values that draw this
    // thumb are one run, found by halving: a list playing through a long
    // transcript then asks the style a few times per thumb position, not
    // once a frame.
    qint64 in = value, out = value < m_drawnFrom ? qint64(minimum()) - 1 : qint64(maximum()) + 1;
    while (std::abs(out - in) > 1) {
        const qint64 mid = in + (out - in) / 2;
        (thumbRectAt(int(mid)) == m_drawnThumb ? in : out) = mid;
    }
    if (value < m_drawnFrom) {
        m_drawnFrom = int(in);
    } else {
        m_drawnTo = int(in);
    }
    return true;
}

void ColumnScrollBar::forgetDrawnThumb() {
    m_drawnThumb = QRect();
    m_drawnFrom = 1;
    m_drawnTo = 0;
}

namespace {

// The thumb's rounded ends reach this far into it (its 2 px radius and the
// antialiased row beside it).
constexpr int kThumbEndRows = 3;

// What differs between a thumb drawn at `from` and one at `to` of the same
// size: the rows it leaves and enters at both ends, with its rounded ends.
QRegion thumbMove(const QRect& from, const QRect& to) {
    if (from.isNull() || from.size() != to.size() || from.left() != to.left() || !from.intersects(to))
        return QRegion(from) + QRegion(to);
    const int shift = std::abs(to.top() - from.top());
    const int top = std::min(from.top(), to.top());
    const int bottom = std::max(from.bottom(), to.bottom());
    return QRegion(QRect(to.left(), top, to.width(), shift + kThumbEndRows)) +
           QRegion(QRect(to.left(), bottom - shift - kThumbEndRows + 1, to.width(), shift + kThumbEndRows));
}

}  // namespace

void ColumnScrollBar::sliderChange(SliderChange change) {
    // The track is bare, so a thumb drawn where it stands is all there is to show.
    if (change == SliderValueChange && showsDrawnThumb(value())) return;
    if (change != SliderValueChange || m_drawnThumb.isNull()) {
        forgetDrawnThumb();
        QScrollBar::sliderChange(change);
        return;
    }
    // A moved thumb repaints the rows it left and entered, not the bar: the
    // bar is transparent, so each of its pixels repaints the page beneath.
    update(thumbMove(m_drawnThumb, thumbRectAt(value())));
    // While the list plays on, the list moves its own pixels and shows them
    // at once; the thumb is shown with them in that pass rather than in a
    // loop pass and a flush of its own.
    if (m_position && m_position->isAnimating() && !testAttribute(Qt::WA_WState_InPaintEvent))
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

void ColumnScrollBar::resizeEvent(QResizeEvent* event) {
    forgetDrawnThumb();
    QScrollBar::resizeEvent(event);
}

void ColumnScrollBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange) forgetDrawnThumb();
    QScrollBar::changeEvent(event);
}

void ColumnScrollBar::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    // A paint of a thumb where it stood (what lies beneath repainted) keeps
    // the values known to draw it there.
    const QRect drawn = thumbRectAt(value());
    if (drawn != m_drawnThumb) {
        m_drawnThumb = drawn;
        m_drawnFrom = m_drawnTo = value();
    } else {
        m_drawnFrom = std::min(m_drawnFrom, value());
        m_drawnTo = std::max(m_drawnTo, value());
    }
}

QWidget* transcript::columnWithScrollBar(TranscriptListView* view, const QString& barName) {
    auto holder = new QWidget;
    auto inner = new QHBoxLayout(holder);
    inner->setContentsMargins(24, 24, 6, 0);
    inner->setSpacing(0);
    inner->addWidget(view, 1);
    inner->addSpacing(24 - 6 - 5);
    auto barBox = new QVBoxLayout;
    barBox->setContentsMargins(0, 0, 0, 24);
    auto bar = new ColumnScrollBar(view->logic() ? &view->logic()->scrollController() : nullptr);
    bar->setObjectName(barName);
    barBox->addWidget(bar);
    inner->addLayout(barBox);
    return holder;
}

#include "moc_column_scroll_bar.cpp"
