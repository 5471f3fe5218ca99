#pragma once
// AutoScrollContainer: a one-line strip, 24 high and as wide as its place,
// that shows a row of children and, when the row is wider than the strip,
// scrolls it as a marquee: the row then holds the children, a 30 px gap and
// the children again, moves left at `speed` px/s on a precise `tick` timer
// of the component's clock (25 ms: one whole pixel a tick at 40 px/s),
// waits `endPause` when the second copy reaches the start and jumps back to
// 0 (where the second copy stood, so the jump is not seen). The pointer
// resting on the strip holds the row; the time held is not counted. The
// tick timer runs only while the row moves: never while the chips fit, the
// pointer holds the row, the end wait lasts, or the strip cannot be seen
// (hidden, its page left, its window hidden, minimised or not exposed); the
// time it cannot be seen is not counted either.
//
// The strip is one widget: the children stand in a row below the strip,
// where the strip's clip hides it, and are painted once into a picture
// (again when they are built again); the strip paints that picture at the
// row's place. The row moves in whole
// pixels, so a tick that does not reach the next pixel paints nothing.
// While the row moves, the strip paints a still picture of what lies
// beneath it first (taken when it starts to move, and again when the strip
// stands elsewhere in its window) and counts as opaque, so a step repaints
// the strip alone, never the card or anything else beneath. The children
// are built by a factory, twice when scrolling.
// UI thread only; never blocks.

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/components/backdrop.h"
#include "app/components/clickable.h"
#include "app/framework/clock.h"
#include "app/framework/window_exposure.h"

// One tick of the marquee: the new offset, or the same offset and
// `waiting` once the offset would reach the content width + the gap.
struct MarqueeStep {
    double offset = 0;
    bool waiting = false;
    bool operator==(const MarqueeStep&) const = default;
};
MarqueeStep stepMarquee(double offset, qint64 elapsedMs, double contentWidth, double speed = 40, double gap = 30);

class AutoScrollContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 24;
    static constexpr int kGap = 30;
    using ChildFactory = std::function<std::vector<QWidget*>(QWidget* parent)>;

    struct Options {
        int tickMs = 25;
        double speed = 40;  // px per second
        int endPauseMs = 1000;
    };

    AutoScrollContainer(ChildFactory children, Options options, QWidget* parent = nullptr);
    explicit AutoScrollContainer(ChildFactory children, QWidget* parent = nullptr)
        : AutoScrollContainer(std::move(children), Options{}, parent) {}
    ~AutoScrollContainer() override;

    bool needsScroll() const { return m_needsScroll; }
    bool isPaused() const { return m_pointer.isOver(); }
    bool isWaiting() const { return m_waiting; }
    // Whether the tick timer runs.
    bool isTicking() const { return m_timer && m_timer->isActive(); }
    double offset() const { return m_offset; }
    double contentWidth() const { return m_contentWidth; }
    // The row of children, below the strip (out of sight): the strip paints its picture.
    QWidget* row() const { return m_row; }
    // Where the strip paints the row's picture now (0 or less).
    int rowX() const { return m_rowX; }
    // The width of the row's picture: one copy, or two and the gap.
    int rowWidth() const { return m_row->width(); }
    // Whether the strip paints the picture of what lies beneath it.
    bool paintsBackdrop() const { return !m_backdrop.isNull(); }
    // Builds the children again where they stand (a change that does not
    // make a new marquee), keeping the offset and the timer.
    void rebuildChildren() { fillRow(m_needsScroll); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void checkScrollNeed();
    void fillRow(bool twice);
    void startAutoScroll();
    void performScroll();
    void place();
    // Paints the row into its picture.
    void takeRowPicture();
    // Runs the tick timer exactly while the row can move.
    void updateTicking();
    // Paints what lies beneath the strip first (while the row moves) or
    // not (while it stands).
    void useBackdrop(bool use);
    // The ticks' time in ms: the installed clock's steady time (the wall
    // time reads the time zone on every call), so a test's clock drives
    // the row.
    static qint64 tickTimeMs();

    ChildFactory m_children;
    Options m_options;
    QWidget* m_row;
    QPixmap m_rowPicture;
    bool m_pictureStale = true;
    int m_rowX = 0;
    Backdrop m_backdrop;
    double m_contentWidth = 0;
    double m_offset = 0;
    bool m_needsScroll = false;
    bool m_waiting = false;
    qint64 m_lastScrollTime = 0;
    std::unique_ptr<fw::ClockTimer> m_timer;
    std::unique_ptr<fw::ClockTimer> m_pause;
    std::unique_ptr<fw::ExposureWatch> m_exposure;
    Clickable m_pointer;  // resting on the strip holds the row
};
