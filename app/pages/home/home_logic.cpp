/*
 * Mirrors whether the device list has entries into an observable flag, set once at the start and
 * then by a listener.
 */
#include "app/pages/home/home_logic.h"

void HomeLogic::onInit() {
    m_state = DeviceState::find();
    if (!m_state) return;
    hasDevice.set(!m_state->deviceList().empty());
    m_listener = m_state->deviceList.listen([this](const auto& devices) { hasDevice.set(!devices.empty()); });
}

void HomeLogic::onClose() {
    if (m_state && m_listener) m_state->deviceList.unlisten(m_listener);
    m_listener = 0;
}

#include "moc_home_logic.cpp"
