#include "app/components/transcript/transcript_view.h"

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/api/report/log_report_utils.h"
#include "app/components/component_style.h"
#include "app/components/transcript/transcript_accessible.h"
#include "app/components/transcript/transcript_colors.h"
#include "app/framework/registry.h"
#include "app/l10n/app_localizations.h"

namespace transcript {

namespace {

bool runsRightToLeft(const std::optional<QString>& language) {
    return language && (*language == u"ar" || *language == u"cn_uyghur");
}

}  // namespace

// The handle of one laid-out paragraph: leads to its block while the view
// lives and still holds that many paragraphs.
class TranscriptListView::Key : public ParagraphKey {
public:
    Key(TranscriptListView* view, int paragraph) : m_view(view), m_paragraph(paragraph) {}
    std::optional<ParagraphKey::Block> block() const override {
        if (!m_view || !m_view->isMeasured(m_paragraph)) return std::nullopt;
        const auto rect = m_view->paragraphRect(m_paragraph);
        if (!rect) return std::nullopt;
        return ParagraphKey::Block{rect->top(), rect->height()};
    }

private:
    QPointer<TranscriptListView> m_view;
    int m_paragraph;
};

TranscriptListView::TranscriptListView(TranscriptLogic* logic, FontSizeMode mode, bool reviewMode, bool clickable,
                                       QWidget* parent)
    : QWidget(parent), m_logic(logic), m_fontSizeMode(mode), m_reviewMode(reviewMode), m_clickable(clickable) {
    setMouseTracking(m_clickable);
    installTranscriptAccessibility();
    if (!m_logic) return;
    // Paints what lies beneath first, so its pixels can be scrolled.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_logic->scrollController().attach(this);
    m_shown = m_logic->scrollController().value();
    connect(m_logic, &TranscriptLogic::paragraphsChanged, this, &TranscriptListView::paragraphsChanged);
    connect(&m_logic->scrollController(), &TranscriptScrollPosition::valueChanged, this,
            &TranscriptListView::followScroll);
    m_highlight = m_logic->state().currentSegmentIndex();
    fw::bind(m_logic->state().currentSegmentIndex, this, [this](int index) { highlightChanged(index); });
    m_exposure = std::make_unique<fw::ExposureWatch>(this, [this] {
        if (m_logic) m_logic->scrollController().setViewSeen(this, m_exposure->canBeSeen());
    });
    m_logic->scrollController().setViewSeen(this, m_exposure->canBeSeen());
    layoutFrom(0);  // waits for the view's geometry (see layoutFrom)
}

TranscriptListView::~TranscriptListView() {
    m_exposure.reset();
    if (m_logic) m_logic->scrollController().detach(this);
    // A long transcript's many small pieces leave the heap full of holes
    // that malloc keeps; once the page that showed it is gone (after this
    // turn of the event loop), the free pages go back to the system.
    if (isLazy()) QTimer::singleShot(0, qApp, [] { malloc_trim(0); });
}

void TranscriptListView::setFontSizeMode(FontSizeMode mode) {
    if (mode == m_fontSizeMode) return;
    m_fontSizeMode = mode;
    m_bandCheck = BandCheck::unknown;
    layoutFrom(0);
}

double TranscriptListView::lineHeight() const { return kLineHeight * fontSizeModePixels(m_fontSizeMode); }

std::optional<QRectF> TranscriptListView::paragraphRect(int paragraph) const {
    if (paragraph < 0 || paragraph >= paragraphCount()) return std::nullopt;
    const Block& b = m_blocks[size_t(paragraph)];
    return QRectF(0, b.top, width(), b.height);
}

bool TranscriptListView::isRightToLeft(int paragraph) const {
    return paragraph >= 0 && paragraph < paragraphCount() && m_blocks[size_t(paragraph)].rightToLeft;
}

std::vector<double> TranscriptListView::lineBaselines(int paragraph) const {
    std::vector<double> out;
    if (paragraph < 0 || paragraph >= paragraphCount()) return out;
    std::unique_ptr<QTextLayout> made;
    const QTextLayout& layout = layoutOf(paragraph, made);
    for (int i = 0; i < layout.lineCount(); ++i) out.push_back(layout.lineAt(i).y() + layout.lineAt(i).ascent());
    return out;
}

QString TranscriptListView::paragraphText(int paragraph) const {
    if (paragraph < 0 || paragraph >= paragraphCount()) return {};
    std::unique_ptr<QTextLayout> made;
    return layoutOf(paragraph, made).text();
}

std::optional<QColor> TranscriptListView::entryColor(int paragraph, int entry) const {
    if (paragraph < 0 || paragraph >= paragraphCount()) return std::nullopt;
    std::unique_ptr<QTextLayout> made;
    const auto formats = layoutOf(paragraph, made).formats();
    if (entry < 0 || entry >= int(formats.size())) return std::nullopt;
    return formats[entry].format.foreground().color();
}

std::optional<tovmar::Segment> TranscriptListView::pieceOf(int paragraph, int entry) const {
    if (!m_logic) return std::nullopt;
    const ParagraphData& paragraphs = m_logic->paragraphs();
    if (paragraph < 0 || paragraph >= int(paragraphs.size())) return std::nullopt;
    const auto& entries = paragraphs[size_t(paragraph)].segments;
    if (entry < 0 || entry >= int(entries.size())) return std::nullopt;
    const auto& pieces = m_logic->state().segmentList();
    const int index = entries[size_t(entry)].index;
    if (index >= int(pieces.size())) return std::nullopt;
    return pieces[size_t(index)];
}

void TranscriptListView::paragraphsChanged(int firstParagraph) {
    layoutFrom(firstParagraph);
    if (!m_logic) return;
    const ParagraphData& paragraphs = m_logic->paragraphs();
    const int firstPiece = firstParagraph < int(paragraphs.size())
                               ? paragraphs[size_t(firstParagraph)].segments.front().index
                               : m_logic->state().segmentList.size();
    transcriptItemsChanged(this, firstPiece);
}

void TranscriptListView::highlightChanged(int index) {
    const int previous = m_highlight;
    m_highlight = index;
    if (previous == index || !m_logic || m_layoutWidth < 0) return;
    dropBand();
    // Only the paragraphs holding the old or the new piece change colour.
    const ParagraphData& paragraphs = m_logic->paragraphs();
    bool moved = false;
    QRect changed;
    for (int piece : {previous, index}) {
        if (piece < 0) continue;
        for (int p = m_logic->findParagraphIndexForSegment(piece); p >= 0 && p < paragraphCount(); ++p) {
            const auto& entries = paragraphs[size_t(p)].segments;
            if (entries.front().index > piece) break;
            const double height = m_blocks[size_t(p)].height;
            layoutBlock(p);
            moved = moved || height != m_blocks[size_t(p)].height;
            changed |= shownRect(m_blocks[size_t(p)].top, m_blocks[size_t(p)].top + height);
        }
    }
    if (moved) {
        placeFrom(0);
        update();
        return;
    }
    updateShown(changed);
}

void TranscriptListView::followScroll() {
    if (m_ensuring) return;  // a correction: the content moved with the position
    const TranscriptScrollPosition& position = m_logic->scrollController();
    // A frame of an animation may move the pixels in the backing store
    // itself (scrollStoreDirectly); what waits to be painted in the window
    // is painted first, at the offset it was asked for, so that no pixel
    // it moves is one about to be replaced.
    const bool direct = position.isAnimating() && m_bandCheck == BandCheck::same && !m_band.isNull() &&
                        !testAttribute(Qt::WA_WState_InPaintEvent);
    if (direct) QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    const double rest = position.restingValue();
    const double next = rest + std::round(position.value() - rest);
    const double moved = next - m_shown;
    m_shown = next;
    // What comes into view is laid out before it does.
    ensureNear();
    const double whole = std::round(moved);
    if (whole == 0 && std::abs(moved) < 1e-6) {
        updateShown(QRect());
        return;
    }
    if (std::abs(moved - whole) > 1e-6 || std::abs(whole) >= height() || m_layoutWidth != width() || !isVisible()) {
        update();
        return;
    }
    if (direct && scrollStoreDirectly(int(whole))) return;
    scroll(0, -int(whole));
}

QRect TranscriptListView::shownRect(double top, double bottom) const {
    const double offset = m_shown;
    const int y1 = int(std::floor(top - offset)), y2 = int(std::ceil(bottom - offset));
    return QRect(0, y1, width(), y2 - y1) & rect();
}

void TranscriptListView::updateShown(const QRect& changed) {
    if (!changed.isEmpty()) {
        update(changed);
        return;
    }
    // Nothing in view changed, so the view is as good as drawn: what waits
    // for its next frame runs when a repaint would have come.
    QPointer<TranscriptListView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_logic) self->m_logic->scrollController().frameDrawn();
        },
        Qt::QueuedConnection);
}

