#pragma once
// Functions that the host exports for the application component, which finds
// them by name at run time. Callable from any thread.

#include "engine/host_export.h"

extern "C" {

// Releases a text or buffer that an export returned. Null is ignored.
HOST_EXPORT void ffi_free_string(char* text);

}
