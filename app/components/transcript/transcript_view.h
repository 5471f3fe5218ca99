#pragma once
// The transcript lists: TranscribeView shows a TranscribeLogic's pieces,
// TranslationView a TranslationLogic's, each as scrolling paragraphs of
// justified, coloured plain text (nothing in a piece is read as markup).
// A line is 1.6 times the font size high, 8 px follow each paragraph, and
// a paragraph with an Arabic or Uyghur entry runs right to left.
//
// Each paragraph is laid out once and kept: when the logic reports which
// paragraphs changed, only those are laid out again (and the two that a
// highlight change touches); painting draws the visible ones. A long
// transcript (more than kEagerParagraphs) is laid out lazily: the
// paragraphs near the view at once, with a height estimated from their
// characters for the others, which are then measured a few milliseconds at
// a time while the event loop is idle; only the layouts near the view are
// kept. A paragraph above the view that changes height when measured moves
// the scroll position with it, so what is in view stays where it is. The view
// displays the logic's scroll position and reports its extents to it.
//
// Scrolling moves pixels: the view paints what lies beneath it first (a
// picture taken once, see Backdrop), so it counts as opaque and a scroll
// by whole pixels shifts what is drawn (QWidget::scroll) and paints only
// the strip that comes into view. The offset drawn is the position's
// resting value (where an animation ends) plus a whole number of pixels,
// so every frame of an animation is a shift of the one before and the
// last frame draws exactly what a view at rest there draws; an animation
// towards another fraction of a pixel repaints the view once. What an
// animation still brings into view (less than a view) is drawn once, as
// its first strip comes in, into a band: an image in the backing store's
// format and pixel ratio on the backdrop's edge row; the later strips are
// copied from it. It is used only where the backdrop's rows are all alike,
// and only once a strip with text on it came out the same drawn both ways;
// any change to what is drawn drops it. A frame whose strip the band holds
// is made in the window's backing store directly (pixels moved, strip
// copied, flushed), without Qt's scroll and the repaint it posts: what
// waits to be painted in the window is painted first, and a view that a
// widget stacked above covers, or an ancestor cuts off, leaves the frame
// to Qt.
// UI thread only; never blocks.

#include <QImage>
#include <QPointer>
#include <QTextLayout>
#include <QVariantList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "app/components/backdrop.h"
#include "app/components/font_size_selector.h"
#include "app/components/transcript/transcript_logic.h"
#include "app/framework/window_exposure.h"
#include "app/models/quarn/records.h"

namespace transcript {

class TranscriptListView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kLineHeight = 1.6;  // times the font size
    static constexpr int kParagraphGap = 8;
    // Up to this many paragraphs are laid out at once and kept.
    static constexpr int kEagerParagraphs = 300;

    ~TranscriptListView() override;

    FontSizeMode fontSizeMode() const { return m_fontSizeMode; }
    // Lays every paragraph out again in the new size.
    void setFontSizeMode(FontSizeMode mode);
    bool reviewMode() const { return m_reviewMode; }
    TranscriptLogic* logic() const { return m_logic.data(); }

    // What is drawn, in list coordinates (0 at the top of the first
    // paragraph), for the page's scrollbar and for tests.
    int paragraphCount() const { return int(m_blocks.size()); }
    std::optional<QRectF> paragraphRect(int paragraph) const;
    bool isRightToLeft(int paragraph) const;
    // The baselines of the paragraph's lines, relative to the paragraph.
    std::vector<double> lineBaselines(int paragraph) const;
    // The text laid out for a paragraph, as it is drawn.
    QString paragraphText(int paragraph) const;
    // The colour an entry is drawn in.
    std::optional<QColor> entryColor(int paragraph, int entry) const;
    double contentHeight() const { return m_contentHeight; }
    // The scroll offset the drawn pixels stand at (see above).
    double shownOffset() const { return m_shown; }
    double lineHeight() const;
    // How many paragraph layouts were made so far.
    long layoutsMade() const { return m_layoutsMade; }
    // Whether the paragraph's height is measured (not estimated), and how
    // many paragraphs are measured; how many layouts are kept.
    bool isMeasured(int paragraph) const;
    int measuredCount() const { return m_measured; }
    int layoutsKept() const { return m_kept; }
    // The entry under a point of the widget, as (paragraph, entry).
    std::optional<std::pair<int, int>> entryAt(QPointF point) const;
    // The entries in view now, read-only, for the host's inspection seam
    // (found by name through the meta-object): one map per entry with its
    // "piece" (its index in the list), "text", "highlighted", and "x", "y",
    // "w", "h", the widget rectangle of
    // its widest visible line part, where a click lands on it.
    Q_INVOKABLE QVariantList inspectionItems() const;

protected:
    TranscriptListView(TranscriptLogic* logic, FontSizeMode mode, bool reviewMode, bool clickable, QWidget* parent);
    // A click on an entry (only for a clickable view).
    virtual void entryClicked(const tovmar::Segment& piece) { Q_UNUSED(piece); }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct EntryRange {
        int start = 0;
        int length = 0;
    };
    struct Block {
        std::unique_ptr<QTextLayout> layout;
        std::vector<EntryRange> entries;
        double top = 0;
        double height = 0;
        bool rightToLeft = false;
        bool measured = false;
    };
    class Key;