void TranscriptListView::layoutFrom(int firstParagraph) {
    if (!m_logic) return;
    if (width() <= 0 || (isWindow() && !testAttribute(Qt::WA_Resized) && !m_sized)) {
        // Laid out once the view has its width: made without a parent and
        // not yet given a size, its width is Qt's default one (a page puts
        // it into its layout next), and a layout made in it would be made
        // again.
        m_layoutWidth = -1;
        return;
    }
    if (m_layoutWidth != width()) firstParagraph = 0;
    m_layoutWidth = width();
    if (firstParagraph == 0) m_backdrop.invalidate();
    const int count = int(m_logic->paragraphs().size());
    firstParagraph = std::clamp(firstParagraph, 0, std::min(count, paragraphCount()));
    const double oldHeight = m_contentHeight;
    for (int p = firstParagraph; p < paragraphCount(); ++p) {
        if (m_blocks[size_t(p)].measured) --m_measured;
        keepLayout(m_blocks[size_t(p)], nullptr);
    }
    m_blocks.resize(size_t(firstParagraph));
    m_blocks.resize(size_t(count));
    if (isLazy()) {
        for (int p = firstParagraph; p < count; ++p) estimateBlock(p);
        m_measureCursor = std::min(m_measureCursor, firstParagraph);
    } else {
        // A list that was lazy while its pieces came in may hold estimated
        // paragraphs above the first changed one: measured now, as an
        // eager list has them all.
        const int firstChanged = firstParagraph;
        for (int p = 0; p < firstChanged && m_measured < firstChanged; ++p)
            if (!m_blocks[size_t(p)].measured) {
                layoutBlock(p);
                firstParagraph = std::min(firstParagraph, p);
            }
        for (int p = firstChanged; p < count; ++p) layoutBlock(p);
    }
    placeFrom(firstParagraph);
    ensureNear();
    if (firstParagraph == 0) {
        update();
        return;
    }
    // The paragraphs above the first changed one stand as they were drawn.
    const Block& first = m_blocks[size_t(firstParagraph) - 1];
    updateShown(shownRect(first.top + first.height, std::max(oldHeight, m_contentHeight)));
}

