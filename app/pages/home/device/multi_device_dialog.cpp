/*
 * Runs the recorder-switch dialog on its own copies of the recorders, so one that disconnects
 * while the dialog is open keeps its row and its last values. The constructor takes the list it is
 * given and reads the current selection from DeviceState. After that, a timer and each row tap
 * start a refresh task, which ends by copying the newer values from DeviceState and refilling the
 * right column. Confirming looks the choice up in the live list again, and the switch handler runs
 * only when it is still there.
 */
#include "app/pages/home/device/multi_device_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/api/report/log_report_utils.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/modal_dialog.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/components/toast_util.h"
#include "app/config/style/home_style.h"
#include "app/framework/task.h"
#include "app/models/usb/device_state.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/home/device/device_details.h"
#include "app/pages/home/device/selectable_hover_list_item.h"
#include "app/services/usb/usb_service.h"

namespace {

constexpr int kDialogPadding = 24;
constexpr QSize kList{240, 314};
constexpr int kDetailsHeight = 314;
// Of the 536 px width, the padding leaves 536 - 2 × 24 = 488. The list frame takes 240 and this
// gap 16, so the details column gets 232.
constexpr int kColumnGap = 16;
constexpr const char* kRecorderPicture = "assets/icons/device/recorder.svg";

// No recorder gives an empty string, so a report can be built even when nothing was selected as
// the dialog opened.
QString sn(const std::optional<usb::DeviceInfo>& device) {
    return device ? QString::fromStdString(device->sn) : QString();
}

}  // namespace

// The highlight starts as the device state's selected recorder. Without a device state or a
// selection it stays empty: the details are hidden, the timer refreshes nothing and Confirm
// returns at once until a row is tapped.
MultiDeviceDialogContent::MultiDeviceDialogContent(std::vector<DeviceInfo> devices, OnSwitch onSwitch, QWidget* parent)
    : QWidget(parent), m_devices(std::move(devices)), m_onSwitch(std::move(onSwitch)) {
    setObjectName("multiDeviceDialog");
    setFixedSize(kSize);
    if (auto state = DeviceState::find()) m_highlighted = state->selectedDevice();
    // Kept apart from the highlight because reports name both recorders. Row taps leave it alone;
    // only a failed confirm moves it.
    m_before = m_highlighted;

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
    layout->setSpacing(0);
    layout->addWidget(ComponentStyle::plainLabel("切换主控设备", 16, home_style::kDeviceInk, this, QFont::DemiBold));
    layout->addSpacing(24);

    auto columns = new QHBoxLayout();
    columns->setSpacing(kColumnGap);
    auto frame = new RoundedPanel(home_style::kDeviceListFrame, home_style::kDeviceBorder, 8, this);
    frame->setFixedSize(kList);
    auto frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 4, 2, 4);
    auto scroll = new QScrollArea(frame);
    scroll->setObjectName("deviceList");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt never fades a scroll bar; it shows whenever the list scrolls.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The row container follows the viewport's size, which gives the stretch at the end of the
    // list room to push the rows to the top.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                       "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(home_style::kDeviceListScrollHandleCss));
    auto rows = new QWidget();
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(8, 1, 0, 1);
    m_rows->setSpacing(2);
    scroll->setWidget(rows);
    frameLayout->addWidget(scroll);
    columns->addWidget(frame, 0, Qt::AlignTop);
    m_details = buildDetails();
    columns->addWidget(m_details, 1, Qt::AlignTop);
    layout->addLayout(columns);
    layout->addSpacing(24);

    auto buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto cancelButton = new CorvaneElevatedButton(
        "取消", [this] { cancel(); }, {}, this);
    cancelButton->setObjectName("switchCancel");
    CorvaneElevatedButton::Options primary;
    primary.type = CorvaneElevatedButtonType::primary;
    auto confirmButton = new CorvaneElevatedButton(
        "确认", [this] { confirm(); }, primary, this);
    confirmButton->setObjectName("switchConfirm");
    buttons->addWidget(cancelButton);
    buttons->addWidget(confirmButton);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // The close icon: 12 from the top and the right edge; it sends nothing.
    auto close = new HoverCloseButton([this] { ModalDialog::closeFrom(this, false); }, this);
    // Places the button so that its 16 px icon, taken as centred, sits 12 from both edges. For a
    // 24 px button, x is 536 - 12 - 24 + 4 = 504 and y is 12 - 4 = 8, so the icon spans 508 to 524
    // across and starts 12 down.
    close->move(width() - 12 - close->width() + (close->width() - 16) / 2, 12 - (close->height() - 16) / 2);
    close->raise();

    // Both rebuilds need m_rows and m_details, so they come after the layout is complete.
    rebuildList();
    rebuildDetails();
    if (m_highlighted) refresh(*m_highlighted);
    QPointer<MultiDeviceDialogContent> self(this);
    m_timer = fw::Clock::instance().createTimer();
    // Each tick reads the highlight afresh, so the timer follows row taps without being restarted.
    m_timer->start(kRefreshMs, true, [self] {
        if (self && self->m_highlighted) self->refresh(*self->m_highlighted);
    });
}

