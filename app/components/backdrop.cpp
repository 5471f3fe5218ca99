#include "app/components/backdrop.h"
#include "app/config/style/controls_style.h"

#include <vector>

bool Backdrop::refresh(QWidget* widget) {
    const QRect at(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    if (!m_picture.isNull() && at == m_at) return false;
    const qreal ratio = widget->devicePixelRatioF();
    if (m_picture.size() != widget->size() * ratio) m_picture = QPixmap(widget->size() * ratio);
    m_picture.setDevicePixelRatio(ratio);
    // The window paints its background beneath everything, so the picture
    // is opaque: painting it is a plain copy, no blending.
    // A window of its own stands on its palette's background, which Qt
    // paints no more once the widget counts as opaque.
    m_picture.fill(widget->isWindow() ? widget->palette().window().color() : controls_style::kBackdropFill);
    std::vector<QWidget*> beneath;
    for (QWidget* w = widget->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) beneath.push_back(w);
    for (auto it = beneath.rbegin(); it != beneath.rend(); ++it) {
        QWidget* w = *it;
        // Only the window paints its palette's background; the others paint
        // what they paint on the screen (their own fill or style, if any).
        const QWidget::RenderFlags flags = w->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
        w->render(&m_picture, QPoint(0, 0), QRegion(QRect(widget->mapTo(w, QPoint(0, 0)), widget->size())), flags);
    }
    m_at = at;
    return true;
}
