/*
 * Draws the home strip and opens the two device surfaces from it: the details popup from the icon
 * and the switch dialog from the button. Changes flow one way: either surface reports a chosen
 * recorder to DeviceState::updateSelectedDevice, and the card itself only reacts to the state's
 * observables through rebuild. Without a DeviceState at construction the strip is still drawn, but
 * its icon stays hidden and its button disabled.
 */
#include "app/pages/home/device/device_info_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/config/style/home_style.h"
#include "app/config/theme_util.h"
#include "app/l10n/app_localizations.h"
#include "app/models/usb/device_state.h"
#include "app/pages/home/device/device_view.h"
#include "app/pages/home/device/multi_device_dialog.h"

namespace {

constexpr int kCardTextPx = 12;
// Grey at 50 %.

}  // namespace

DeviceCardSwitchButton::DeviceCardSwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("deviceCardSwitch");
    setText(AppLocalizations::pick("切换", "switch"));
    // The shown text alone does not say what it switches.
    setAccessibleName(AppLocalizations::current().switchRecorder());
    setFont(ComponentStyle::appFont(kCardTextPx));
    setCursor(Qt::PointingHandCursor);
}

// Worked out on each call from the enabled state, so rebuild only has to call setEnabled for the
// colour to follow.
QColor DeviceCardSwitchButton::textColor() const {
    return isEnabled() ? ThemeUtil::getColor(ThemeColor::home_device_card_check_font)
                       : home_style::kDeviceSwitchDisabled;
}

QSize DeviceCardSwitchButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // 8 pixels of room on each side of the text: a text 24 wide gives a button of 40 × 24.
    return {metrics.horizontalAdvance(text()) + 16, 24};
}

void DeviceCardSwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    // paintEvent is fully custom, so the keyboard focus shows only if it is drawn here.
    ComponentStyle::paintFocusRing(p, this, QRectF(rect()), textColor(), 3, 0);
}

DeviceInfoCard::DeviceInfoCard(QWidget* parent) : QWidget(parent), m_state(DeviceState::find()) {
    setObjectName("deviceInfoCard");
    setFixedSize(kSize);
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 4, 0);
    layout->setSpacing(0);
    auto title =
        ComponentStyle::plainLabel("Ostra", 14, ThemeUtil::getColor(ThemeColor::home_device_card_title_font), this);
    layout->addWidget(title);
    layout->addSpacing(4);
    ClickableSvgWidget::Spec info;
    info.image = "assets/icons/home/info.svg";
    info.hoverImage = "assets/icons/home/info_hover.svg";
    info.width = 16;
    info.height = 16;
    info.tooltip = "设备信息";
    info.direction = ArrowDirection::top;
    info.onTap = [this] { openPopup(); };
    m_info = new ClickableSvgWidget(info, this);
    m_info->setObjectName("deviceCardInfo");
    layout->addWidget(m_info);
    layout->addStretch(1);
    m_switch = new DeviceCardSwitchButton(this);
    connect(m_switch, &QAbstractButton::clicked, this, [this] { openSwitchDialog(); });
    layout->addWidget(m_switch);

    if (m_state) {
        // The list decides the button and the selection decides the icon, and either can change
        // alone, so both are bound.
        fw::bind(m_state->deviceList, this, [this](const auto&) { rebuild(); });
        fw::bind(m_state->selected, this, [this](const auto&) { rebuild(); });
    }
    // Needed for the case without a state, where no binding exists to set the icon and the button.
    rebuild();
}

void DeviceInfoCard::rebuild() {
    const bool selected = m_state && m_state->selectedDevice().has_value();
    m_info->setVisible(selected);
    // Two recorders are the least that leave something to switch to: one or none disables the
    // button.
    m_switch->setEnabled(m_state && m_state->deviceList().size() >= 2);
    update();
}

void DeviceInfoCard::openPopup() {
    if (!m_state) return;
    // The selection can vanish between showing the icon and the tap, so it is checked again and
    // the popup gets a value of its own.
    const auto selected = m_state->selectedDevice();
    if (!selected) return;
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer || !layer->rootWidget()) return;
    DeviceView::Spec spec;
    spec.devices = m_state->deviceList();
    spec.device = *selected;
    // The popup's bottomRight rule adds the anchor's height and an 18-pixel gap; lifting the
    // anchor by 10 leaves 8. A card at (20, 100) gives the anchor (20, 90) and a popup top of 90 +
    // 36 + 18 = 144, with the card's bottom at 136.
    spec.anchorOffset = mapTo(layer->rootWidget(), QPoint(0, 0)) - QPoint(0, 10);
    // Zero width makes the popup's left edge start at the card's left edge, as bottomRight adds
    // the anchor's width.
    spec.anchorSize = QSize(0, height());
    spec.position = DevicePopupPosition::bottomRight;
    spec.showSwitch = false;
    // Holds the guarded state pointer and not the card, as the callback may run after either is
    // gone.
    spec.onSwitch = [state = m_state](const usb::DeviceInfo& device) {
        if (state) state->updateSelectedDevice(device);
    };
    DeviceView::show(std::move(spec), this);
}

// Does not check for two recorders itself; the disabled button does that for clicks, and a direct
// call passes on whatever list there is.
void DeviceInfoCard::openSwitchDialog() {
    if (!m_state) return;
    MultiDeviceDialogContent::openSwitchDialog(
        m_state->deviceList(),
        [state = m_state](const usb::DeviceInfo& device) {
            if (state) state->updateSelectedDevice(device);
        },
        this);
}

void DeviceInfoCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::getColor(ThemeColor::home_device_card_background));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

#include "moc_device_info_card.cpp"
