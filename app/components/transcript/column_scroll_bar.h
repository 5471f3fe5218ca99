#pragma once
// The thin scrollbar of a transcript column (the live translation's columns,
// the review lists): a styled QScrollBar (5 px, rounded #E0E3E8 thumb) that
// follows a transcript list's scroll position and moves it when dragged.
// A new value repaints the bar only when its thumb moves: a list playing
// through a long transcript moves its value every frame of a reveal, the
// thumb of a 5-hour one hardly ever. The values that draw the painted thumb
// are kept as a run, so most values ask the style nothing. UI thread only.

#include <QPointer>
#include <QScrollBar>

#include "app/components/transcript/transcript_scroll_position.h"

namespace transcript {
class TranscriptListView;
}

class ColumnScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ColumnScrollBar(transcript::TranscriptScrollPosition* position, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followExtents();
    // Where the style puts the thumb at `value`, in the bar's range and size now.
    QRect thumbRectAt(int value) const;
    // Whether the thumb at `value` stands where the last paint drew it.
    bool showsDrawnThumb(int value);
    void forgetDrawnThumb();

    QPointer<transcript::TranscriptScrollPosition> m_position;
    QRect m_drawnThumb;  // where the last paint drew the thumb
    // The values known to put the thumb there (none when from > to).
    int m_drawnFrom = 1;
    int m_drawnTo = 0;
};

namespace transcript {
// A list in its column: 24 px padding at left, top and right, with its own
// thin scrollbar (named barName) 6 px from the side and 24 px from the ends.
// The platform's scrollbars stay off.
QWidget* columnWithScrollBar(TranscriptListView* view, const QString& barName);
}  // namespace transcript
