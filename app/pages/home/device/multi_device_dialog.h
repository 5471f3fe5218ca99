#pragma once
// The switch dialog, 536 × 480: the connected recorders on the left, the
// details of the highlighted one on the right, Cancel and Confirm. Shown
// centred in a modal dialog that a tap outside closes. While it lives, the
// highlighted recorder's battery and storage are refreshed at once and every
// 3 s (fw::Clock timer; UsbService workers). Confirm makes the highlighted
// recorder the main one through `onSwitch`; when that recorder has gone it
// shows "切换失败", falls back to the first connected recorder and stays
// open. Usage events go through LogReportUtils with the signed-in user's
// phone. UI thread only; never blocks. Texts are Chinese in both languages.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/framework/clock.h"
#include "app/models/usb/device_info.h"

class ModalDialog;
class QVBoxLayout;

class MultiDeviceDialogContent : public QWidget {
    Q_OBJECT
public:
    using DeviceInfo = usb::DeviceInfo;
    using OnSwitch = std::function<void(const DeviceInfo&)>;

    static constexpr QSize kSize{536, 480};
    static constexpr int kRefreshMs = 3000;

    MultiDeviceDialogContent(std::vector<DeviceInfo> devices, OnSwitch onSwitch, QWidget* parent = nullptr);

    // The dialog over the window of `context` (the root window for null).
    static ModalDialog* show(std::vector<DeviceInfo> devices, OnSwitch onSwitch, QWidget* context);
    // What both openers do: report "FD2503002002", start a battery refresh
    // of the selected recorder without waiting, run `beforeShow`, then show.
    static ModalDialog* openSwitchDialog(std::vector<DeviceInfo> devices, OnSwitch onSwitch, QWidget* context,
                                         const std::function<void()>& beforeShow = {});

    const std::vector<DeviceInfo>& devices() const { return m_devices; }
    const std::optional<DeviceInfo>& highlighted() const { return m_highlighted; }
    const std::optional<DeviceInfo>& before() const { return m_before; }

    // A row tap: refreshes that recorder and highlights it at once.
    void highlight(const DeviceInfo& device);
    void confirm();
    void cancel();

private:
    void refresh(const DeviceInfo& device);
    void takeFreshValues();
    void rebuildList();
    void rebuildDetails();
    QWidget* buildDetails();

    std::vector<DeviceInfo> m_devices;
    OnSwitch m_onSwitch;
    std::optional<DeviceInfo> m_highlighted;
    std::optional<DeviceInfo> m_before;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_details = nullptr;
    std::unique_ptr<fw::ClockTimer> m_timer;
};
