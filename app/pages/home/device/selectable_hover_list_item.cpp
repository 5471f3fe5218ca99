/*
 * Draws a list row whose background fades between colours. A hover change starts an animation
 * towards the colour for the new state, each animation step stores its colour and asks for a
 * repaint, and painting reads only that stored colour.
 */
#include "app/pages/home/device/selectable_hover_list_item.h"

#include <QPainter>

#include "app/components/component_style.h"
#include "app/config/style/home_style.h"

namespace {

constexpr int kPaddingX = 8;

}  // namespace

SelectableHoverListItem::SelectableHoverListItem(const QString& text, bool selected, std::function<void()> onTap,
                                                 QWidget* parent)
    : QWidget(parent),
      m_text(text),
      m_selected(selected),
      m_pointer(this, std::move(onTap),
                {.onHover = [this](bool) { animateTo(targetBackground()); },
                 .takesPress = true,
                 .pointingCursor = true}) {
    setFixedSize(208, 28);
    setFont(ComponentStyle::appFont(14));
    // Starts on the settled colour, so a newly built row appears without a fade.
    m_background = targetBackground();
    m_animation.setDuration(kAnimationMs);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_background = value.value<QColor>();
        update();
    });
}

// Selection wins over hover, so a selected row keeps its colour under the pointer.
QColor SelectableHoverListItem::backgroundFor(bool selected, bool hovered) {
    if (selected) return home_style::kDeviceRowSelected;
    return hovered ? home_style::kDeviceRowHovered : home_style::kDeviceRowBackground;
}

QColor SelectableHoverListItem::textColorFor(bool selected) {
    return selected ? home_style::kDeviceRowSelectedText : home_style::kDeviceRowText;
}

// Starts from the colour now on screen, so a pointer that leaves in mid-fade turns the fade back
// without a jump.
void SelectableHoverListItem::animateTo(const QColor& color) {
    m_animation.stop();
    m_animation.setStartValue(m_background);
    m_animation.setEndValue(color);
    m_animation.start();
}

void SelectableHoverListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setPen(textColorFor(m_selected));
    p.setFont(font());
    // Leaves 208 - 2 × 8 = 192 px for the text; anything longer is elided.
    const QRect box = rect().adjusted(kPaddingX, 0, -kPaddingX, 0);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(m_text, Qt::ElideRight, box.width()));
}

#include "moc_selectable_hover_list_item.cpp"