void TranscriptListView::layoutBlock(int paragraph) {
    Block& block = m_blocks[size_t(paragraph)];
    keepLayout(block, makeLayout(paragraph, block));
    if (!block.measured) ++m_measured;
    block.measured = true;
    if (m_reviewMode) m_logic->registerParagraphKey(paragraph, std::make_shared<Key>(this, paragraph));
}

void TranscriptListView::keepLayout(Block& block, std::unique_ptr<QTextLayout> layout) {
    m_kept += int(bool(layout)) - int(bool(block.layout));
    block.layout = std::move(layout);
}

std::unique_ptr<QTextLayout> TranscriptListView::makeLayout(int paragraph, Block& block) const {
    const Paragraph& data = m_logic->paragraphs()[size_t(paragraph)];
    const auto& pieces = m_logic->state().segmentList();
    ++m_layoutsMade;

    QString text;
    QList<QTextLayout::FormatRange> formats;
    block.entries.clear();
    block.rightToLeft = false;
    for (const ParagraphEntry& e : data.segments) {
        QTextLayout::FormatRange range;
        range.start = int(text.size());
        range.length = int(e.text.size());
        QRgb color = kOpaqueBlack;
        if (e.index == m_highlight) {
            color = kHighlightColor;
        } else if (e.index < int(pieces.size())) {
            color = readPieceColor(pieces.packed(size_t(e.index)).color());
        }
        range.format.setForeground(QColor::fromRgba(color));
        formats.push_back(range);
        block.entries.push_back({range.start, range.length});
        block.rightToLeft = block.rightToLeft || runsRightToLeft(e.language);
        text += e.text;
    }

    const int pixels = fontSizeModePixels(m_fontSizeMode);
    auto layout = std::make_unique<QTextLayout>(text, ComponentStyle::appFont(pixels));
    QTextOption option(Qt::AlignJustify);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(block.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->setCacheEnabled(true);

    // Every line is 1.6 times the font size high, the glyphs centred in it.
    const double pitch = lineHeight();
    double y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y + (pitch - line.height()) / 2));
        y += pitch;
    }
    layout->endLayout();
    block.height = y;
    return layout;
}

const QTextLayout& TranscriptListView::layoutOf(int paragraph, std::unique_ptr<QTextLayout>& made) const {
    const Block& kept = m_blocks[size_t(paragraph)];
    if (kept.layout) return *kept.layout;
    Block scratch;
    made = makeLayout(paragraph, scratch);
    return *made;
}

bool TranscriptListView::isMeasured(int paragraph) const {
    return paragraph >= 0 && paragraph < paragraphCount() && m_blocks[size_t(paragraph)].measured;
}