// The layer is checked before the content is created, so the early null return leaves no widget
// behind.
ModalDialog* MultiDeviceDialogContent::show(std::vector<DeviceInfo> devices, OnSwitch onSwitch, QWidget* context) {
    OverlayLayer* layer = OverlayLayer::of(context);
    if (!layer || !layer->rootWidget()) return nullptr;
    DialogLook look;
    look.radius = 8;
    look.border = home_style::kDeviceBorder;
    look.fixedSize = kSize;
    return ModalDialog::show(layer, new MultiDeviceDialogContent(std::move(devices), std::move(onSwitch)), look, true);
}

// The event is reported even if no dialog can be shown. The battery task belongs to no dialog, so
// it runs on by itself.
ModalDialog* MultiDeviceDialogContent::openSwitchDialog(std::vector<DeviceInfo> devices, OnSwitch onSwitch,
                                                        QWidget* context, const std::function<void()>& beforeShow) {
    LogReportUtils::authReportLog("FD2503002002", UserInfo::instance().phone);
    if (auto state = DeviceState::find()) {
        if (auto selected = state->selectedDevice())
            fw::startTask(UsbService::updateDeviceBattery(*selected), "DeviceView");
    }
    // Runs before the content is constructed, so a selection changed here is the one the dialog
    // starts with.
    if (beforeShow) beforeShow();
    return show(std::move(devices), std::move(onSwitch), context);
}

