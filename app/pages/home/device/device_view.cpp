/*
 * Shows a recorder's details in a floating popup and keeps them fresh while it is open. DeviceView
 * itself is an invisible, zero-sized holder in the overlay; on the next turn it opens the visible
 * part, a tap catcher covering a card, as a second overlay entry. From then on refresh asks the
 * USB service for the battery and rebuild copies the result from DeviceState into the rows. Every
 * way of closing goes through closePopup, which stops the timer and disposes of both entries, with
 * m_closed making it run once.
 */
#include "app/pages/home/device/device_view.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/clickable.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/home_style.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/usb/device_state.h"
#include "app/pages/home/device/device_details.h"
#include "app/pages/home/device/multi_device_dialog.h"
#include "app/services/usb/usb_service.h"

namespace {

constexpr int kViewPadding = 8;
constexpr QSize kTopPanel{252, 72};
constexpr int kGap = 18;
constexpr int kEdge = 12;

// "切换": takes its taps whether active or not; only an active one acts,
// and only an active one is a Tab stop that Space and Enter press.
class SwitchLink : public QWidget {
public:
    SwitchLink(bool active, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent),
          m_active(active),
          m_onTap(std::move(onTap)),
          m_keys(this, {.onKey = [this] { tapped(); }, .keyboard = active, .focusRadius = 2}) {
        setObjectName("popupSwitchLink");
        setProperty("active", active);
        setFont(ComponentStyle::appFont(12));
        // Measured with the font set just above, so that call has to come first. The 2 extra
        // pixels give the text a little room.
        setFixedSize(QFontMetrics(font()).horizontalAdvance("切换") + 2, QFontMetrics(font()).height());
        if (active) setCursor(Qt::PointingHandCursor);
        // "切换" alone does not say what it switches.
        Accessible::describe(this, QAccessible::Link, AppLocalizations::current().switchRecorder());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(m_active ? home_style::kDeviceBlue : home_style::kDevicePale);
        p.drawText(rect(), Qt::AlignCenter, "切换");
    }
    // Accepting the press brings the matching release here and keeps it from the catcher behind,
    // so even a tap on an inactive link leaves the popup open.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A press dragged off the link before release does nothing.
        if (rect().contains(event->position().toPoint())) tapped();
    }

private:
    void tapped() {
        if (m_active && m_onTap) m_onTap();
    }

    bool m_active;
    std::function<void()> m_onTap;
    Clickable m_keys;
};

}  // namespace

// Places the popup beside its anchor and then pushes it back inside the window with a 12-pixel
// edge. Pure arithmetic in the root widget's coordinates.
QRect devicePopupGeometry(DevicePopupPosition position, QPoint anchor, QSize anchorSize, QSize window) {
    const int w = DeviceView::kPopupSize.width();
    const int h = DeviceView::kPopupSize.height();
    int left = 0;
    int top = 0;
    switch (position) {
        // Right of the anchor with the bottoms level: an anchor at (20, 500) of 40 × 40 gives left
        // 20 + 40 + 18 = 78 and a bottom at 540.
        case DevicePopupPosition::rightBottom:
            left = anchor.x() + anchorSize.width() + kGap;
            top = anchor.y() + anchorSize.height() - h;
            break;
        case DevicePopupPosition::bottomRight:
            left = anchor.x() + anchorSize.width();
            top = anchor.y() + anchorSize.height() + kGap;
            break;
        // Without room on the left the popup stops at 12 from the edge and may then cover part of
        // the anchor.
        case DevicePopupPosition::left:
            left = std::max(kEdge, anchor.x() - kGap - w);
            top = anchor.y() + anchorSize.height() - h;
            break;
    }
    if (left + w > window.width() - kEdge) left = window.width() - w - kEdge;
    if (top + h > window.height() - kEdge) top = window.height() - h - kEdge;
    // Comes last so that the top edge wins: in a window too low for the popup, its head stays
    // visible and its foot runs over.
    if (top < kEdge) top = kEdge;
    return {left, top, w, h};
}

// Returns null when the context has no overlay to show in. The view deletes itself on closing, so
// a caller that keeps the pointer has to guard it.
DeviceView* DeviceView::show(Spec spec, QWidget* context) {
    OverlayLayer* layer = OverlayLayer::of(context);
    if (!layer || !layer->rootWidget()) return nullptr;
    auto view = new DeviceView(std::move(spec));
    layer->insert(view, OverlayLayer::Kind::popup);
    // The popup opens once the view is on screen, on the next turn.
    QTimer::singleShot(0, view, [view] { view->openPopup(); });
    return view;
}

// m_device is taken from m_spec, as the argument has already been moved from. It is the working
// copy that rebuild updates, while m_spec keeps the values from opening.
DeviceView::DeviceView(Spec spec) : m_spec(std::move(spec)), m_device(m_spec.device) {
    setObjectName("deviceView");
    // The holder must never catch a tap meant for what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(0, 0);
}

// The popup is a separate overlay entry and not a child of the view, so it has to be deleted here
// explicitly.
DeviceView::~DeviceView() {
    m_timer.reset();
    if (m_popup) m_popup->deleteLater();
}