    void paragraphsChanged(int firstParagraph);
    // Brings the drawn pixels to the scroll position's new value.
    void followScroll();
    void highlightChanged(int index);
    void layoutFrom(int firstParagraph);
    void layoutBlock(int paragraph);
    // The paragraph's layout at the view's width, with its entries and
    // direction written into `block`.
    std::unique_ptr<QTextLayout> makeLayout(int paragraph, Block& block) const;
    // The kept layout, or one made into `made` for this call.
    const QTextLayout& layoutOf(int paragraph, std::unique_ptr<QTextLayout>& made) const;
    void keepLayout(Block& block, std::unique_ptr<QTextLayout> layout);
    bool isLazy() const { return paragraphCount() > kEagerParagraphs || (m_logic && m_logic->morePiecesExpected()); }
    void estimateBlock(int paragraph);
    // Lays out the paragraphs from a viewport above the view to two below;
    // before the view's first frame, only those in view.
    void ensureNear();
    void measureSome();
    void scheduleMeasuring();
    void dropFarLayouts();
    // Content above the view grew by `delta`: the position follows it.
    void correctBy(double delta);
    void placeFrom(int firstParagraph);
    void updateExtents();
    // The widget rectangle in view of the list from `top` to `bottom`.
    QRect shownRect(double top, double bottom) const;
    // Repaints `changed` only; an empty one still counts as a frame.
    void updateShown(const QRect& changed);
    int firstBlockBelow(double y) const;
    std::optional<tovmar::Segment> pieceOf(int paragraph, int entry) const;
    // Draws the paragraphs in `area` (in the painter's coordinates) with
    // the list's `offset` at the painter's top.
    void drawParagraphs(QPainter& painter, double offset, const QRect& area);
    // The band: what an animation still brings into view, drawn once as
    // its first strip comes in (see paintEvent).
    void backdropTaken();
    void prepareBand(const QRect& strip);
    void checkBand(const QRect& strip, const QImage& store);
    bool bandCovers(const QRect& area) const;
    bool bandHolds(const QRegion& region) const;
    // Copies the band's rows for `area` straight into the backing store
    // when this paint goes there; false (nothing copied) otherwise.
    bool copyBandIntoStore(const QRect& area);
    // Copies the band's rows for `area` into `image` with the widget's
    // top left at `origin` (device pixels); false when they do not fit.
    bool copyBandInto(QImage& image, const QRect& area, QPoint origin) const;
    // A frame of a scroll by `whole` pixels whose strip the band holds,
    // made in the backing store and flushed at once; false (nothing done)
    // where Qt's own scroll must make it.
    bool scrollStoreDirectly(int whole);
    // Whether a widget stacked above this one (or above an ancestor)
    // covers part of it, or an ancestor cuts it off.
    bool isCovered() const;
    void dropBand();

    QPointer<TranscriptLogic> m_logic;
    FontSizeMode m_fontSizeMode;
    bool m_reviewMode;
    bool m_clickable;
    std::vector<Block> m_blocks;
    double m_contentHeight = 0;
    double m_shown = 0;
    Backdrop m_backdrop;
    // The backdrop's rows alike at its top and bottom, and those rows.
    int m_alikeTopRows = 0;
    int m_alikeBottomRows = 0;
    QImage m_topRow;
    QImage m_bottomRow;
    QImage m_band;                 // in the backing store's format and pixel ratio
    double m_bandTop = 0;          // the list coordinate of its first row
    bool m_bandFromBottom = true;  // filled with the backdrop's bottom row, else its top row
    enum class BandCheck { unknown, same, differs };
    BandCheck m_bandCheck = BandCheck::unknown;
    int m_highlight = -1;
    int m_layoutWidth = -1;
    mutable long m_layoutsMade = 0;  // counts the layouts made for one call too
    int m_measured = 0;
    int m_kept = 0;
    int m_measureCursor = 0;
    bool m_measuring = false;
    bool m_ensuring = false;
    bool m_painted = false;  // the first frame was drawn
    bool m_sized = false;    // a resize event came
    std::optional<std::pair<int, int>> m_pressed;
    // Tells the scroll position whether anybody can see its frames.
    std::unique_ptr<fw::ExposureWatch> m_exposure;
};

class TranscribeView : public TranscriptListView {
    Q_OBJECT
public:
    // Uses the registered TranscribeLogic; shows nothing without one.
    TranscribeView(FontSizeMode fontSizeMode, std::optional<quarn::ProjectInfo> projectInfo, bool reviewMode,
                   QWidget* parent = nullptr);
    const std::optional<quarn::ProjectInfo>& projectInfo() const { return m_projectInfo; }

protected:
    // Seeks to the piece's start (0 without one) and reports the click.
    void entryClicked(const tovmar::Segment& piece) override;

private:
    std::optional<quarn::ProjectInfo> m_projectInfo;
};

class TranslationView : public TranscriptListView {
    Q_OBJECT
public:
    // Uses the registered TranslationLogic; shows nothing without one.
    TranslationView(FontSizeMode fontSizeMode, bool reviewMode, QWidget* parent = nullptr);
};

}  // namespace transcript

using transcript::TranscribeView;
using transcript::TranslationView;
