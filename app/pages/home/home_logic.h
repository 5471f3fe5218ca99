#pragma once
// The home page's controller: whether at least one recorder is connected,
// kept up to date from DeviceState's device list between onInit and
// onClose. Without a registered DeviceState the flag stays false. UI thread
// only; never blocks.

#include <QPointer>

#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/models/usb/device_state.h"

class HomeLogic : public fw::Controller {
    Q_OBJECT
public:
    fw::Observable<bool> hasDevice{false};

    void onInit() override;
    void onClose() override;

private:
    QPointer<DeviceState> m_state;
    int m_listener = 0;
};
