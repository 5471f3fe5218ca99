/*
 * Holds the list and the selection as separate copies and serves two audiences: observers of each
 * value, and stream listeners, who hear only updateSelectedDevice. The lazy choice and the battery
 * refresh therefore leave the stream silent.
 */
#include "app/models/usb/device_state.h"

#include "app/framework/registry.h"

std::optional<usb::DeviceInfo> DeviceState::selectedDevice() {
    if (!selected().has_value() && !deviceList().empty()) selected.set(deviceList().front());
    return selected();
}

void DeviceState::updateDeviceList(std::vector<DeviceInfo> devices) { deviceList.set(std::move(devices)); }

void DeviceState::updateSelectedDevice(std::optional<DeviceInfo> device) {
    // Set first, so a listener that reads the selection already sees the new one.
    selected.set(device);
    auto listeners = m_streamListeners;  // a listener may unlisten itself
    for (auto& [id, listener] : listeners) listener(device);
}

int DeviceState::listenSelectedDeviceStream(SelectionListener listener) {
    // Ids count up from 1, and an id given back is not handed out again.
    const int id = m_nextListener++;
    m_streamListeners.emplace(id, std::move(listener));
    return id;
}

void DeviceState::unlistenSelectedDeviceStream(int id) { m_streamListeners.erase(id); }

void DeviceState::updateBatteryInPlace(const std::string& path, int64_t useBattery, int64_t storageUsed) {
    auto apply = [&](DeviceInfo& d) {
        // Zero keeps the old value: a battery of 0 with 120 MB used changes the storage alone.
        if (storageUsed != 0) d.storageUsed = storageUsed;
        if (useBattery != 0) d.useBattery = useBattery;
    };
    // The list's record changes quietly: its listeners rebuild the device
    // screens, which a refresh every 3 s while one is open must not do.
    auto list = deviceList();
    for (auto& d : list)
        if (d.path == path) apply(d);
    deviceList.setQuietly(std::move(list));
    // The selection is its own copy, so the change to the list does not reach it.
    if (auto current = selected(); current && current->path == path) {
        apply(*current);
        selected.set(std::move(current));
    }
}

DeviceState* DeviceState::find() { return fw::Registry::instance().find<DeviceState>(); }

#include "moc_device_state.cpp"
