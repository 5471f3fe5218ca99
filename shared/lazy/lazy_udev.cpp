// libudev, opened on first use (see lazy_library.h): the port listing and
// the hot-plug watcher call it only once the first frame is shown.
#include <libudev.h>

#include "shared/lazy/lazy_library.h"

namespace {
// Forwards the libudev functions the program calls, by the same scheme as the PulseAudio ones but
// with a library handle of its own. Devices and monitors pass through as the library's own
// objects, so its reference counting applies unchanged to whatever callers get back.
const lazy::Library kUdev{"libudev.so.1"};
}

extern "C" {

udev* udev_new(void) { SV_LAZY_FORWARD(kUdev, udev_new); }
udev* udev_unref(udev* u) { SV_LAZY_FORWARD(kUdev, udev_unref, u); }

udev_device* udev_device_new_from_syspath(udev* u, const char* syspath) {
    SV_LAZY_FORWARD(kUdev, udev_device_new_from_syspath, u, syspath);
}
udev_device* udev_device_unref(udev_device* device) { SV_LAZY_FORWARD(kUdev, udev_device_unref, device); }
// The parent belongs to the child device and comes without a reference of its own: callers must
// not unref it, nor use it after the child is released.
udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device* device, const char* subsystem,
                                                           const char* devtype) {
    SV_LAZY_FORWARD(kUdev, udev_device_get_parent_with_subsystem_devtype, device, subsystem, devtype);
}
const char* udev_device_get_devnode(udev_device* device) { SV_LAZY_FORWARD(kUdev, udev_device_get_devnode, device); }
const char* udev_device_get_sysattr_value(udev_device* device, const char* sysattr) {
    SV_LAZY_FORWARD(kUdev, udev_device_get_sysattr_value, device, sysattr);
}

udev_monitor* udev_monitor_new_from_netlink(udev* u, const char* name) {
    SV_LAZY_FORWARD(kUdev, udev_monitor_new_from_netlink, u, name);
}
udev_monitor* udev_monitor_unref(udev_monitor* monitor) { SV_LAZY_FORWARD(kUdev, udev_monitor_unref, monitor); }
int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* monitor, const char* subsystem, const char* devtype) {
    SV_LAZY_FORWARD(kUdev, udev_monitor_filter_add_match_subsystem_devtype, monitor, subsystem, devtype);
}
// Filters are to be added before this call; one added later does not take effect by itself.
int udev_monitor_enable_receiving(udev_monitor* monitor) {
    SV_LAZY_FORWARD(kUdev, udev_monitor_enable_receiving, monitor);
}
int udev_monitor_get_fd(udev_monitor* monitor) { SV_LAZY_FORWARD(kUdev, udev_monitor_get_fd, monitor); }
// Each received device is a new reference that the caller releases with udev_device_unref; null
// means none could be read.
udev_device* udev_monitor_receive_device(udev_monitor* monitor) {
    SV_LAZY_FORWARD(kUdev, udev_monitor_receive_device, monitor);
}

}  // extern "C"