void DeviceView::openPopup() {
    OverlayLayer* layer = OverlayLayer::of(this);
    // This runs a turn after show, by which time the overlay may be gone or the view closed; a
    // second call while a popup is open is ignored too.
    if (!layer || !layer->rootWidget() || m_popup || m_closed) return;
    QPointer<DeviceView> self(this);
    auto catcher = new TapCatcher([self] {
        if (self) self->closePopup();
    });
    catcher->setObjectName("devicePopupLayer");
    // The white card takes no taps: one on it reaches the catcher and closes
    // the popup, as a tap anywhere else does.
    auto card = new RoundedPanel(home_style::kDeviceCardSurface, home_style::kDeviceBorder, 8, catcher);
    card->setObjectName("devicePopup");
    auto shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    shadow->setColor(home_style::kDeviceCardShadow);
    card->setGraphicsEffect(shadow);
    // Computed once, from the root's size at the moment of opening.
    card->setGeometry(
        devicePopupGeometry(m_spec.position, m_spec.anchorOffset, m_spec.anchorSize, layer->rootWidget()->size()));

    auto layout = new QVBoxLayout(card);
    layout->setContentsMargins(kViewPadding, kViewPadding, kViewPadding, kViewPadding);
    layout->setSpacing(0);
    auto top = new RoundedPanel(home_style::kDevicePanel, std::nullopt, 8, card);
    top->setFixedSize(kTopPanel);
    auto topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(12, 12, 12, 12);
    auto titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(ComponentStyle::plainLabel("主控设备", 12, home_style::kDeviceCaption, top));
    auto name = new ElidedLabel(14, QFont::Normal, home_style::kDeviceInk, Qt::AlignLeft, top);
    name->setObjectName("popupName");
    titles->addWidget(name);
    topLayout->addLayout(titles, 1);
    if (m_spec.showSwitch) {
        // Fixed at opening: a recorder plugged in later does not activate the link.
        const bool active = m_spec.devices.size() >= 2;
        topLayout->addWidget(new SwitchLink(
                                 active,
                                 [self] {
                                     if (self) self->switchTapped();
                                 },
                                 top),
                             0, Qt::AlignRight | Qt::AlignVCenter);
    }
    layout->addWidget(top);
    layout->addSpacing(16);
    auto rows = new DeviceDetailRows(236, 20, card);
    rows->setObjectName("popupRows");
    layout->addWidget(rows, 0, Qt::AlignLeft);
    layout->addStretch(1);

    m_popup = catcher;
    connect(catcher, &QObject::destroyed, this, [this] {
        // Gone without closePopup: the root route was replaced.
        if (!m_closed) closePopup();
    });
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
    // Fills the card with the values already known, so it is not empty while the first battery
    // request runs.
    rebuild();

    // The first request goes out at once; the timer covers the later ones.
    refresh();
    m_timer = fw::Clock::instance().createTimer();
    m_timer->start(kRefreshMs, true, [self] {
        if (self) self->refresh();
    });
}

void DeviceView::refresh() {
    QPointer<DeviceView> self(this);
    // The lambda captures nothing and takes its values as parameters: the coroutine's frame keeps
    // parameters across the wait, whereas captures would die with the temporary lambda.
    fw::startTask(
        [](QPointer<DeviceView> self, usb::DeviceInfo device) -> QCoro::Task<void> {
            co_await UsbService::updateDeviceBattery(std::move(device));
            // The view may have been deleted or closed during the wait, so both are checked before
            // touching it.
            if (self && self->m_popup) self->rebuild();
        }(self, m_device),
        "DeviceView");
}

void DeviceView::rebuild() {
    // The refresh writes into the device state; a recorder that has gone
    // keeps its last values.
    if (auto state = DeviceState::find()) {
        // Matched by path. If no entry matches, m_device is left as it was.
        for (const auto& d : state->deviceList())
            if (d.path == m_device.path) m_device = d;
    }
    if (!m_popup) return;
    // Both children are looked up by the object names given in openPopup; a name changed in one
    // place only would leave the card silently without updates.
    if (auto name = m_popup->findChild<ElidedLabel*>("popupName")) name->setText(QString::fromStdString(m_device.name));
    if (auto rows = m_popup->findChild<DeviceDetailRows*>("popupRows")) rows->setDevice(m_device);
}

void DeviceView::closePopup() {
    if (m_closed) return;
    // Set before anything is torn down, so the popup's destroyed signal finds it true and does not
    // start a second close.
    m_closed = true;
    m_timer.reset();
    if (m_popup) {
        QWidget* popup = m_popup;
        // Cleared first, so a refresh that finishes before the deferred deletion finds no popup to
        // write to.
        m_popup = nullptr;
        popup->hide();
        // Deferred because the call may come from the catcher's own tap handler, which still has
        // to return.
        popup->deleteLater();
    }
    hide();
    deleteLater();
}

void DeviceView::switchTapped() {
    // Local copies for the dialog, since m_spec goes away with this view.
    const auto devices = m_spec.devices;
    const auto onSwitch = m_spec.onSwitch;
    // The dialog hangs on the root widget and not on this view, which is about to close.
    QWidget* context = OverlayLayer::of(this) ? OverlayLayer::of(this)->rootWidget() : nullptr;
    // The popup is not closed here; the last argument leaves that to the dialog's side.
    MultiDeviceDialogContent::openSwitchDialog(devices, onSwitch, context, [this] { closePopup(); });
}

#include "moc_device_view.cpp"
