/*
 * Two small mouse-driven widgets built around a stored callback. The catcher accepts a press and
 * acts on it at once, while the close button accepts the press but acts only on the release.
 * OverlayLayer reaches the catcher's callback through dismiss() when Escape is pressed, and its
 * result says whether there was an action to run.
 */
#include "app/components/tap_catcher.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/l10n/app_localizations.h"

TapCatcher::TapCatcher(std::function<void()> onTap, QColor tint, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)), m_tint(tint) {}

void TapCatcher::paintEvent(QPaintEvent*) {
    if (m_tint.alpha() == 0) return;
    QPainter p(this);
    p.fillRect(rect(), m_tint);
}

bool TapCatcher::dismiss() {
    if (!m_onTap) return false;
    // The local copy keeps the callable and its captures alive until the call returns, even if the
    // widget holding the member is gone.
    const auto onTap = m_onTap;  // it may delete this
    onTap();
    return true;
}

void TapCatcher::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (m_onTap) m_onTap();
}

HoverCloseButton::HoverCloseButton(std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), m_onClick(std::move(onClick)), m_keys(this, {.onKey = [this] { click(); }}) {
    setObjectName("closeIcon");
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    Accessible::describe(this, QAccessible::Button,
                         AppLocalizations::pick(QStringLiteral("关闭"), QStringLiteral("Close")));
}

void HoverCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Assets::paint(p, kIcon, QRectF(4, 4, 16, 16));
}

void HoverCloseButton::click() {
    if (m_onClick) m_onClick();
}

void HoverCloseButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void HoverCloseButton::mouseReleaseEvent(QMouseEvent* event) {
    // Sliding off the icon before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
}

#include "moc_tap_catcher.cpp"
