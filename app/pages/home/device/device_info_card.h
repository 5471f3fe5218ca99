#pragma once
// The home device card: a 268 × 36 strip with the model name "Ostra", the
// information icon (while a recorder is selected), which opens the device
// popup 8 pixels below the strip, and the "切换" button, enabled with two or
// more recorders, which opens the switch dialog. It finds DeviceState itself
// and rebuilds whenever the device list or the selection changes. UI thread
// only; never blocks.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "app/models/usb/device_state.h"

class ClickableSvgWidget;

// The strip's "切换" text button: 12 px in "home_device_card_check_font",
// grey at 50 % while disabled, without a pressed highlight.
class DeviceCardSwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DeviceCardSwitchButton(QWidget* parent = nullptr);
    QColor textColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class DeviceInfoCard : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{268, 36};

    explicit DeviceInfoCard(QWidget* parent = nullptr);

    ClickableSvgWidget* infoIcon() const { return m_info; }
    DeviceCardSwitchButton* switchButton() const { return m_switch; }

    void openPopup();
    void openSwitchDialog();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    QPointer<DeviceState> m_state;
    ClickableSvgWidget* m_info = nullptr;
    DeviceCardSwitchButton* m_switch = nullptr;
};
