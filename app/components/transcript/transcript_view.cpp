#include "app/components/transcript/transcript_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/api/report/log_report_utils.h"
#include "app/components/component_style.h"
#include "app/components/transcript/transcript_colors.h"
#include "app/framework/registry.h"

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
        if (!m_view) return std::nullopt;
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
    if (!m_logic) return;
    m_logic->scrollController().attach(this);
    connect(m_logic, &TranscriptLogic::paragraphsChanged, this, &TranscriptListView::paragraphsChanged);
    connect(&m_logic->scrollController(), &TranscriptScrollPosition::valueChanged, this, [this] { update(); });
    m_highlight = m_logic->state().currentSegmentIndex();
    fw::bind(m_logic->state().currentSegmentIndex, this, [this](int index) { highlightChanged(index); });
    layoutFrom(0);
}

TranscriptListView::~TranscriptListView() {
    if (m_logic) m_logic->scrollController().detach(this);
}

void TranscriptListView::setFontSizeMode(FontSizeMode mode) {
    if (mode == m_fontSizeMode) return;
    m_fontSizeMode = mode;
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
    const QTextLayout& layout = *m_blocks[size_t(paragraph)].layout;
    for (int i = 0; i < layout.lineCount(); ++i) out.push_back(layout.lineAt(i).y() + layout.lineAt(i).ascent());
    return out;
}

QString TranscriptListView::paragraphText(int paragraph) const {
    if (paragraph < 0 || paragraph >= paragraphCount()) return {};
    return m_blocks[size_t(paragraph)].layout->text();
}

std::optional<QColor> TranscriptListView::entryColor(int paragraph, int entry) const {
    if (paragraph < 0 || paragraph >= paragraphCount()) return std::nullopt;
    const Block& b = m_blocks[size_t(paragraph)];
    const auto formats = b.layout->formats();
    if (entry < 0 || entry >= int(formats.size())) return std::nullopt;
    return formats[entry].format.foreground().color();
}

const tovmar::Segment* TranscriptListView::pieceOf(int paragraph, int entry) const {
    if (!m_logic) return nullptr;
    const ParagraphData& paragraphs = m_logic->paragraphs();
    if (paragraph < 0 || paragraph >= int(paragraphs.size())) return nullptr;
    const auto& entries = paragraphs[size_t(paragraph)].segments;
    if (entry < 0 || entry >= int(entries.size())) return nullptr;
    const auto& pieces = m_logic->state().segmentList();
    const int index = entries[size_t(entry)].index;
    return index < int(pieces.size()) ? &pieces[size_t(index)] : nullptr;
}

void TranscriptListView::paragraphsChanged(int firstParagraph) { layoutFrom(firstParagraph); }

void TranscriptListView::highlightChanged(int index) {
    const int previous = m_highlight;
    m_highlight = index;
    if (previous == index || !m_logic || m_layoutWidth < 0) return;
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

QRect TranscriptListView::shownRect(double top, double bottom) const {
    const double offset = m_logic ? m_logic->scrollController().value() : 0;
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
    if (width() <= 0) {
        // Laid out once the view has its width.
        m_layoutWidth = -1;
        return;
    }
    if (m_layoutWidth != width()) firstParagraph = 0;
    m_layoutWidth = width();
    const int count = int(m_logic->paragraphs().size());
    firstParagraph = std::clamp(firstParagraph, 0, std::min(count, paragraphCount()));
    const double oldHeight = m_contentHeight;
    m_blocks.resize(size_t(firstParagraph));
    m_blocks.resize(size_t(count));
    for (int p = firstParagraph; p < count; ++p) layoutBlock(p);
    placeFrom(firstParagraph);
    if (firstParagraph == 0) {
        update();
        return;
    }
    // The paragraphs above the first changed one stand as they were drawn.
    const Block& first = m_blocks[size_t(firstParagraph) - 1];
    updateShown(shownRect(first.top + first.height, std::max(oldHeight, m_contentHeight)));
}

void TranscriptListView::layoutBlock(int paragraph) {
    const Paragraph& data = m_logic->paragraphs()[size_t(paragraph)];
    const auto& pieces = m_logic->state().segmentList();
    Block& block = m_blocks[size_t(paragraph)];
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
            color = readPieceColor(pieces[size_t(e.index)].attributes.color);
        }
        range.format.setForeground(QColor::fromRgba(color));
        formats.push_back(range);
        block.entries.push_back({range.start, range.length});
        block.rightToLeft = block.rightToLeft || runsRightToLeft(e.language);
        text += e.text;
    }

    const int pixels = fontSizeModePixels(m_fontSizeMode);
    block.layout = std::make_unique<QTextLayout>(text, ComponentStyle::appFont(pixels));
    QTextOption option(Qt::AlignJustify);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(block.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    block.layout->setTextOption(option);
    block.layout->setFormats(formats);
    block.layout->setCacheEnabled(true);

    // Every line is 1.6 times the font size high, the glyphs centred in it.
    const double pitch = lineHeight();
    double y = 0;
    block.layout->beginLayout();
    for (QTextLine line = block.layout->createLine(); line.isValid(); line = block.layout->createLine()) {
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y + (pitch - line.height()) / 2));
        y += pitch;
    }
    block.layout->endLayout();
    block.height = y;

    if (m_reviewMode) m_logic->registerParagraphKey(paragraph, std::make_shared<Key>(this, paragraph));
}

void TranscriptListView::placeFrom(int firstParagraph) {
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

void TranscriptListView::paintEvent(QPaintEvent*) {
    if (!m_logic) return;
    if (m_layoutWidth != width()) layoutFrom(0);
    QPainter painter(this);
    const double offset = m_logic->scrollController().value();
    for (int p = firstBlockBelow(offset); p < paragraphCount(); ++p) {
        const Block& b = m_blocks[size_t(p)];
        if (b.top >= offset + height()) break;
        b.layout->draw(&painter, QPointF(0, b.top - offset));
    }
    painter.end();
    m_logic->scrollController().frameDrawn();
}

void TranscriptListView::resizeEvent(QResizeEvent*) {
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
    const double y = point.y() + m_logic->scrollController().value();
    const int p = firstBlockBelow(y);
    if (p >= paragraphCount()) return std::nullopt;
    const Block& b = m_blocks[size_t(p)];
    const int lineIndex = int(std::floor((y - b.top) / lineHeight()));
    if (y < b.top || lineIndex < 0 || lineIndex >= b.layout->lineCount()) return std::nullopt;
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
    const double offset = m_logic->scrollController().value();
    const double pitch = lineHeight();
    for (int p = firstBlockBelow(offset); p < paragraphCount() && p < int(paragraphs.size()); ++p) {
        const Block& b = m_blocks[size_t(p)];
        if (b.top >= offset + height()) break;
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
    if (const tovmar::Segment* piece = pieceOf(pressed->first, pressed->second)) entryClicked(*piece);
}

// The two lists.

TranscribeView::TranscribeView(FontSizeMode fontSizeMode, std::optional<quarn::ProjectInfo> projectInfo,
                               bool reviewMode, QWidget* parent)
    : TranscriptListView(fw::Registry::instance().find<TranscribeLogic>(), fontSizeMode, reviewMode, reviewMode,
                         parent),
      m_projectInfo(std::move(projectInfo)) {}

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
    : TranscriptListView(fw::Registry::instance().find<TranslationLogic>(), fontSizeMode, reviewMode, false, parent) {}

}  // namespace transcript

#include "moc_transcript_view.cpp"
