#pragma once
// Functions that the host exports for the application component, which finds
// them by name at run time. Callable from any thread; each blocks its caller
// while the one process-wide export lock serialises them (all but
// ffi_free_string). Texts and buffers returned are fresh heap blocks that the
// caller releases with ffi_free_string. Until the window handle is stored,
// every export but ffi_start_usb_monitor and ffi_free_string answers null,
// false or nothing and touches no port. Nothing throws past these functions.

#include <cstdint>

#include "engine/host_export.h"

extern "C" {

HOST_EXPORT bool ffi_open_usb(const char* port);
HOST_EXPORT void ffi_close_usb(const char* port);
HOST_EXPORT bool ffi_get_vid_pid(const char* port, uint16_t* vid, uint16_t* pid);
HOST_EXPORT uint8_t* ffi_read_usb_bytes_data(const char* port, int32_t* len);
HOST_EXPORT char* ffi_read_usb_hex_data(const char* port);
HOST_EXPORT char* ffi_send_usb_bytes_data(const char* port, const uint8_t* data, int32_t len);
HOST_EXPORT char* ffi_send_usb_bytes_and_read_usb_hex(const char* port, const uint8_t* data, int32_t len);
HOST_EXPORT char* ffi_send_usb_hex_data(const char* port, const char* hex);
HOST_EXPORT char* ffi_send_usb_hex_data_and_close(const char* port, const char* hex, int32_t timeout,
                                                  const char* trace);
// Reports the present ports through `callback` (the name is valid during the
// call only). The reports run after the export lock is released, so the
// callback may call the other exports.
HOST_EXPORT void ffi_start_usb_monitor(void (*callback)(const char* port, bool attached));
// Releases a text or buffer that an export returned. Null is ignored.
HOST_EXPORT void ffi_free_string(char* text);
}

// Stores the window's opaque, non-null handle for the export-side manager.
// Not exported; the window calls it once when it is created. Any thread.
void setFfiWindowHandle(void* window);