// From the characters alone: a full-width character is one em wide, any
// other about half of one. Only where the paragraph stands until measured.
void TranscriptListView::estimateBlock(int paragraph) {
    Block& block = m_blocks[size_t(paragraph)];
    keepLayout(block, nullptr);
    if (block.measured) --m_measured;
    block.measured = false;
    const double em = fontSizeModePixels(m_fontSizeMode);
    double advance = 0;
    for (const ParagraphEntry& e : m_logic->paragraphs()[size_t(paragraph)].segments)
        for (const QChar c : e.text) advance += c.unicode() >= 0x2E80 ? em : 0.55 * em;
    const double lines = std::max(1.0, std::ceil(advance / std::max(1, width())));
    block.height = lines * lineHeight();
}

void TranscriptListView::correctBy(double delta) {
    if (delta == 0) return;
    dropBand();
    m_shown += delta;
    // The drawn pixels stay: the content moved as far as the offset.
    const bool ensuring = std::exchange(m_ensuring, true);
    m_logic->scrollController().shiftBy(delta);
    m_ensuring = ensuring;
}

void TranscriptListView::ensureNear() {
    if (!isLazy() || m_ensuring || m_layoutWidth != width()) return;
    m_ensuring = true;
    // The first frame needs only what it shows; the viewports around it
    // are laid out right after it.
    const double from = m_painted ? m_shown - height() : m_shown;
    const double to = m_shown + (m_painted ? 2.0 : 1.0) * height();
    const int first = firstBlockBelow(std::max(0.0, from));
    double shift = 0, correction = 0;
    int changed = -1;
    for (int p = first; p < paragraphCount(); ++p) {
        Block& b = m_blocks[size_t(p)];
        b.top += shift;
        if (b.top > to) break;
        if (b.layout) continue;
        const double before = b.height;
        layoutBlock(p);
        if (b.height == before) continue;
        if (changed < 0) changed = p;
        if (b.top + before <= m_shown) correction += b.height - before;
        shift += b.height - before;
    }
    if (changed >= 0) placeFrom(changed);
    correctBy(correction);
    m_ensuring = false;
    // A shorter list may have pulled the position back meanwhile; followed
    // on the next turn, never inside a paint.
    const TranscriptScrollPosition& position = m_logic->scrollController();
    const double rest = position.restingValue();
    if (std::abs(rest + std::round(position.value() - rest) - m_shown) > 1e-6)
        QMetaObject::invokeMethod(this, &TranscriptListView::followScroll, Qt::QueuedConnection);
    scheduleMeasuring();
}

void TranscriptListView::scheduleMeasuring() {
    // Not before the first frame: a slice of measuring run first would
    // delay it (the first paint schedules it).
    if (!m_painted || m_measuring || m_measured >= paragraphCount()) return;
    m_measuring = true;
    QTimer::singleShot(0, this, [this] {
        m_measuring = false;
        measureSome();
    });
}

void TranscriptListView::measureSome() {
    if (!m_logic || m_layoutWidth != width() || !isLazy()) return;
    QElapsedTimer slice;
    slice.start();
    const double viewTop = m_shown;
    const double keepFrom = m_shown - height(), keepTo = m_shown + 2.0 * height();
    double correction = 0;
    int changed = -1;
    m_measureCursor = std::min(m_measureCursor, paragraphCount());
    for (int turns = 0; m_measured < paragraphCount() && slice.elapsed() < 4; ++m_measureCursor) {
        if (m_measureCursor >= paragraphCount()) {
            m_measureCursor = 0;
            if (++turns > 1) break;
        }
        Block& b = m_blocks[size_t(m_measureCursor)];
        if (b.measured) continue;
        const double before = b.height;
        layoutBlock(m_measureCursor);
        // Only the layouts near the view are kept; the others are made again to be drawn.
        if (b.top + b.height < keepFrom || b.top > keepTo) keepLayout(b, nullptr);
        if (b.height == before) continue;
        if (changed < 0 || m_measureCursor < changed) changed = m_measureCursor;
        if (b.top + before <= viewTop) correction += b.height - before;
    }
    if (changed >= 0) {
        placeFrom(changed);
        correctBy(correction);
    }
    scheduleMeasuring();
}

void TranscriptListView::dropFarLayouts() {
    constexpr int kKeptLayouts = 400;
    if (!isLazy() || m_kept <= kKeptLayouts) return;
    const double from = m_shown - 2.0 * height(), to = m_shown + 3.0 * height();
    for (Block& b : m_blocks)
        if (b.layout && (b.top + b.height < from || b.top > to)) keepLayout(b, nullptr);
}

