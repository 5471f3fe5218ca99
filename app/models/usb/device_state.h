#pragma once
// The application's picture of the connected recorders, kept in the registry
// for the whole process: the list, the selection and a stream of selection
// changes. UI thread only; never blocks; listeners run synchronously.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/models/usb/device_info.h"

class DeviceState : public fw::Controller {
    Q_OBJECT
public:
    using DeviceInfo = usb::DeviceInfo;
    using SelectionListener = std::function<void(const std::optional<DeviceInfo>&)>;

    fw::Observable<std::vector<DeviceInfo>> deviceList;
    // Read it through selectedDevice(), which makes the lazy choice.
    fw::Observable<std::optional<DeviceInfo>> selected;

    // The selection; with nothing selected and a non-empty list this selects
    // the list's first device (the observable changes, the stream hears
    // nothing).
    std::optional<DeviceInfo> selectedDevice();

    void updateDeviceList(std::vector<DeviceInfo> devices);
    // Sets the selection and tells the stream.
    void updateSelectedDevice(std::optional<DeviceInfo> device);

    // The stream of updateSelectedDevice calls; answers an id for unlisten.
    int listenSelectedDeviceStream(SelectionListener listener);
    void unlistenSelectedDeviceStream(int id);

    // Battery and used storage of the device on `path` changed in place: the
    // list and the selection hold them, the selection's listeners hear of it,
    // the list's listeners and the stream hear nothing.
    void updateBatteryInPlace(const std::string& path, int64_t useBattery, int64_t storageUsed);

    // The registered instance, or nullptr before start-up registered it.
    static DeviceState* find();

private:
    std::map<int, SelectionListener> m_streamListeners;
    int m_nextListener = 1;
};
