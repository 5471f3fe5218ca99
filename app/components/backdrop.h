#pragma once
// What lies beneath a widget: a picture the size of the widget of what
// every widget from its window down to its parent paints there, the
// window's background first. A widget that paints this first and then its
// own content shows what a transparent one would, yet counts as opaque, so
// Qt repaints it alone (never what lies beneath) and can scroll its pixels.
// UI thread only; never blocks.

#include <QPixmap>
#include <QRect>
#include <QWidget>

class Backdrop {
public:
    // Takes the picture again when the widget stands elsewhere in its
    // window or has another size than when it was last taken; true when it
    // did.
    bool refresh(QWidget* widget);
    // Takes it again at the next refresh.
    void invalidate() { m_at = QRect(); }
    void clear() {
        m_picture = QPixmap();
        m_at = QRect();
    }
    bool isNull() const { return m_picture.isNull(); }
    const QPixmap& picture() const { return m_picture; }

private:
    QPixmap m_picture;
    QRect m_at;  // where in the window it was taken
};
