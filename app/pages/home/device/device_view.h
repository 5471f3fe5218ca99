#pragma once
// The device popup: a floating card with the name, battery, storage, serial
// number and software version of one recorder, opened beside an anchor (the
// navigation bar's device item, the home device card's information icon).
// DeviceView itself shows nothing: show() puts it on the window's overlay
// layer and, on the next turn of the loop, it opens its popup as an overlay
// entry over the whole window, so a tap anywhere but on the popup's "切换"
// link closes it. While open, the recorder's battery and storage are
// refreshed at once and every 3 s (fw::Clock timers; each refresh runs in a
// worker of its own through UsbService). The view goes with its popup.
// UI thread only; never blocks. Texts are Chinese in both UI languages.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/framework/clock.h"
#include "app/models/usb/device_info.h"

enum class DevicePopupPosition { left, rightBottom, bottomRight };

// Where the 268 × 278 popup goes, in window coordinates, for an anchor's
// top-left corner and size and the window's size. `rightBottom` puts its
// bottom on the anchor's bottom 18 to the right of it; `bottomRight` puts it
// 18 below the anchor at the anchor's right edge; `left` mirrors
// `rightBottom` on the anchor's left. The popup is then kept 12 from the
// window's right and bottom edges, and never above 12.
QRect devicePopupGeometry(DevicePopupPosition position, QPoint anchor, QSize anchorSize, QSize window);

class DeviceView : public QWidget {
    Q_OBJECT
public:
    using DeviceInfo = usb::DeviceInfo;
    using OnSwitch = std::function<void(const DeviceInfo&)>;

    static constexpr QSize kPopupSize{268, 278};
    static constexpr int kRefreshMs = 3000;

    struct Spec {
        std::vector<DeviceInfo> devices;  // the connected recorders when opened
        DeviceInfo device;                // the recorder to show
        QPoint anchorOffset;              // in window coordinates
        QSize anchorSize;
        DevicePopupPosition position = DevicePopupPosition::rightBottom;
        OnSwitch onSwitch;
        bool showSwitch = false;
    };

    // DeviceViewExtension.show: onto the overlay of the window that holds
    // `context` (the root overlay for null). Null when there is no window.
    static DeviceView* show(Spec spec, QWidget* context);

    ~DeviceView() override;

    // The open popup, or null.
    QWidget* popup() const { return m_popup; }
    const Spec& spec() const { return m_spec; }
    // The recorder as shown now.
    const DeviceInfo& shown() const { return m_device; }
    void closePopup();

private:
    explicit DeviceView(Spec spec);
    void openPopup();
    void refresh();
    void rebuild();
    void switchTapped();

    Spec m_spec;
    DeviceInfo m_device;
    QPointer<QWidget> m_popup;
    std::unique_ptr<fw::ClockTimer> m_timer;
    bool m_closed = false;
};