void TranscriptListView::placeFrom(int firstParagraph) {
    dropBand();
    double top = 0;
    if (firstParagraph > 0 && firstParagraph <= paragraphCount()) {
        const Block& before = m_blocks[size_t(firstParagraph) - 1];
        top = before.top + before.height + kParagraphGap;
    } else {
        firstParagraph = 0;
    }
    for (size_t p = size_t(firstParagraph); p < m_blocks.size(); ++p) {
        m_blocks[p].top = top;
        top += m_blocks[p].height + kParagraphGap;
    }
    m_contentHeight = top;
    updateExtents();
}

void TranscriptListView::updateExtents() {
    if (!m_logic) return;
    m_logic->scrollController().setExtents(m_contentHeight - height(), height());
}

int TranscriptListView::firstBlockBelow(double y) const {
    auto it = std::partition_point(m_blocks.begin(), m_blocks.end(),
                                   [y](const Block& b) { return b.top + b.height + kParagraphGap <= y; });
    return int(it - m_blocks.begin());
}

void TranscriptListView::paintEvent(QPaintEvent* event) {
    if (!m_logic) return;
    if (m_layoutWidth != width()) layoutFrom(0);
    ensureNear();
    if (m_backdrop.refresh(this)) backdropTaken();
    const QRect area = event->rect();
    const bool banded = bandHolds(event->region());
    if (banded && copyBandIntoStore(area)) {
        dropFarLayouts();
        m_logic->scrollController().frameDrawn();
        return;
    }
    QPainter painter(this);
    // Qt clips to the area to paint: a scroll's strip, a changed paragraph.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (banded) {
        const double dpr = m_band.devicePixelRatio();
        painter.drawImage(QRectF(area), m_band,
                          QRectF(0, (m_shown + area.top() - m_bandTop) * dpr, m_band.width(), area.height() * dpr));
        painter.end();
    } else {
        painter.drawPixmap(0, 0, m_backdrop.picture());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        drawParagraphs(painter, m_shown, area);
        painter.end();
        if (event->region().rectCount() == 1) prepareBand(area);
    }
    dropFarLayouts();
    m_logic->scrollController().frameDrawn();
    if (!std::exchange(m_painted, true) && isLazy()) {
        // What the first frame left out: the viewports around it, then the
        // rest on idle turns.
        QMetaObject::invokeMethod(this, &TranscriptListView::ensureNear, Qt::QueuedConnection);
    }
}

void TranscriptListView::drawParagraphs(QPainter& painter, double offset, const QRect& area) {
    for (int p = firstBlockBelow(offset + area.top()); p < paragraphCount(); ++p) {
        const Block& b = m_blocks[size_t(p)];
        if (b.top - offset > area.bottom() + 1) break;
        if (!b.layout) layoutBlock(p);  // measured, so its height stays
        b.layout->draw(&painter, QPointF(0, b.top - offset), {}, QRectF(area));
    }
}

namespace {

// The rows from the top (or from the bottom) of an image that are each
// the same as its first (or last) row.
int alikeRows(const QImage& image, bool fromBottom) {
    const int rows = image.height();
    if (rows == 0) return 0;
    const qsizetype bytes = qsizetype(image.width()) * image.depth() / 8;
    const uchar* edge = image.constScanLine(fromBottom ? rows - 1 : 0);
    int alike = 1;
    while (alike < rows && std::memcmp(image.constScanLine(fromBottom ? rows - 1 - alike : alike), edge, bytes) == 0)
        ++alike;
    return alike;
}

}  // namespace

void TranscriptListView::backdropTaken() {
    dropBand();
    const QImage picture = m_backdrop.picture().toImage();
    const double dpr = picture.devicePixelRatio();
    m_alikeTopRows = int(alikeRows(picture, false) / dpr);
    m_alikeBottomRows = int(alikeRows(picture, true) / dpr);
    m_topRow = picture.copy(0, 0, picture.width(), 1);
    m_bottomRow = picture.copy(0, picture.height() - 1, picture.width(), 1);
}

void TranscriptListView::dropBand() { m_band = QImage(); }

bool TranscriptListView::bandHolds(const QRegion& region) const {
    return m_bandCheck == BandCheck::same && region.rectCount() == 1 && bandCovers(region.boundingRect());
}

bool TranscriptListView::bandCovers(const QRect& area) const {
    if (m_band.isNull() || area.left() != 0 || area.width() != width()) return false;
    // Only where the backdrop's rows are what the band was filled with.
    if (m_bandFromBottom ? area.top() < height() - m_alikeBottomRows : area.bottom() >= m_alikeTopRows) return false;
    const double first = m_shown + area.top() - m_bandTop;
    const double rows = m_band.height() / m_band.devicePixelRatio();
    return std::abs(first - std::round(first)) < 1e-6 && first > -1e-6 && first + area.height() < rows + 1e-6;
}