// Builds the right column once. rebuildDetails later finds the name label and the rows by the
// object names set here, so the names must match in both places.
QWidget* MultiDeviceDialogContent::buildDetails() {
    auto details = new QWidget(this);
    details->setObjectName("deviceDetails");
    details->setFixedHeight(kDetailsHeight);
    auto layout = new QVBoxLayout(details);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto name = new ElidedLabel(14, QFont::Medium, home_style::kDeviceInk, Qt::AlignHCenter, details);
    name->setObjectName("detailsName");
    layout->addWidget(name);
    layout->addSpacing(15);
    layout->addWidget(new AssetImage(kRecorderPicture, QSize(80, 80), details), 0, Qt::AlignHCenter);
    layout->addSpacing(23);
    auto rows = new DeviceDetailRows(216, 18, details);
    rows->setObjectName("detailsRows");
    layout->addWidget(rows, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return details;
}

void MultiDeviceDialogContent::rebuildList() {
    // Later: the tap that rebuilds the list comes from one of its rows.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater acts only on a later turn of the loop, so the old row is hidden now to
            // keep it from showing among the new ones.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller. The closing stretch is an item without
        // a widget and is freed here too.
        delete item;
    }
    for (const DeviceInfo& device : m_devices) {
        const bool selected = m_highlighted && m_highlighted->path == device.path;
        QPointer<MultiDeviceDialogContent> self(this);
        // The handler holds its own copy of the recorder, so replacing m_devices cannot leave it
        // dangling. A tap passes on the values from when the row was built.
        auto row = new SelectableHoverListItem(QString::fromStdString(device.name), selected, [self, device] {
            if (self) self->highlight(device);
        });
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
}

// Refills the existing widgets instead of making new ones, which keeps the periodic refresh cheap.
void MultiDeviceDialogContent::rebuildDetails() {
    m_details->setVisible(m_highlighted.has_value());
    if (!m_highlighted) return;
    m_details->findChild<ElidedLabel*>("detailsName")->setText(QString::fromStdString(m_highlighted->name));
    m_details->findChild<DeviceDetailRows*>("detailsRows")->setDevice(*m_highlighted);
}

void MultiDeviceDialogContent::takeFreshValues() {
    // A refresh writes into the device state; the dialog's copies follow it,
    // and a recorder that has gone keeps its last values.
    auto state = DeviceState::find();
    if (!state) return;
    for (const DeviceInfo& fresh : state->deviceList()) {
        // Path and serial number must both match. If recorder A leaves and B appears on the same
        // path, A's entry is not overwritten with B's values.
        for (DeviceInfo& mine : m_devices)
            if (mine.path == fresh.path && mine.sn == fresh.sn) mine = fresh;
        // The highlight is a separate copy, not a reference into m_devices, so it needs its own
        // update.
        if (m_highlighted && m_highlighted->path == fresh.path && m_highlighted->sn == fresh.sn) m_highlighted = fresh;
    }
}

void MultiDeviceDialogContent::refresh(const DeviceInfo& device) {
    QPointer<MultiDeviceDialogContent> self(this);
    // The pointer and the recorder go in as parameters because a coroutine keeps those in its
    // frame, while a lambda's captures would die with the temporary lambda. The recorder is copied
    // since the caller's reference may point at m_highlighted, which can change during the wait.
    fw::startTask(
        [](QPointer<MultiDeviceDialogContent> self, DeviceInfo device) -> QCoro::Task<void> {
            co_await UsbService::updateDeviceBattery(std::move(device));
            // The dialog may have been closed during the wait.
            if (!self) co_return;
            self->takeFreshValues();
            // Draws whatever is highlighted now. If B was tapped while A's refresh was running,
            // A's result updates A's entry in the list and the column still shows B.
            self->rebuildDetails();
        }(self, device),
        "DeviceView");
}

// The details change at once with the values the row holds, and the refresh brings newer ones when
// it finishes. The reference may live in the tapped row's handler, which stays valid here because
// rebuildList only schedules that row's deletion.
void MultiDeviceDialogContent::highlight(const DeviceInfo& device) {
    refresh(device);
    m_highlighted = device;
    rebuildList();
    rebuildDetails();
}

void MultiDeviceDialogContent::cancel() {
    LogReportUtils::authReportLog("FD2503002005", UserInfo::instance().phone);
    ModalDialog::closeFrom(this, false);
}

// Looks the highlight up by serial number alone, so a recorder that came back on another path
// still counts as connected.
void MultiDeviceDialogContent::confirm() {
    if (!m_highlighted) return;
    // A copy of the live list, which `match` points into, so it must outlive every use of `match`.
    const std::vector<DeviceInfo> connected =
        DeviceState::find() ? DeviceState::find()->deviceList() : std::vector<DeviceInfo>{};
    const auto match = std::find_if(connected.begin(), connected.end(),
                                    [this](const DeviceInfo& d) { return d.sn == m_highlighted->sn; });
    const auto account = UserInfo::instance().phone;
    if (match != connected.end()) {
        // The recorder as the device state holds it now.
        const DeviceInfo chosen = *match;
        // The handler runs before the dialog closes, while its members are still there for the
        // report.
        if (m_onSwitch) m_onSwitch(chosen);
        LogReportUtils::switchDeviceReportLog(account, sn(m_highlighted), sn(m_before), "FD2503002003");
        ModalDialog::closeFrom(this, true);
        return;
    }
    ToastUtil::showWarning("切换失败");
    // The recorder the dialog falls back to, or an empty string when none is connected.
    const QString after = connected.empty() ? QString() : QString::fromStdString(connected.front().sn);
    LogReportUtils::Json extra;
    extra["reason"] = ("设备" + sn(m_highlighted) + "已被移除").toStdString();
    LogReportUtils::switchDeviceReportLog(account, after, sn(m_before), "FD2503002004", extra);
    m_devices = connected;
    // Must come after the report, which needs the old value, and before the highlight is replaced.
    // Opened on A with B chosen and gone while A and C are connected, the report names A as both
    // new and previous; then B becomes the previous recorder and A the highlight.
    m_before = m_highlighted;
    m_highlighted = connected.empty() ? std::nullopt : std::optional<DeviceInfo>(connected.front());
    rebuildList();
    // With no recorder left, the list is empty and the details are hidden.
    rebuildDetails();
}

#include "moc_multi_device_dialog.cpp"
