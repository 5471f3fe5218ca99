#pragma once
// The thin scrollbar of a live translation column: a styled QScrollBar (5 px,
// rounded #E0E3E8 thumb) that follows a transcript list's scroll position
// and moves it when dragged. UI thread only.

#include <QPointer>
#include <QScrollBar>

#include "app/components/transcript/transcript_scroll_position.h"

class ColumnScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ColumnScrollBar(transcript::TranscriptScrollPosition* position, QWidget* parent = nullptr);

private:
    void followExtents();

    QPointer<transcript::TranscriptScrollPosition> m_position;
};