bool TranscriptListView::copyBandIntoStore(const QRect& area) {
    // A strip from the band is a plain copy of rows; the painter it took
    // (its engine's set-up on the backing store) cost more than the copy,
    // once a frame of every reveal. Only where this paint goes to the
    // backing store: a grab or a render goes elsewhere and keeps the painter.
    QPoint redirection;
    QPaintDevice* target = redirected(&redirection);
    QPaintDevice* store = backingStore() ? backingStore()->paintDevice() : nullptr;
    if (!target || target != store || store->devType() != QInternal::Image) return false;
    // The painter would draw at the widget's point less the redirection.
    return copyBandInto(*static_cast<QImage*>(store), area, -redirection * m_band.devicePixelRatio());
}

bool TranscriptListView::copyBandInto(QImage& image, const QRect& area, QPoint origin) const {
    const double dpr = m_band.devicePixelRatio();
    if (image.format() != m_band.format() || image.devicePixelRatio() != dpr) return false;
    const QRect device(origin + area.topLeft() * dpr, area.size() * dpr);
    const int first = int(std::lround((m_shown + area.top() - m_bandTop) * dpr));
    if (!image.rect().contains(device) || device.width() != m_band.width() || first < 0 ||
        first + device.height() > m_band.height())
        return false;
    uchar* bits = image.bits();  // detaches as a painter's begin would
    const qsizetype stride = image.bytesPerLine();
    const size_t bytes = size_t(m_band.width()) * 4;
    for (int y = 0; y < device.height(); ++y)
        std::memcpy(bits + (device.top() + y) * stride + device.left() * 4, m_band.constScanLine(first + y), bytes);
    return true;
}

bool TranscriptListView::scrollStoreDirectly(int whole) {
    // What Qt's scroll would do for such a frame, less its region work, its
    // posted update request and the loop's extra pass: the pixels moved in
    // the backing store, the strip copied from the band, the view flushed.
    // Only where Qt's scroll would move pixels too: nothing waiting to be
    // painted (see followScroll), nothing stacked above the view.
    const QRect strip = whole > 0 ? QRect(0, height() - whole, width(), whole) : QRect(0, 0, width(), -whole);
    if (m_bandCheck != BandCheck::same || !bandCovers(strip)) return false;
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    QBackingStore* store = backingStore();
    if (!handle || !handle->isExposed() || !store || isCovered()) return false;
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return false;
    QImage& image = *static_cast<QImage*>(device);
    const double dpr = m_band.devicePixelRatio();
    const QPoint at = mapTo(top, QPoint(0, 0));
    const QRect area(at, size());
    const QRect deviceStrip((at + strip.topLeft()) * dpr, strip.size() * dpr);
    if (image.format() != m_band.format() || image.devicePixelRatio() != dpr || !image.rect().contains(deviceStrip))
        return false;
    // The rows that stay in view, from where they stand.
    const QRect kept = (rect().translated(0, -whole) & rect()).translated(0, whole);
    if (!store->scroll(QRegion(kept.translated(at)), 0, -whole)) return false;
    const QRegion painted(strip.translated(at));
    store->beginPaint(painted);
    QPaintDevice* paintedOn = store->paintDevice();
    const bool copied = paintedOn && paintedOn->devType() == QInternal::Image &&
                        copyBandInto(*static_cast<QImage*>(paintedOn), strip, at * dpr);
    store->endPaint();
    if (!copied) update(strip);  // the moved rows stand; the strip is Qt's to paint
    store->flush(QRegion(area), handle);
    dropFarLayouts();
    m_logic->scrollController().frameDrawn();
    return true;
}

bool TranscriptListView::isCovered() const {
    const QWidget* w = this;
    QRect r = geometry();  // in the parent's coordinates as the walk goes up
    while (!w->isWindow()) {
        const QWidget* parent = w->parentWidget();
        if (!parent) return true;
        if (!parent->rect().contains(r)) return true;
        bool above = false;
        for (const QObject* child : parent->children()) {
            if (child == w) {
                above = true;
                continue;
            }
            if (!above || !child->isWidgetType()) continue;
            const auto* sibling = static_cast<const QWidget*>(child);
            if (!sibling->isWindow() && !sibling->isHidden() && sibling->geometry().intersects(r)) return true;
        }
        r.translate(parent->pos());
        w = parent;
    }
    return false;
}

void TranscriptListView::prepareBand(const QRect& strip) {
    const TranscriptScrollPosition& position = m_logic->scrollController();
    if (m_bandCheck == BandCheck::differs || !position.isAnimating()) return;
    const double rest = position.restingValue();
    const bool down = rest > m_shown;
    // A strip coming in at the edge the animation heads for, and no more than a view still to come.
    if (down ? strip.bottom() != height() - 1 : strip.top() != 0) return;
    if (strip.left() != 0 || strip.width() != width() || std::abs(rest - m_shown) >= height()) return;
    if (std::abs(rest - m_shown) < 0.5) return;
    QPaintDevice* store = backingStore() ? backingStore()->paintDevice() : nullptr;
    if (!store || store->devType() != QInternal::Image) return;
    const QImage& storeImage = *static_cast<QImage*>(store);
    const QImage::Format format = storeImage.format();
    const double dpr = devicePixelRatioF();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) || dpr != std::round(dpr))
        return;

    if (!bandCovers(strip)) {
        // The strip painted now and all that is still to come.
        const double top = down ? m_shown + strip.top() : rest;
        const double bottom = down ? rest + height() : m_shown + strip.bottom() + 1;
        const int rows = int(std::lround(bottom - top));
        QImage band(int(width() * dpr), int(rows * dpr), format);
        band.setDevicePixelRatio(dpr);
        const QImage row = (down ? m_bottomRow : m_topRow).convertToFormat(format);
        if (row.width() != band.width()) return;
        for (int y = 0; y < band.height(); ++y)
            std::memcpy(band.scanLine(y), row.constScanLine(0), size_t(row.bytesPerLine()));
        {
            QPainter painter(&band);
            drawParagraphs(painter, top, QRect(0, 0, width(), rows));
        }
        m_band = std::move(band);
        m_bandTop = top;
        m_bandFromBottom = down;
    }
    if (m_bandCheck == BandCheck::unknown) checkBand(strip, storeImage);
}

void TranscriptListView::checkBand(const QRect& strip, const QImage& store) {
    // Drawn into an image, glyphs may come out otherwise than on the
    // screen (the raster engine picks the glyph format by the device, and
    // a desktop may ask for sub-pixel text): the band is used only once a
    // strip with text on it came out the same both ways.
    if (!bandCovers(strip) || !visibleRegion().contains(strip)) return;
    const double dpr = m_band.devicePixelRatio();
    const QPoint at = mapTo(window(), strip.topLeft()) * dpr;
    const int first = int(std::lround((m_shown + strip.top() - m_bandTop) * dpr));
    const QImage row = (m_bandFromBottom ? m_bottomRow : m_topRow).convertToFormat(m_band.format());
    const qsizetype bytes = qsizetype(m_band.width()) * 4;
    if (at.x() < 0 || at.x() * 4 + bytes > store.bytesPerLine()) return;
    bool ink = false;
    for (int y = 0; y < int(strip.height() * dpr); ++y) {
        if (at.y() + y >= store.height()) return;
        const uchar* drawn = store.constScanLine(at.y() + y) + at.x() * 4;
        const uchar* banded = m_band.constScanLine(first + y);
        if (std::memcmp(drawn, banded, size_t(bytes)) != 0) {
            m_bandCheck = BandCheck::differs;
            dropBand();
            return;
        }
        ink = ink || std::memcmp(banded, row.constScanLine(0), size_t(bytes)) != 0;
    }
    if (ink) m_bandCheck = BandCheck::same;
}

void TranscriptListView::moveEvent(QMoveEvent*) { m_backdrop.invalidate(); }

void TranscriptListView::changeEvent(QEvent* event) {
    // What lies beneath may be painted otherwise now.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) m_backdrop.invalidate();
    QWidget::changeEvent(event);
}

void TranscriptListView::resizeEvent(QResizeEvent*) {
    m_sized = true;
    if (width() != m_layoutWidth) {
        layoutFrom(0);
    } else {
        updateExtents();
    }
}

void TranscriptListView::wheelEvent(QWheelEvent* event) {
    if (!m_logic) return;
    auto& scroll = m_logic->scrollController();
    const double step = event->pixelDelta().isNull() ? event->angleDelta().y() / 120.0 * 3 * lineHeight()
                                                     : double(event->pixelDelta().y());
    scroll.jumpTo(scroll.value() - step);
    event->accept();
}

std::optional<std::pair<int, int>> TranscriptListView::entryAt(QPointF point) const {
    if (!m_logic) return std::nullopt;
    const double y = point.y() + m_shown;
    const int p = firstBlockBelow(y);
    if (p >= paragraphCount()) return std::nullopt;
    const Block& b = m_blocks[size_t(p)];
    const int lineIndex = int(std::floor((y - b.top) / lineHeight()));
    if (!b.layout || y < b.top || lineIndex < 0 || lineIndex >= b.layout->lineCount()) return std::nullopt;
    const QTextLine line = b.layout->lineAt(lineIndex);
    const int start = line.textStart();
    const int end = start + line.textLength();
    const double x1 = line.cursorToX(start), x2 = line.cursorToX(end);
    if (point.x() < std::min(x1, x2) || point.x() > std::max(x1, x2)) return std::nullopt;
    const int position = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    for (int e = 0; e < int(b.entries.size()); ++e) {
        const EntryRange& r = b.entries[size_t(e)];
        if (position >= r.start && position < r.start + r.length) return std::make_pair(p, e);
    }
    return std::nullopt;
}

QVariantList TranscriptListView::inspectionItems() const {
    QVariantList items;
    if (!m_logic) return items;
    const ParagraphData& paragraphs = m_logic->paragraphs();
    const double offset = m_shown;
    const double pitch = lineHeight();
    for (int p = firstBlockBelow(offset); p < paragraphCount() && p < int(paragraphs.size()); ++p) {
        const Block& b = m_blocks[size_t(p)];
        if (b.top >= offset + height()) break;
        if (!b.layout) continue;
        const auto& entries = paragraphs[size_t(p)].segments;
        for (int e = 0; e < int(b.entries.size()) && e < int(entries.size()); ++e) {
            const EntryRange& r = b.entries[size_t(e)];
            QRectF widest;
            for (int i = 0; i < b.layout->lineCount(); ++i) {
                const double top = b.top + i * pitch - offset;
                if (top < 0 || top + pitch > height()) continue;  // only whole lines in view
                const QTextLine line = b.layout->lineAt(i);
                const int from = std::max(r.start, line.textStart());
                const int to = std::min(r.start + r.length, line.textStart() + line.textLength());
                if (from >= to) continue;
                const double x1 = line.cursorToX(from), x2 = line.cursorToX(to);
                const QRectF part(std::min(x1, x2), top, std::abs(x2 - x1), pitch);
                if (part.width() > widest.width()) widest = part;
            }
            if (widest.isEmpty()) continue;
            // Inside the part, so that its neighbours' rectangles never overlap it.
            const int left = int(std::ceil(widest.left())), top = int(std::round(widest.top()));
            const QRect rect(left, top, int(std::floor(widest.right())) - left, int(std::round(pitch)));
            items.push_back(QVariantMap{{"piece", entries[size_t(e)].index},
                                        {"text", b.layout->text().mid(r.start, r.length)},
                                        {"highlighted", entries[size_t(e)].index == m_highlight},
                                        {"x", rect.x()},
                                        {"y", rect.y()},
                                        {"w", rect.width()},
                                        {"h", rect.height()}});
        }
    }
    return items;
}

void TranscriptListView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_clickable) return QWidget::mouseMoveEvent(event);
    if (entryAt(event->position())) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void TranscriptListView::mousePressEvent(QMouseEvent* event) {
    if (!m_clickable || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = entryAt(event->position());
}

void TranscriptListView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_clickable || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    if (!pressed || entryAt(event->position()) != pressed) return;
    if (const std::optional<tovmar::Segment> piece = pieceOf(pressed->first, pressed->second)) entryClicked(*piece);
}

// The two lists.

TranscribeView::TranscribeView(FontSizeMode fontSizeMode, std::optional<quarn::ProjectInfo> projectInfo,
                               bool reviewMode, QWidget* parent)
    : TranscriptListView(fw::Registry::instance().find<TranscribeLogic>(), fontSizeMode, reviewMode, reviewMode,
                         parent),
      m_projectInfo(std::move(projectInfo)) {
    setAccessibleName(AppLocalizations::pick("转写内容", "Transcript"));
}

void TranscribeView::entryClicked(const tovmar::Segment& piece) {
    auto* transcribe = static_cast<TranscribeLogic*>(logic());
    if (!transcribe) return;
    transcribe->seekAudioPosition(std::chrono::milliseconds(piece.attributes.shorthandStart.value_or(0)));
    std::optional<QString> fileId, scene;
    if (m_projectInfo) {
        fileId = m_projectInfo->fileId;
        scene = m_projectInfo->scene;
    }
    LogReportUtils::fileReportLog("FD2507002005", fileId, scene);
}

TranslationView::TranslationView(FontSizeMode fontSizeMode, bool reviewMode, QWidget* parent)
    : TranscriptListView(fw::Registry::instance().find<TranslationLogic>(), fontSizeMode, reviewMode, false, parent) {
    setAccessibleName(AppLocalizations::pick("译文", "Translation"));
}

}  // namespace transcript

#include "moc_transcript_view.cpp"
